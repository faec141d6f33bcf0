// SPDX-License-Identifier: BSD-3-Clause
// The one place the library decides which processor-specific kernels run.
// It has three means, all decided here or in common/isa_clones.h:
//  - what the compiler targets (NEON on 32-bit ARM builds made for it, and
//    always on arm64): fixed at build time, recorded below as constants;
//  - what this processor has beyond the build's target (x86-64's AVX2, BMI2
//    and PCLMULQDQ, arm64's PMULL): looked up once, when the library loads,
//    into the record below, which nothing changes afterwards;
//  - loops built twice, for the baseline and for x86-64 with AVX2, BMI and
//    LZCNT (FLACDEC_V3, isa_clones.h), chosen by the record's x86v3.
// Every kernel gives the same results as the portable code it replaces; a
// kernel is added by a field here, its choice in cpu_kernels.cpp, and a test
// that runs it against the portable code in each preset that builds it.
#pragma once

#include <cstdint>

#include "common/isa_clones.h"

// Built with the carry-less multiplication kernel for both frame checksums
// (bitstream/crc_fold.cpp); whether it runs is kCpuKernels.crcFold.
#if (defined(__x86_64__) && defined(__GNUC__) && defined(__ELF__)) || \
    (defined(__aarch64__) && defined(__GNUC__) && defined(__linux__))
#define FLACDEC_HAVE_CRC_FOLD 1
#endif

namespace flacdec {

struct CpuKernels {
    // Both frame checksums over long runs by carry-less multiplication.
    bool crcFold;
    // x86-64: the loops built for AVX2, BMI1/2 and LZCNT (FLACDEC_V3).
    bool x86v3;
    // x86-64: linear prediction four samples per pass in AVX2 lanes.
    bool wideLpc;
};

// Built for NEON: linear prediction in NEON lanes.
#if defined(__ARM_NEON)
inline constexpr bool kNeonLpc = true;
#else
inline constexpr bool kNeonLpc = false;
#endif

// Built for a 32-bit processor: linear prediction with a 32-bit sum where it
// provably fits.
inline constexpr bool kSum32Lpc = UINTPTR_MAX == 0xFFFFFFFFu;

// Built with the x86-64 AVX2 prediction loops, which wideLpc chooses.
#if defined(FLACDEC_HAVE_ISA_CLONES)
inline constexpr bool kWideLpcBuilt = true;
#else
inline constexpr bool kWideLpcBuilt = false;
#endif

// Chosen when the library loads.
extern const CpuKernels kCpuKernels;

}  // namespace flacdec
