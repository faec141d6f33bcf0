// SPDX-License-Identifier: BSD-3-Clause
#include "common/cpu_kernels.h"

#if defined(__aarch64__) && defined(__linux__)
#include <sys/auxv.h>
#endif
#if defined(FLACDEC_HAVE_ISA_CLONES)
#include <cpuid.h>
#endif

namespace flacdec {
namespace {

#if defined(FLACDEC_HAVE_ISA_CLONES)
// LZCNT has no name for __builtin_cpu_supports in every compiler: CPUID
// leaf 0x80000001, ECX bit 5.
bool has_lzcnt() {
    unsigned a = 0, b = 0, c = 0, d = 0;
    return __get_cpuid(0x80000001u, &a, &b, &c, &d) && (c & (1u << 5)) != 0;
}
#endif

CpuKernels choose() {
    CpuKernels k{};
#if defined(__x86_64__) && defined(__GNUC__)
    // Before the C library's own start-up code has run the processor model
    // may not be known yet: this runs among the load-time initialisers.
    __builtin_cpu_init();
#if defined(FLACDEC_HAVE_CRC_FOLD)
    k.crcFold = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
#endif
#if defined(FLACDEC_HAVE_ISA_CLONES)
    k.x86v3 = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2") &&
              has_lzcnt();
    k.wideLpc = k.x86v3;
#endif
#elif defined(__aarch64__) && defined(__linux__) && defined(FLACDEC_HAVE_CRC_FOLD)
    // HWCAP_PMULL of the arm64 kernel's hardware capabilities.
    constexpr unsigned long kHwcapPmull = 1ul << 4;
    k.crcFold = (getauxval(AT_HWCAP) & kHwcapPmull) != 0;
#endif
    return k;
}

}  // namespace

const CpuKernels kCpuKernels = choose();

}  // namespace flacdec
