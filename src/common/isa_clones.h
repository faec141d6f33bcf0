// SPDX-License-Identifier: BSD-3-Clause
// Hot loops are built twice on x86-64: for the baseline and for processors
// with the x86-64-v3 extensions (a one-cycle leading-zero count and shifts
// by a register), chosen once at load time. Results are the same; only the
// instructions differ. GCC only: clang does not clone function templates.
#pragma once

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && defined(__ELF__) && !defined(__ANDROID__) && \
    !defined(FLACDEC_NO_ISA_CLONES)
#define FLACDEC_ISA_CLONES __attribute__((target_clones("arch=x86-64-v3", "default")))
#define FLACDEC_HAVE_ISA_CLONES 1
#else
#define FLACDEC_ISA_CLONES
#endif
