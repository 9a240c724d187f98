# A Windows plug-in DLL exports mexFunction and nothing else, and imports only Windows'
# own DLLs and the host's library: the C++ and OpenMP runtimes are linked into it.
# Usage: cmake -DOBJDUMP=... -DPLUGIN=... -DHOST_LIBRARY=<file name> -P check_plugin_dll.cmake
execute_process(COMMAND ${OBJDUMP} -p ${PLUGIN} OUTPUT_VARIABLE dump COMMAND_ERROR_IS_FATAL ANY)

string(REGEX MATCH "\\[Ordinal/Name Pointer\\] Table\n([^\n]+\n)*" names "${dump}")
string(REGEX MATCHALL "\t\\[ *[0-9]+\\] [^\n]+" exported "${names}")
list(TRANSFORM exported REPLACE "^\t\\[ *[0-9]+\\] " "")
if(NOT exported STREQUAL "mexFunction")
  message(FATAL_ERROR "exported: ${exported}")
endif()

string(REGEX MATCHALL "DLL Name: [^\n]+" imports "${dump}")
list(TRANSFORM imports REPLACE "^DLL Name: " "")
list(TRANSFORM imports TOLOWER)
string(TOLOWER "${HOST_LIBRARY}" host)
foreach(library IN LISTS imports)
  if(NOT library MATCHES "^(kernel32|msvcrt|user32|advapi32)\\.dll$" AND NOT library STREQUAL host)
    message(FATAL_ERROR "imports ${library} (all imports: ${imports})")
  endif()
endforeach()
