#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# Installs a build into a fresh prefix, checks what lands there, then builds
# and runs a small C consumer against it twice: through find_package(flacdec)
# (shared and static) and through pkg-config.
# Usage: check_install.sh BUILD_DIR WORK_DIR VERSION CC STREAM
set -euo pipefail
build="$1" work="$2" version="$3" cc="$4" stream="$5"
here="$(cd "$(dirname "$0")" && pwd)"
prefix="$work/prefix"
major="${version%%.*}"
rm -rf "$work"
mkdir -p "$work"
cmake --install "$build" --prefix "$prefix" >"$work/install.log"

fail() { echo "FAIL: $*" >&2; exit 1; }
for f in include/flacdec.h include/flacdec_stages.h lib/libflacdec.a "lib/libflacdec.so.$version" "lib/libflacdec.so.$major" \
         lib/libflacdec.so lib/pkgconfig/flacdec.pc lib/cmake/flacdec/flacdecConfig.cmake \
         lib/cmake/flacdec/flacdecConfigVersion.cmake; do
  [ -e "$prefix/$f" ] || fail "not installed: $f"
done
soname="$(readelf -d "$prefix/lib/libflacdec.so.$version" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')"
[ "$soname" = "libflacdec.so.$major" ] || fail "soname '$soname', expected libflacdec.so.$major"
bash "$here/check_needed.sh" "$prefix/lib/libflacdec.so.$version" ${FLACDEC_EXTRA_NEEDED:-}
# The command and its manual page, where the build has them.
if [ -e "$build/cli/flacdec" ]; then
  for f in bin/flacdec share/man/man1/flacdec.1 share/doc/flacdec/flacdec.txt; do
    [ -e "$prefix/$f" ] || fail "not installed: $f"
  done
  "$prefix/bin/flacdec" --version >/dev/null || fail "installed flacdec --version"
fi

# The GStreamer element, where the build has it: in gstreamer-1.0 beside the
# library (one rule for both), and found there.
plugin="$(find "$build/gst" -name libgstflacdeclib.so 2>/dev/null | head -n1)"
if [ -n "$plugin" ]; then
  installed="$(find "$prefix" -name libgstflacdeclib.so | head -n1)"
  [ -n "$installed" ] || fail "not installed: libgstflacdeclib.so"
  [ "$installed" = "$prefix/lib/gstreamer-1.0/libgstflacdeclib.so" ] || \
    fail "plugin installed at $installed, not in lib/gstreamer-1.0 beside lib/libflacdec.so"
  if command -v gst-inspect-1.0 >/dev/null; then
    GST_PLUGIN_PATH="$(dirname "$installed")" GST_REGISTRY="$work/registry.bin" gst-inspect-1.0 flacdeclib \
      >"$work/inspect.log" 2>&1 || { cat "$work/inspect.log"; fail "installed element not found"; }
  fi
  # Configured for the prefix /usr, the same rule gives the library Debian's
  # lib/<arch> and the element GStreamer's own plugin folder.
  src="$(cd "$here/../.." && pwd)"
  cmake -S "$src" -B "$work/usr" -DCMAKE_INSTALL_PREFIX=/usr -DFLACDEC_BUILD_TESTS=OFF -DFLACDEC_BUILD_CLI=OFF \
        >"$work/usr-configure.log" 2>&1 || { cat "$work/usr-configure.log"; fail "configure for /usr"; }
  libdir="$(sed -n 's/^CMAKE_INSTALL_LIBDIR:[A-Z]*=//p' "$work/usr/CMakeCache.txt")"
  pluginsdir="$(pkg-config --variable=pluginsdir gstreamer-1.0)"
  grep -q "DESTINATION \"\${CMAKE_INSTALL_PREFIX}/$libdir/gstreamer-1.0\"" "$work/usr/gst/cmake_install.cmake" || \
    fail "for /usr the element does not go to $libdir/gstreamer-1.0"
  [ "/usr/$libdir/gstreamer-1.0" = "$pluginsdir" ] || \
    fail "for /usr the element goes to /usr/$libdir/gstreamer-1.0, GStreamer looks in $pluginsdir"
fi

flags="-Wall -Wextra -pedantic -Werror -std=c99"
# CMake's default generator, as a user's own project has it (make).
cmake -S "$here/consumer" -B "$work/cmake" -DCMAKE_C_COMPILER="$cc" -DCMAKE_C_FLAGS="$flags" \
      -DCMAKE_PREFIX_PATH="$prefix" -DEXPECT_VERSION="$version" >"$work/configure.log" \
  || { cat "$work/configure.log"; fail "find_package consumer: configure"; }
cmake --build "$work/cmake" >"$work/build.log" || { cat "$work/build.log"; fail "find_package consumer: build"; }
"$work/cmake/consumer_shared" "$stream"
"$work/cmake/consumer_static" "$stream"

export PKG_CONFIG_PATH="$prefix/lib/pkgconfig"
[ "$(pkg-config --modversion flacdec)" = "$version" ] || fail "pkg-config version $(pkg-config --modversion flacdec)"
# shellcheck disable=SC2046
"$cc" $flags "$here/consumer/consumer.c" $(pkg-config --cflags --libs flacdec) -o "$work/consumer_pc"
LD_LIBRARY_PATH="$(pkg-config --variable=libdir flacdec)" "$work/consumer_pc" "$stream"
echo "installed package ok"
