# SPDX-License-Identifier: BSD-3-Clause
# Android, built with the NDK's own toolchain file; for the 32-bit ARM hosts:
#   cmake -G Ninja -DCMAKE_TOOLCHAIN_FILE=$ANDROID_NDK/build/cmake/android.toolchain.cmake \
#         -DANDROID_ABI=armeabi-v7a -DANDROID_PLATFORM=android-21 -DCMAKE_BUILD_TYPE=Release
# That file sets ANDROID. The wrapper's error line then goes to the platform
# log library (liblog, one of the NDK's system libraries), and no tests are
# built: they need the host's GoogleTest, `flac` encoder and corpus. The NDK
# is not installed where this project is built and tested, so this branch is
# kept to these few lines; the 32-bit ARM code itself is tested by the armhf
# preset (Linux, under qemu-arm).
if(NOT ANDROID)
  return()
endif()
message(STATUS "flacdec: Android ${ANDROID_ABI} (${ANDROID_PLATFORM}): platform log library, no tests")
if(NOT ANDROID_ABI STREQUAL "armeabi-v7a")
  message(STATUS "flacdec: the media hosts this library is made for are armeabi-v7a")
endif()
find_library(FLACDEC_NDK_LOG_LIB log REQUIRED)
target_compile_definitions(flacdec_objects PRIVATE FLACDEC_HAVE_ANDROID_LOG=1)
target_link_libraries(flacdec PRIVATE ${FLACDEC_NDK_LOG_LIB})
target_link_libraries(flacdec_static INTERFACE ${FLACDEC_NDK_LOG_LIB})
set(FLACDEC_BUILD_TESTS OFF)
