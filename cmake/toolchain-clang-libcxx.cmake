# SPDX-License-Identifier: BSD-3-Clause
# Clang with LLVM's C++ library (libc++), as Android builds: the library, the
# tests and every program on libc++, none on libstdc++.
# libc++'s headers come from Debian's libc++-14-dev where it is installed, or
# from the copy tools/install-deps.sh unpacks (that package would replace
# libunwind-dev, which GStreamer's development files need). The programs link
# the installed run-time libraries by name, so the development package's
# linker script, and the unwinder it names, are not needed.
set(CMAKE_C_COMPILER clang)
set(CMAKE_CXX_COMPILER clang++)

set(FLACDEC_LIBCXX_INCLUDE "" CACHE PATH "libc++'s headers (the folder holding __config_site)")
if(NOT FLACDEC_LIBCXX_INCLUDE)
  foreach(_root "" /opt/flacdec/libc++-14-dev)
    if(EXISTS ${_root}/usr/lib/llvm-14/include/c++/v1/__config_site)
      set(FLACDEC_LIBCXX_INCLUDE ${_root}/usr/lib/llvm-14/include/c++/v1 CACHE PATH "" FORCE)
      break()
    endif()
  endforeach()
endif()
if(NOT FLACDEC_LIBCXX_INCLUDE)
  message(FATAL_ERROR "no libc++ headers (Debian: libc++-14-dev; tools/install-deps.sh --tests unpacks a copy)")
endif()
# Android's build: -O2, and no type-based alias analysis.
set(CMAKE_C_FLAGS_INIT "-fno-strict-aliasing")
set(CMAKE_CXX_FLAGS_INIT "-fno-strict-aliasing -nostdinc++ -isystem ${FLACDEC_LIBCXX_INCLUDE}")
set(CMAKE_C_FLAGS_RELEASE "-O2 -DNDEBUG" CACHE STRING "Flags of a Release build")
set(CMAKE_CXX_FLAGS_RELEASE "-O2 -DNDEBUG" CACHE STRING "Flags of a Release build")
# The compile flags reach the link line too, where -nostdinc++ means nothing.
foreach(_kind EXE SHARED MODULE)
  set(CMAKE_${_kind}_LINKER_FLAGS_INIT "-nostdlib++ -Wno-unused-command-line-argument")
endforeach()
# Last on the link line; needed only by what uses them (the library does not).
set(CMAKE_CXX_STANDARD_LIBRARIES_INIT "-Wl,--push-state,--as-needed -l:libc++.so.1 -l:libc++abi.so.1 -Wl,--pop-state")
