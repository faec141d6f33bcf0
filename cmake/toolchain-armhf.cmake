# SPDX-License-Identifier: BSD-3-Clause
# 32-bit ARM, hard float (armhf), with Debian's cross compilers
# (g++-arm-linux-gnueabihf). Target programs run under qemu-arm (qemu-user)
# as the cross-compiling emulator, so ctest runs them unchanged.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(CMAKE_LIBRARY_ARCHITECTURE arm-linux-gnueabihf)

set(CMAKE_C_COMPILER arm-linux-gnueabihf-gcc)
set(CMAKE_CXX_COMPILER arm-linux-gnueabihf-g++)
# Everything is built by this one compiler: the notes on GCC 7.1's change of
# argument passing do not apply.
set(CMAKE_CXX_FLAGS_INIT -Wno-psabi)

# The cross compiler's own root: target headers and libraries come from
# there only (the host's would be the wrong architecture), host programs
# from the host.
set(FLACDEC_ARMHF_ROOT /usr/arm-linux-gnueabihf)
set(CMAKE_FIND_ROOT_PATH ${FLACDEC_ARMHF_ROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# -L: the target's dynamic loader and libraries. The loader also searches
# the multiarch folders, which qemu takes from the build machine when the
# root has none: with Debian's libc6:armhf installed it would load that C
# library under the cross root's loader, and threads crash. The guest's
# library path (-E) keeps every library in the cross root.
find_program(FLACDEC_QEMU_ARM qemu-arm REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${FLACDEC_QEMU_ARM} -L ${FLACDEC_ARMHF_ROOT}
    -E LD_LIBRARY_PATH=${FLACDEC_ARMHF_ROOT}/lib)
