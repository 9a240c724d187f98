# End-to-end tests: Octave code that drives the built plug-in. Each prints "PASSED <name>"
# as its last act, so a run that never reached the plug-in cannot pass. In the sanitizer
# build Octave loads the plug-in with the sanitizer runtime preloaded.

set(TARVIC_OCTAVE_ENV "")
if(TARVIC_SANITIZE)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libasan.so
                  OUTPUT_VARIABLE asan_runtime OUTPUT_STRIP_TRAILING_WHITESPACE)
  # Octave leaks much of its own state at exit, through stacks that also pass through
  # the plug-in's calls, so leaks are checked where the core and the gateway run in test
  # programs of their own; here AddressSanitizer looks for memory errors.
  set(TARVIC_OCTAVE_ENV
    "LD_PRELOAD=${asan_runtime}"
    "ASAN_OPTIONS=detect_leaks=0:abort_on_error=1"
    "UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1")
endif()

# tarvic_add_octave_test(NAME CODE FOLDERS...): runs the Octave code CODE with the plug-in's
# folder and FOLDERS on the path, in the current binary folder.
function(tarvic_add_octave_test name code)
  set(path "addpath('${TARVIC_MEX_DIR}');")
  foreach(folder IN LISTS ARGN)
    set(path "addpath('${folder}'); ${path}")
  endforeach()
  add_test(NAME octave_${name}
    COMMAND ${OCTAVE_CLI} --no-gui --norc --no-history --eval
      "${path} ${code}; printf('PASSED %s\\n', '${name}');"
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  set_tests_properties(octave_${name} PROPERTIES
    PASS_REGULAR_EXPRESSION "PASSED ${name}"
    FAIL_REGULAR_EXPRESSION "ERROR: AddressSanitizer|runtime error:|LeakSanitizer"
    ENVIRONMENT "${TARVIC_OCTAVE_ENV}"
    TIMEOUT 300)
endfunction()
