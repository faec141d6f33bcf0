#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# Installs the Debian packages that flacdec needs and that are not installed
# yet; does nothing when all are there. Runs as root (or through sudo) on
# Debian 12 with nothing but git installed.
#   tools/install-deps.sh --demo    building the library and the command, the demo
#   tools/install-deps.sh --tests   the above and what the whole test suite needs (default)
#   tools/install-deps.sh --arm-peers   Debian's armhf and arm64 libFLAC and FFmpeg, for the
#                                       ARM instruction counts of the peers (bench/run_arm_icount.sh);
#                                       optional, in no test set-up: multiarch needs equal versions,
#                                       so apt may upgrade some amd64 packages to match
set -euo pipefail
mode="${1:---tests}"
demo=(
  cmake ninja-build make g++ pkg-config            # build and install (make: CMake's default generator)
  libsndfile1-dev libssl-dev libogg-dev            # the flacdec command (MD5: libcrypto; Ogg FLAC input)
)
tests=(
  binutils                                         # export and package checks
  libgtest-dev libgmock-dev googletest             # tests
  flac sox groff-base                              # test streams, the demo stream, the text manual
  ffmpeg libavformat-dev                           # container copies, the libavformat example
  libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev   # the GStreamer element
  gstreamer1.0-tools gstreamer1.0-plugins-base gstreamer1.0-plugins-good  # its tests: gst-inspect, appsink, flacparse
  libflac-dev                                      # benchmark against libFLAC
  android-liblog-dev                               # the real Android log call
  clang llvm libclang-rt-14-dev lld               # fuzz target, the Clang builds (lld: control-flow integrity)
  libc++1-14 libc++abi1-14 libc++abi-14-dev        # the clang preset's C++ library (headers: below)
  g++-arm-linux-gnueabihf qemu-user                # 32-bit ARM check (its libasan8-armhf-cross: armhf-sanitize)
  g++-aarch64-linux-gnu                            # 64-bit ARM check (qemu-user runs it too)
)
arm_peers=(
  libflac-dev:armhf libavcodec-dev:armhf           # the peers Android ships, 32-bit ARM
  libflac-dev:arm64 libavcodec-dev:arm64           # and 64-bit
)
case "$mode" in
  --demo) packages=("${demo[@]}") ;;
  --tests) packages=("${demo[@]}" "${tests[@]}") ;;
  --arm-peers) packages=("${arm_peers[@]}") ;;
  *) echo "usage: $0 [--demo|--tests|--arm-peers]" >&2; exit 2 ;;
esac
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
# libc++'s headers: Debian's libc++-14-dev needs libunwind-14-dev, which
# takes the place of libunwind-dev and its pkg-config file, without which
# GStreamer's development files are not found. The package is unpacked beside
# the system instead (cmake/toolchain-clang-libcxx.cmake looks there); the
# programs run on the installed libc++1-14.
libcxx_root=/opt/flacdec/libc++-14-dev
libcxx_headers=include/c++/v1/__config_site
need_libcxx=0
if [ "$mode" = --tests ] && [ ! -e "/usr/lib/llvm-14/$libcxx_headers" ] && \
   [ ! -e "$libcxx_root/usr/lib/llvm-14/$libcxx_headers" ]; then
  need_libcxx=1
fi
[ "${#missing[@]}" -eq 0 ] && [ "$need_libcxx" -eq 0 ] && exit 0

sudo=()
if [ "$(id -u)" -ne 0 ]; then
  wanted="${missing[*]}"
  [ "$need_libcxx" -eq 0 ] || wanted="${wanted:+$wanted }libc++-14-dev (unpacked into $libcxx_root)"
  command -v sudo >/dev/null || { echo "install-deps: run as root to install: $wanted" >&2; exit 1; }
  sudo=(sudo)
fi
if [ "$mode" = --arm-peers ]; then
  for arch in armhf arm64; do
    dpkg --print-foreign-architectures | grep -qx "$arch" || "${sudo[@]}" dpkg --add-architecture "$arch"
  done
fi
log="$(mktemp)"
debs=""
trap 'rm -f "$log"; [ -z "$debs" ] || "${sudo[@]}" rm -rf "$debs"' EXIT
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -qq >"$log" 2>&1 || { cat "$log" >&2; echo "install-deps: apt-get update failed" >&2; exit 1; }
if [ "${#missing[@]}" -gt 0 ]; then
  echo "installing: ${missing[*]}"
  if ! "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >"$log" 2>&1; then
    cat "$log" >&2
    echo "install-deps: apt-get failed" >&2
    exit 1
  fi
fi
if [ "$need_libcxx" -eq 1 ]; then
  # The headers of the libc++ the programs run on: the version of the
  # installed libc++1-14, not whatever apt would pick now.
  version="$(dpkg-query -W -f='${Version}' libc++1-14 2>/dev/null)" || version=""
  [ -n "$version" ] || { echo "install-deps: libc++1-14 is not installed" >&2; exit 1; }
  echo "unpacking libc++-14-dev $version into $libcxx_root"
  debs="$(mktemp -d)"
  # apt fetches as its own user where it may write, else as root (with a
  # notice): let it write here.
  if id _apt >/dev/null 2>&1; then "${sudo[@]}" chown _apt "$debs"; fi
  # Unpacked beside the final folder and moved there whole, so that a run
  # stopped half-way leaves no copy that the check above would take for
  # complete; a folder left by such a run is replaced.
  staging="$libcxx_root.partial"
  if ! { (cd "$debs" && "${sudo[@]}" apt-get download -qq "libc++-14-dev=$version") && \
         "${sudo[@]}" rm -rf "$staging" "$libcxx_root" && \
         "${sudo[@]}" mkdir -p "$staging" && \
         "${sudo[@]}" dpkg-deb -x "$debs"/libc++-14-dev_*.deb "$staging" && \
         [ -e "$staging/usr/lib/llvm-14/$libcxx_headers" ] && \
         "${sudo[@]}" mv "$staging" "$libcxx_root"; } >"$log" 2>&1; then
    cat "$log" >&2
    echo "install-deps: could not unpack libc++-14-dev $version into $libcxx_root" >&2
    exit 1
  fi
fi
