// SPDX-License-Identifier: BSD-3-Clause
// Fuzz target: the stream-header walk with 64-bit sizes against the one with
// 32-bit sizes. Below 4 GiB the two are the same walk: for the input, for its
// cut right before the end they report (where a host that read that much
// would call), and for a cut picked by the input, both give the same result,
// error word and offset, with and without an error word. The offset is
// checked against the call's contract: past the input when more is needed,
// within it otherwise.
#include "fuzz_host.h"

namespace {

struct Walk {
    uint32_t result, error;
    uint64_t needed;
    bool operator==(const Walk &) const = default;
};

Walk walk32(const uint8_t *data, uint32_t size) {
    uint32_t needed = 0xDEADBEEF, error = 0xDEADBEEF;
    const uint32_t r = FLACDec_GetStreamHeaderSize(data, size, &needed, &error);
    uint32_t quiet = 0xDEADBEEF;
    FUZZ_CHECK(FLACDec_GetStreamHeaderSize(data, size, &quiet, nullptr) == r && quiet == needed);
    return {r, error, needed};
}

Walk walk64(const uint8_t *data, uint64_t size) {
    uint64_t needed = 0xDEADBEEFCAFEull;
    uint32_t error = 0xDEADBEEF;
    const uint32_t r = FLACDec_GetStreamHeaderSize64(data, size, &needed, &error);
    uint64_t quiet = 0xDEADBEEFCAFEull;
    FUZZ_CHECK(FLACDec_GetStreamHeaderSize64(data, size, &quiet, nullptr) == r && quiet == needed);
    return {r, error, needed};
}

void same_walk(const uint8_t *data, uint32_t size) {
    const Walk a = walk32(data, size), b = walk64(data, size);
    FUZZ_CHECK(a == b);
    if (a.result == 0) {
        FUZZ_CHECK(a.error == FLACDEC_SUCCESS || a.error == FLACDEC_ERR_METADATA_DAMAGED);
        FUZZ_CHECK(a.needed >= 4 + 4 && a.needed <= size);  // the marker and a block header at least
    } else {
        FUZZ_CHECK(a.result == 1);
        FUZZ_CHECK(a.error == FLACDEC_ERR_BUFFER || a.error == FLACDEC_ERR_NO_STREAM_MARKER);
        if (a.error == FLACDEC_ERR_BUFFER) FUZZ_CHECK(a.needed > size);
        if (a.error == FLACDEC_ERR_NO_STREAM_MARKER) FUZZ_CHECK(a.needed == 0);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > 0xFFFFFFFFu) return 0;
    static const uint8_t empty = 0;
    if (!data) data = &empty;
    const uint32_t n = static_cast<uint32_t>(size);
    same_walk(data, n);
    uint32_t needed = 0;
    if (FLACDec_GetStreamHeaderSize(data, n, &needed, nullptr) == 0 && needed > 0) same_walk(data, needed - 1);
    if (n > 0) same_walk(data, (uint32_t{data[0]} << 8 | data[n - 1]) % n);
    return 0;
}
