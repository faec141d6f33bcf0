# SPDX-License-Identifier: BSD-3-Clause
# 64-bit ARM (arm64, aarch64), with Debian's cross compilers
# (g++-aarch64-linux-gnu). Target programs run under qemu-aarch64 (qemu-user)
# as the cross-compiling emulator, so ctest runs them unchanged.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)

set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
# Everything is built by this one compiler: the notes on changes of
# argument passing do not apply.
set(CMAKE_CXX_FLAGS_INIT -Wno-psabi)

# The cross compiler's own root: target headers and libraries come from
# there only (the host's would be the wrong architecture), host programs
# from the host.
set(FLACDEC_AARCH64_ROOT /usr/aarch64-linux-gnu)
set(CMAKE_FIND_ROOT_PATH ${FLACDEC_AARCH64_ROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# -L: the target's dynamic loader and libraries. The loader also searches
# the multiarch folders, which qemu takes from the build machine when the
# root has none: with Debian's libc6:arm64 installed it would load that C
# library under the cross root's loader, and threads hang. The guest's
# library path (-E) keeps every library in the cross root.
find_program(FLACDEC_QEMU_AARCH64 qemu-aarch64 REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${FLACDEC_QEMU_AARCH64} -L ${FLACDEC_AARCH64_ROOT}
    -E LD_LIBRARY_PATH=${FLACDEC_AARCH64_ROOT}/lib)
