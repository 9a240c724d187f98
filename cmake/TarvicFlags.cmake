# Compiler settings of the project. Trees depend on the last bit of single-precision
# arithmetic, so the floating-point flags are not optional, and every consumer of the
# core gets them (tarvic_flags, PUBLIC through tarvic_core): no contraction into fused
# multiply-adds, no fast-math, and SSE arithmetic on 32-bit x86 (x87 keeps wider
# intermediates). The warnings are the project's own: tarvic_warnings(target) gives
# them to one of its targets alone. Also sets TARVIC_TEST_PROPERTIES, the properties
# that every test of the build needs (none but with ThreadSanitizer).

add_library(tarvic_flags INTERFACE)
add_library(tarvic_warning_flags INTERFACE)
set(TARVIC_TEST_PROPERTIES "")

if(TARVIC_PORTABLE_KERNELS)
  target_compile_definitions(tarvic_flags INTERFACE TARVIC_PORTABLE_KERNELS)
endif()

if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  target_compile_options(tarvic_flags INTERFACE -ffp-contract=off -fno-fast-math)
  target_compile_options(tarvic_warning_flags INTERFACE
    -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wnon-virtual-dtor)
  if(CMAKE_SIZEOF_VOID_P EQUAL 4 AND CMAKE_SYSTEM_PROCESSOR MATCHES "^(i.86|x86|X86|x86_64|AMD64|amd64)$")
    target_compile_options(tarvic_flags INTERFACE -msse2 -mfpmath=sse)
  endif()
  if(TARVIC_WERROR)
    target_compile_options(tarvic_warning_flags INTERFACE -Werror)
  endif()
  if(TARVIC_FUZZ)
    target_compile_options(tarvic_flags INTERFACE -fsanitize=fuzzer-no-link)
  endif()
  if(TARVIC_SANITIZE)
    target_compile_options(tarvic_flags INTERFACE
      -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
    target_link_options(tarvic_flags INTERFACE -fsanitize=address,undefined)
  endif()
elseif(MSVC)
  target_compile_options(tarvic_flags INTERFACE /fp:precise /EHsc)
  target_compile_options(tarvic_warning_flags INTERFACE /W4)
  if(TARVIC_WERROR)
    target_compile_options(tarvic_warning_flags INTERFACE /WX)
  endif()
endif()

# The project's warnings, for this target's own sources.
function(tarvic_warnings target)
  target_link_libraries(${target} PRIVATE tarvic_warning_flags)
endfunction()

if(TARVIC_THREAD_SANITIZE)
  include(${CMAKE_CURRENT_LIST_DIR}/TarvicThreadSanitizer.cmake)
endif()
