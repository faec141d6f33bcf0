// SPDX-License-Identifier: BSD-3-Clause
// Test seam of the wrapper: the decoder lifecycle calls it makes, so that a
// test can make creation or initialisation fail (the library's own fail only
// for a null instance, which the wrapper never passes).
#pragma once

#include <cstdint>

#include "flacdec.h"

namespace flacdec {

struct DecoderLifecycle {
    uint32_t (*getInstanceSize)(uint32_t *size, uint32_t *error);
    uint32_t (*create)(FLACDecInstance *instance, uint32_t *error);
    uint32_t (*init)(FLACDecInstance *instance, uint32_t *error);
};

// While set, CFlacDecoderLib_Meminit calls these; null restores the library's own.
void set_decoder_lifecycle(const DecoderLifecycle *lifecycle);

}  // namespace flacdec
