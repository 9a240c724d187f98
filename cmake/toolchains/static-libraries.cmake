# Included after the platform's compiler settings: libraries are found as static archives.
set(CMAKE_FIND_LIBRARY_SUFFIXES .a)
