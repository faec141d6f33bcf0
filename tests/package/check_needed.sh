#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# Fails unless the ELF file LIB needs no shared library but the C and C++
# runtimes and the extra ones named (regular expressions, e.g. 'liblog\.so').
# Usage: check_needed.sh LIB [EXTRA...]
set -euo pipefail
lib="$1"
shift
allowed='^(libc\.so|libm\.so|libstdc\+\+\.so|libgcc_s\.so|ld-linux)'
for extra in "$@"; do allowed="$allowed|^($extra)"; done
needed="$(readelf -d "$lib" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')"
bad="$(grep -Ev "$allowed" <<<"$needed" || true)"
if [ -n "$bad" ]; then
  echo "$lib needs more than the C and C++ runtimes:" $bad >&2
  exit 1
fi
echo "$lib needs:" $needed
