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

// On the few small functions whose arithmetic is meant to wrap at 32 bits:
// samples (the format's arithmetic is modulo 2^32), folded Rice values, and
// stream positions kept modulo 2^32. Android builds media code with Clang's
// integer-overflow checks, which would otherwise stop at these; everywhere
// else the checks stay on. Nothing changes in the code generated without them.
#if defined(__clang__)
#define FLACDEC_WRAPS __attribute__((no_sanitize("unsigned-integer-overflow", "signed-integer-overflow")))
#else
#define FLACDEC_WRAPS
#endif
