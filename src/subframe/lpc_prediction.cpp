// Linear prediction of order 1-32 with a 64-bit accumulator.
#include <array>
#include <cstddef>
#include <utility>

#include "flacdec.h"
#include "subframe/isa_clones.h"
#include "subframe/prediction.h"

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

}  // namespace

void lpc_restore(int32_t *x, uint32_t order, int32_t shift, const int32_t *coefs, uint32_t count) {
    if (order < 1 || order > 32 || count <= order) return;
    if (shift < 0) return;  // the prediction is 0: samples are the residuals
    if (shift > 63) shift = 63;  // only a host calling the filter itself can ask for more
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
