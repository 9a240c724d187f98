# The ThreadSanitizer build (TARVIC_THREAD_SANITIZE), from TarvicFlags.cmake, before
# find_package(OpenMP).
#
# GCC's libgomp orders its threads in code that ThreadSanitizer cannot see, so that every
# barrier would pass for a race. LLVM's OpenMP runtime reports its barriers, locks and
# tasks to a tool, archer, that tells ThreadSanitizer of them; it also runs GCC's OpenMP
# code, through the libgomp entry points it keeps. So the build is GCC's, on LLVM's
# runtime, and the tests load archer. (With clang, the test programs could not replace
# operator new, as they do to count allocations and fail them: clang links its
# ThreadSanitizer runtime, operator new included, into every program, while GCC's is a
# shared library.)
#
# A hard pause of the runtime (the gateway's "threads" and unload handler) ends the tool
# for the rest of the process: the plug-in is not built here (gateway/CMakeLists.txt),
# and CTest runs every test in a process of its own.

if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  message(FATAL_ERROR "TARVIC_THREAD_SANITIZE needs GCC (see ${CMAKE_CURRENT_LIST_FILE})")
endif()
if(TARVIC_SANITIZE OR TARVIC_FUZZ)
  message(FATAL_ERROR "TARVIC_THREAD_SANITIZE goes with neither TARVIC_SANITIZE nor TARVIC_FUZZ")
endif()

# Debian's libomp5-14 links the runtime into the library folder; libomp-14-dev puts archer
# beside the runtime itself.
find_library(TARVIC_LLVM_OPENMP NAMES libomp.so.5 omp
  DOC "LLVM's OpenMP runtime, for the ThreadSanitizer build")
if(NOT TARVIC_LLVM_OPENMP)
  message(FATAL_ERROR "LLVM's OpenMP runtime not found: install libomp-14-dev")
endif()
file(REAL_PATH "${TARVIC_LLVM_OPENMP}" openmp_runtime)
get_filename_component(openmp_dir "${openmp_runtime}" DIRECTORY)
find_library(TARVIC_ARCHER_LIBRARY NAMES archer HINTS "${openmp_dir}" NO_DEFAULT_PATH
  DOC "archer, the OpenMP runtime's tool for ThreadSanitizer")
if(NOT TARVIC_ARCHER_LIBRARY)
  message(FATAL_ERROR "No archer beside ${openmp_runtime}: install libomp-14-dev")
endif()

# What find_package(OpenMP) takes as found: GCC's flag, LLVM's library.
set(OpenMP_CXX_FLAGS -fopenmp)
set(OpenMP_CXX_LIB_NAMES omp)
set(OpenMP_omp_LIBRARY "${TARVIC_LLVM_OPENMP}")

target_compile_options(tarvic_flags INTERFACE -fsanitize=thread -fno-omit-frame-pointer)
target_link_options(tarvic_flags INTERFACE -fsanitize=thread)

# One variable per property, since gtest_discover_tests flattens a list-valued one. A
# report fails a test by its exit code, and by its output where a program's own exit
# could hide it. tsan.supp says what it leaves out, and why.
set(TARVIC_TEST_PROPERTIES
  ENVIRONMENT "OMP_TOOL_LIBRARIES=${TARVIC_ARCHER_LIBRARY}"
  ENVIRONMENT_MODIFICATION "TSAN_OPTIONS=set:suppressions='${CMAKE_CURRENT_LIST_DIR}/tsan.supp'"
  FAIL_REGULAR_EXPRESSION "WARNING: ThreadSanitizer")
