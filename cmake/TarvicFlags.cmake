# Compiler settings shared by every target of the project, as the interface target
# tarvic_flags. Trees depend on the last bit of single-precision arithmetic, so the
# floating-point flags are not optional: no contraction into fused multiply-adds, no
# fast-math, and SSE arithmetic on 32-bit x86 (x87 keeps wider intermediates).
# Also sets TARVIC_TEST_PROPERTIES, the properties that every test of the build needs
# (none but with ThreadSanitizer).

add_library(tarvic_flags INTERFACE)
set(TARVIC_TEST_PROPERTIES "")

if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  target_compile_options(tarvic_flags INTERFACE
    -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wnon-virtual-dtor
    -ffp-contract=off -fno-fast-math)
  if(CMAKE_SIZEOF_VOID_P EQUAL 4 AND CMAKE_SYSTEM_PROCESSOR MATCHES "^(i.86|x86|X86|x86_64|AMD64|amd64)$")
    target_compile_options(tarvic_flags INTERFACE -msse2 -mfpmath=sse)
  endif()
  if(TARVIC_WERROR)
    target_compile_options(tarvic_flags INTERFACE -Werror)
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
  target_compile_options(tarvic_flags INTERFACE /W4 /fp:precise /EHsc)
  if(TARVIC_WERROR)
    target_compile_options(tarvic_flags INTERFACE /WX)
  endif()
endif()

if(TARVIC_THREAD_SANITIZE)
  include(${CMAKE_CURRENT_LIST_DIR}/TarvicThreadSanitizer.cmake)
endif()
