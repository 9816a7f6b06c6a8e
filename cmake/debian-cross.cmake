# A cross build with Debian's cross compilers, its tests run under qemu-user:
#
#   cmake -S . -B build-s390x --toolchain cmake/debian-cross.cmake \
#     -DVEMO_CROSS=s390x-linux-gnu -DVEMO_STATIC=ON -DVEMO_GTEST_SOURCE=/usr/src/googletest
#
# VEMO_CROSS is the target's GNU triplet: the compiler is TRIPLET-g++
# (package g++-TRIPLET), its libraries are under /usr/TRIPLET, and the tests
# run under qemu-CPU-static (package qemu-user-static).  The unit tests need
# GoogleTest built for the target, from the sources of libgtest-dev
# (VEMO_GTEST_SOURCE).
if(NOT VEMO_CROSS)
  message(FATAL_ERROR "cmake/debian-cross.cmake needs -DVEMO_CROSS=TRIPLET, "
    "for instance s390x-linux-gnu, aarch64-linux-gnu, i686-linux-gnu, "
    "arm-linux-gnueabihf or powerpc64le-linux-gnu.")
endif()
# The compiler checks run in projects of their own, which read this file again.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES VEMO_CROSS)

string(REGEX MATCH "^[^-]+" VEMO_CROSS_CPU "${VEMO_CROSS}")
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${VEMO_CROSS_CPU})
set(CMAKE_CXX_COMPILER ${VEMO_CROSS}-g++)

# qemu names some processors otherwise than the triplets do.
set(VEMO_QEMU_CPU ${VEMO_CROSS_CPU})
if(VEMO_CROSS_CPU MATCHES "^i[3-6]86$")
  set(VEMO_QEMU_CPU i386)
elseif(VEMO_CROSS_CPU STREQUAL "powerpc64le")
  set(VEMO_QEMU_CPU ppc64le)
elseif(VEMO_CROSS_CPU STREQUAL "powerpc64")
  set(VEMO_QEMU_CPU ppc64)
endif()
# -L lets a program that is not static find the target's C library.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-${VEMO_QEMU_CPU}-static -L /usr/${VEMO_CROSS})

# Libraries and packages of the target only; programs (python3) of the host.
set(CMAKE_FIND_ROOT_PATH /usr/${VEMO_CROSS})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
