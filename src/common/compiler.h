// SPDX-License-Identifier: BSD-3-Clause
// Inlining and branch hints for the hot paths, for every part of the library;
// with compilers that do not know them they fall back to plain C++.
#pragma once

#if defined(__GNUC__)
#define FLACDEC_INLINE inline __attribute__((always_inline))
#define FLACDEC_NOINLINE __attribute__((noinline))
#define FLACDEC_LIKELY(x) __builtin_expect(!!(x), 1)
#define FLACDEC_UNLIKELY(x) __builtin_expect(!!(x), 0)
#else
#define FLACDEC_INLINE inline
#define FLACDEC_NOINLINE
#define FLACDEC_LIKELY(x) (x)
#define FLACDEC_UNLIKELY(x) (x)
#endif
