# GoogleTest for the tests: the installed package, or, where that one cannot link (a 32-bit
# or a Windows target), built here from GoogleTest's sources (Debian's package googletest
# puts them in /usr/src/googletest; -DTARVIC_GTEST_SOURCE_DIR=... names another place).

option(TARVIC_GTEST_FROM_SOURCE "Build GoogleTest from its sources instead of using the installed one" OFF)

if(TARVIC_GTEST_FROM_SOURCE)
  find_path(TARVIC_GTEST_SOURCE_DIR googletest/CMakeLists.txt
    PATHS /usr/src/googletest
    NO_CMAKE_FIND_ROOT_PATH
    DOC "GoogleTest's source tree (the folder holding googletest/ and googlemock/)")
  if(NOT TARVIC_GTEST_SOURCE_DIR)
    message(FATAL_ERROR "GoogleTest's sources not found: install Debian's googletest or set TARVIC_GTEST_SOURCE_DIR")
  endif()
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory(${TARVIC_GTEST_SOURCE_DIR} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
  if(NOT TARGET GTest::gtest_main)
    add_library(GTest::gtest_main ALIAS gtest_main)
  endif()
else()
  find_package(GTest REQUIRED)
endif()

include(GoogleTest)

# Registers every test of a GoogleTest program with CTest. The list is read when the tests
# run; under Wine the first start (making the prefix) can take many seconds.
function(tarvic_add_gtests target)
  gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120
    PROPERTIES ${TARVIC_TEST_PROPERTIES})
endfunction()
