// SPDX-License-Identifier: BSD-3-Clause
// Fuzz target: FLACDec_Reposition. After a plain decode of the input, the
// same instance is repositioned at the start of calls the input picks and
// decodes on from there: every call from there on must give what the plain
// decode gave for it (results, errors, consumed counts, samples, output
// sizes, and for delivered frames their CRC status, shape and every byte).
// The input's last two bytes pick the calls.
#include <cstring>

#include "fuzz_host.h"

namespace {

// Where each call's delivered bytes start in the run's output.
std::vector<size_t> pcm_offsets(const fuzz::Run &r) {
    std::vector<size_t> at;
    size_t pos = 0;
    for (const fuzz::Call &c : r.calls) {
        at.push_back(pos);
        if (c.result == 0) pos += c.outSize;
    }
    at.push_back(pos);
    return at;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2) return 0;
    static fuzz::Decoder dec(0x00);
    static fuzz::Run plain, again;
    plain.clear();
    dec.start();
    fuzz::run_host(dec, data, size, fuzz::HostOptions{}, plain);
    const size_t calls = plain.calls.size();
    if (calls < 2) return 0;
    const std::vector<size_t> pcmAt = pcm_offsets(plain);
    std::vector<size_t> callAt(calls);
    for (size_t k = 1; k < calls; ++k) callAt[k] = callAt[k - 1] + plain.calls[k - 1].consumed;
    const uint32_t pick = uint32_t{data[size - 2]} << 8 | data[size - 1];
    // Two restarts: one picked by the input, and the last call's.
    for (const size_t k : {1 + pick % (calls - 1), calls - 1}) {
        uint32_t err = 0;
        FUZZ_CHECK(FLACDec_Reposition(dec.instance(), &err) == 0);
        again.clear();
        fuzz::run_host(dec, data + callAt[k], size - callAt[k], fuzz::HostOptions{}, again);
        FUZZ_CHECK(again.calls.size() >= calls - k);
        const std::vector<size_t> againAt = pcm_offsets(again);
        for (size_t i = 0; i < calls - k; ++i) {
            const fuzz::Call &x = plain.calls[k + i], &y = again.calls[i];
            FUZZ_CHECK(x.result == y.result && x.error == y.error && x.consumed == y.consumed &&
                       x.samples == y.samples && x.outSize == y.outSize);
            if (x.result != 0) continue;
            FUZZ_CHECK(x.crcStatus == y.crcStatus && x.channels == y.channels && x.bits == y.bits && x.rate == y.rate);
            FUZZ_CHECK(std::memcmp(plain.pcm.data() + pcmAt[k + i], again.pcm.data() + againAt[i], x.outSize) == 0);
        }
    }
    return 0;
}
