// SPDX-License-Identifier: BSD-3-Clause
// Hot loops are built twice on x86-64: for the baseline and for processors
// with AVX2, BMI1/2 and LZCNT (a one-cycle leading-zero count, shifts by a
// register, wider vectors), chosen once at load time by the kernels record
// (kCpuKernels.x86v3). Results are the same; only the instructions differ.
// A loop's body is an always-inlined function and its two entry points call
// it, the second marked FLACDEC_V3, so that GCC and Clang both build it
// (neither clones a function template by target_clones) and no loader
// support is needed.
#pragma once

#if defined(__x86_64__) && defined(__GNUC__) && !defined(FLACDEC_NO_ISA_CLONES)
#define FLACDEC_V3 __attribute__((target("avx2,bmi,bmi2,lzcnt,popcnt")))
#define FLACDEC_HAVE_ISA_CLONES 1
#endif
