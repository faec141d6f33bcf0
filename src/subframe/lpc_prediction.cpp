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
// Four samples per pass, lanes t = 0..3 for samples i + t. The products of
// samples three and more positions before the pass, stored at least two
// samples earlier, are taken in 64-bit lanes, one broadcast sample times a
// column of coefficients each; the two newest samples before the pass and
// those made within it stay scalar, so that only the newest product of each
// sample waits for the one just reconstructed. Integer sums do not depend on
// their order, so the result is the same.
template <uint32_t Order>
__attribute__((target("avx2,bmi2"))) void lpc_quad_avx2(int32_t *x, const int32_t *coefs, int32_t shift,
                                                       uint32_t count) {
    constexpr uint32_t kColumns = Order - 2;  // samples i - 3 ... i - Order
    auto c = [&](uint32_t j) -> int64_t { return j < Order ? coefs[j] : 0; };
    __m256i col[kColumns];
    for (uint32_t d = 3; d <= Order; ++d)  // lane t: the coefficient of sample i - d for sample i + t
        col[d - 3] = _mm256_set_epi64x(c(d + 2), c(d + 1), c(d), c(d - 1));
    const int64_t c0 = c(0), c1 = c(1), c2 = c(2), c3 = c(3), c4 = c(4);
    const uint32_t sh = static_cast<uint32_t>(shift);
    int32_t *p = x + Order;
    int32_t *const end = x + count;
    int64_t xm2 = p[-2], xm1 = p[-1];
    auto out = [sh](int32_t *at, int64_t sum) -> int64_t {
        const int32_t v = static_cast<int32_t>(static_cast<uint32_t>(*at) + static_cast<uint32_t>(sum >> sh));
        *at = v;
        return v;
    };
    for (; end - p >= 4; p += 4) {
        __m256i acc = _mm256_mul_epi32(_mm256_set1_epi32(p[-3]), col[0]);
        for (uint32_t d = 4; d <= Order; ++d)
            acc = _mm256_add_epi64(acc, _mm256_mul_epi32(_mm256_set1_epi32(p[-static_cast<int32_t>(d)]), col[d - 3]));
        alignas(32) int64_t v[4];
        _mm256_store_si256(reinterpret_cast<__m256i *>(v), acc);
        const int64_t x0 = out(p, v[0] + c1 * xm2 + c0 * xm1);
        const int64_t x1 = out(p + 1, v[1] + c2 * xm2 + c1 * xm1 + c0 * x0);
        const int64_t x2 = out(p + 2, v[2] + c3 * xm2 + c2 * xm1 + c1 * x0 + c0 * x1);
        const int64_t x3 = out(p + 3, v[3] + c4 * xm2 + c3 * xm1 + c2 * x0 + c1 * x1 + c0 * x2);
        xm2 = x2;
        xm1 = x3;
    }
    for (; p < end; ++p) {
        int64_t sum = 0;
        for (uint32_t j = Order; j-- > 0;) sum += static_cast<int64_t>(coefs[j]) * p[-1 - static_cast<int32_t>(j)];
        out(p, sum);
    }
}

template <std::size_t... I>
constexpr std::array<LpcLoop, sizeof...(I)> make_quad_loops(std::index_sequence<I...>) {
    return {{&lpc_quad_avx2<static_cast<uint32_t>(I + 5)>...}};
}

// Below order 5 the scalar loops, whose products all stay in registers, take
// fewer instructions.
constexpr auto kQuadLoops = make_quad_loops(std::make_index_sequence<28>{});  // orders 5-32
#endif

}  // namespace

void lpc_restore(int32_t *x, uint32_t order, int32_t shift, const int32_t *coefs, uint32_t count) {
    if (order < 1 || order > 32 || count <= order) return;
    if (shift < 0) return;  // the prediction is 0: samples are the residuals
    if (shift > 63) shift = 63;  // only a host calling the filter itself can ask for more
#if defined(FLACDEC_HAVE_ISA_CLONES)
    if (order >= 5 && __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi2")) {
        kQuadLoops[order - 5](x, coefs, shift, count);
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
