// Fixed polynomial prediction of order 0-4.
#include "flacdec.h"
#include "subframe/prediction.h"

namespace flacdec {

void fixed_restore(int32_t *x, uint32_t order, uint32_t count) {
    if (order < 1 || order > 4 || count <= order) return;
    // int32_t and uint32_t may alias; the unsigned view makes wrapping defined.
    uint32_t *u = reinterpret_cast<uint32_t *>(x);
    switch (order) {
    case 1: {
        uint32_t a = u[0];
        for (uint32_t i = 1; i < count; ++i) u[i] = a = u[i] + a;
        break;
    }
    case 2: {
        uint32_t a = u[1], b = u[0];
        for (uint32_t i = 2; i < count; ++i) {
            const uint32_t v = u[i] + 2 * a - b;
            b = a;
            u[i] = a = v;
        }
        break;
    }
    case 3: {
        uint32_t a = u[2], b = u[1], c = u[0];
        for (uint32_t i = 3; i < count; ++i) {
            const uint32_t v = u[i] + 3 * (a - b) + c;
            c = b;
            b = a;
            u[i] = a = v;
        }
        break;
    }
    default: {
        uint32_t a = u[3], b = u[2], c = u[1], d = u[0];
        for (uint32_t i = 4; i < count; ++i) {
            const uint32_t v = u[i] + 4 * (a + c) - 6 * b - d;
            d = c;
            c = b;
            b = a;
            u[i] = a = v;
        }
        break;
    }
    }
}

}  // namespace flacdec

extern "C" uint32_t FLACDec_FixedPrediction(int32_t *x, uint32_t order, uint32_t count, uint32_t *error) {
    if (!x) {
        *error = FLACDEC_ERR_NULL_POINTER;
        return 0;
    }
    flacdec::fixed_restore(x, order, count);
    return 1;
}
