// Linear prediction of order 1-32 with a 64-bit accumulator.
#include <array>
#include <cstddef>
#include <utility>

#include "flacdec.h"
#include "subframe/isa_clones.h"
#include "subframe/prediction.h"

#if defined(FLACDEC_HAVE_ISA_CLONES)
#include <immintrin.h>
#endif

namespace flacdec {
namespace {

using LpcLoop = void (*)(int32_t *, const int32_t *, int32_t, uint32_t);

// One loop per order: with the order a constant the compiler unrolls the
// products and keeps the coefficients in registers.
template <uint32_t Order>
FLACDEC_ISA_CLONES void lpc_loop(int32_t *x, const int32_t *coefs, int32_t shift, uint32_t count) {
    int32_t c[Order];
    for (uint32_t j = 0; j < Order; ++j) c[j] = coefs[j];
    for (uint32_t i = Order; i < count; ++i) {
        // Oldest samples first: only the newest product waits for the sample
        // just reconstructed, the others overlap with it.
        int64_t sum = 0;
        for (uint32_t j = Order; j-- > 0;) sum += static_cast<int64_t>(c[j]) * x[i - 1 - j];
        const uint32_t p = static_cast<uint32_t>(sum >> shift);
        x[i] = static_cast<int32_t>(static_cast<uint32_t>(x[i]) + p);
    }
}

template <std::size_t... I>
constexpr std::array<LpcLoop, sizeof...(I)> make_loops(std::index_sequence<I...>) {
    return {{&lpc_loop<static_cast<uint32_t>(I + 1)>...}};
}

constexpr auto kLoops = make_loops(std::make_index_sequence<32>{});

#if defined(FLACDEC_HAVE_ISA_CLONES)
// Orders of 8 and more with AVX2: the products of samples five and more
// positions back, written at least four samples earlier, are taken four at a
// time in 64-bit lanes; the four newest stay scalar, off the vector path.
// Integer sums do not depend on their order, so the result is the same.
template <uint32_t Order>
__attribute__((target("avx2"))) void lpc_loop_avx2(int32_t *x, const int32_t *coefs, int32_t shift,
                                                  uint32_t count) {
    constexpr uint32_t kVectors = (Order - 4) / 4;
    constexpr uint32_t kFirstScalar = 4 + 4 * kVectors;  // older terms left over
    __m256i cv[kVectors];
    for (uint32_t v = 0; v < kVectors; ++v) {
        // Lane t holds sample x[i - 8 - 4v + t], which coefficient 7 + 4v - t multiplies.
        const uint32_t j = 7 + 4 * v;
        cv[v] = _mm256_set_epi64x(coefs[j - 3], coefs[j - 2], coefs[j - 1], coefs[j]);
    }
    const int64_t c0 = coefs[0], c1 = coefs[1], c2 = coefs[2], c3 = coefs[3];
    for (uint32_t i = Order; i < count; ++i) {
        __m256i acc = _mm256_setzero_si256();
        for (uint32_t v = 0; v < kVectors; ++v) {
            const __m128i s4 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(x + i - 8 - 4 * v));
            acc = _mm256_add_epi64(acc, _mm256_mul_epi32(_mm256_cvtepi32_epi64(s4), cv[v]));
        }
        __m128i h = _mm_add_epi64(_mm256_castsi256_si128(acc), _mm256_extracti128_si256(acc, 1));
        h = _mm_add_epi64(h, _mm_unpackhi_epi64(h, h));
        int64_t sum = _mm_cvtsi128_si64(h);
        for (uint32_t j = Order; j-- > kFirstScalar;) sum += static_cast<int64_t>(coefs[j]) * x[i - 1 - j];
        sum += c3 * x[i - 4] + c2 * x[i - 3] + c1 * x[i - 2];
        sum += c0 * x[i - 1];
        const uint32_t p = static_cast<uint32_t>(sum >> shift);
        x[i] = static_cast<int32_t>(static_cast<uint32_t>(x[i]) + p);
    }
}

template <std::size_t... I>
constexpr std::array<LpcLoop, sizeof...(I)> make_avx2_loops(std::index_sequence<I...>) {
    return {{&lpc_loop_avx2<static_cast<uint32_t>(I + 8)>...}};
}

constexpr auto kAvx2Loops = make_avx2_loops(std::make_index_sequence<25>{});  // orders 8-32
#endif

}  // namespace

void lpc_restore(int32_t *x, uint32_t order, int32_t shift, const int32_t *coefs, uint32_t count) {
    if (order < 1 || order > 32 || count <= order) return;
    if (shift < 0) return;  // the prediction is 0: samples are the residuals
    if (shift > 63) shift = 63;  // only a host calling the filter itself can ask for more
#if defined(FLACDEC_HAVE_ISA_CLONES)
    if (order >= 8 && __builtin_cpu_supports("avx2")) {
        kAvx2Loops[order - 8](x, coefs, shift, count);
        return;
    }
#endif
    kLoops[order - 1](x, coefs, shift, count);
}

}  // namespace flacdec

extern "C" uint32_t FLACDec_LPCFilter(int32_t *x, uint32_t order, uint32_t shift, const int32_t *coefs,
                                      uint32_t count, uint32_t *error) {
    if (!x || !coefs) {
        *error = FLACDEC_ERR_NULL_POINTER;
        return 0;
    }
    flacdec::lpc_restore(x, order, static_cast<int32_t>(shift), coefs, count);
    return 1;
}
