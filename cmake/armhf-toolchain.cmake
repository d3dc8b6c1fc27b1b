# Cross build for 32-bit ARM Linux with hard-float calls (Debian's
# arm-linux-gnueabihf compilers), against the armhf interpreter's headers in
# the folder that scripts/armhf-folder.sh prepares.
#
#   cmake -S . -B build-armhf -DCMAKE_TOOLCHAIN_FILE=cmake/armhf-toolchain.cmake \
#         [-DORLITH_ARMHF_ROOT=<folder>]
#
# The compilers use their own C library (/usr/arm-linux-gnueabihf); the
# folder only supplies Python's headers.

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(CMAKE_C_COMPILER arm-linux-gnueabihf-gcc)
set(CMAKE_CXX_COMPILER arm-linux-gnueabihf-g++)

if(NOT ORLITH_ARMHF_ROOT)
  if(DEFINED ENV{ORLITH_ARMHF_ROOT})
    set(ORLITH_ARMHF_ROOT "$ENV{ORLITH_ARMHF_ROOT}")
  else()
    get_filename_component(ORLITH_ARMHF_ROOT "${CMAKE_CURRENT_LIST_DIR}/../.armhf/root" ABSOLUTE)
  endif()
endif()
set(ORLITH_ARMHF_ROOT "${ORLITH_ARMHF_ROOT}" CACHE PATH "armhf folder made by scripts/armhf-folder.sh")
# try_compile projects read this file again and need the same folder.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES ORLITH_ARMHF_ROOT)

# The folder holds one CPython, the one of the machine's Debian release.
file(GLOB _orlith_python_headers LIST_DIRECTORIES true "${ORLITH_ARMHF_ROOT}/usr/include/python3.*")
list(FILTER _orlith_python_headers INCLUDE REGEX "/python3\\.[0-9]+$")
list(LENGTH _orlith_python_headers _orlith_found)
if(NOT _orlith_found EQUAL 1 OR NOT EXISTS "${_orlith_python_headers}/Python.h")
  message(FATAL_ERROR "No armhf Python headers, or more than one version, in ${ORLITH_ARMHF_ROOT}: "
                      "run scripts/armhf-folder.sh ${ORLITH_ARMHF_ROOT}")
endif()
set(ORLITH_PYTHON_INCLUDE_DIR "${_orlith_python_headers}" CACHE PATH "Python headers to build against instead of the interpreter's")
# Debian's pyconfig.h picks <arm-linux-gnueabihf/python3.X/pyconfig.h> by
# the target's macros; this is where that one is found.
set(CMAKE_CXX_STANDARD_INCLUDE_DIRECTORIES "${ORLITH_ARMHF_ROOT}/usr/include")

# Libraries and headers from the folder, build tools from this machine.
set(CMAKE_FIND_ROOT_PATH "${ORLITH_ARMHF_ROOT}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
