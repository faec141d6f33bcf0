// SPDX-License-Identifier: BSD-3-Clause
// MD5 starting state (RFC 1321, section 3.3), for hosts that verify the
// decoded audio against the MD5 of STREAMINFO.
#include "flacdec.h"

extern "C" void FLACDec_MD5Init(uint32_t *state, uint32_t *count) {
    if (!state || !count) return;
    state[0] = 0x67452301u;
    state[1] = 0xEFCDAB89u;
    state[2] = 0x98BADCFEu;
    state[3] = 0x10325476u;
    count[0] = 0;
    count[1] = 0;
}
