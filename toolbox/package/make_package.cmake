# Makes the Octave package tarvic-VERSION.tar.gz: DESCRIPTION, COPYING, INDEX, the class
# and the help under inst/, the plug-in's sources under src/ with their Makefile.
# Usage: cmake -DSOURCE_DIR=<repository> -DOUTPUT_DIR=<folder> -DVERSION=<x.y.z>
#              -DFILES=<toolbox files, ;-separated> -P make_package.cmake
set(name tarvic-${VERSION})
set(stage ${OUTPUT_DIR}/package-stage)
set(root ${stage}/${name})
file(REMOVE_RECURSE ${stage})

string(TIMESTAMP TARVIC_PACKAGE_DATE "%Y-%m-%d" UTC)
set(PROJECT_VERSION ${VERSION})
configure_file(${SOURCE_DIR}/toolbox/package/DESCRIPTION.in ${root}/DESCRIPTION @ONLY)
configure_file(${SOURCE_DIR}/LICENSE ${root}/COPYING COPYONLY)
configure_file(${SOURCE_DIR}/toolbox/package/INDEX ${root}/INDEX COPYONLY)
foreach(file IN LISTS FILES)
  configure_file(${SOURCE_DIR}/toolbox/${file} ${root}/inst/${file} COPYONLY)
endforeach()

configure_file(${SOURCE_DIR}/toolbox/package/Makefile ${root}/src/Makefile COPYONLY)
file(GLOB sources RELATIVE ${SOURCE_DIR}
  ${SOURCE_DIR}/core/*.cpp ${SOURCE_DIR}/core/*.h
  ${SOURCE_DIR}/core/kernels/*.cpp ${SOURCE_DIR}/core/kernels/*.h
  ${SOURCE_DIR}/dump/*.cpp ${SOURCE_DIR}/dump/*.h
  ${SOURCE_DIR}/gateway/*.cpp ${SOURCE_DIR}/gateway/*.h ${SOURCE_DIR}/gateway/exports.map)
list(FILTER sources EXCLUDE REGEX "_test\\.cpp$")
foreach(file IN LISTS sources)
  configure_file(${SOURCE_DIR}/${file} ${root}/src/${file} COPYONLY)
endforeach()

execute_process(COMMAND ${CMAKE_COMMAND} -E tar czf ${OUTPUT_DIR}/${name}.tar.gz ${name}
                WORKING_DIRECTORY ${stage} COMMAND_ERROR_IS_FATAL ANY)
file(REMOVE_RECURSE ${stage})
message(STATUS "Octave package: ${OUTPUT_DIR}/${name}.tar.gz")
