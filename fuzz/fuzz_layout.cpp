// SPDX-License-Identifier: BSD-3-Clause
// Fuzz target: the output layouts at the exact capacity edge. Each call of a
// plain decode (planar, the largest capacity) is made again on two more
// instances, one planar and one interleaved: first with no room, which a
// frame that gets as far as its output refuses (error 2, nothing consumed)
// and FLACDec_GetOutputBuffSize then covers; then with one byte less than
// the frame's output, refused alike with nothing written; then with exactly
// that, which must give the plain call's result, counts and samples,
// interleaved by index i x channels + c. Output areas end at their allocation's end, so
// a write past the capacity leaves it.
#include <cstring>

#include "fuzz_host.h"

namespace {

struct Outcome {
    uint32_t result, error, consumed, samples, outSize;
    bool operator==(const Outcome &) const = default;
};

Outcome call(fuzz::Decoder &dec, const uint8_t *data, uint32_t size, uint32_t capacity) {
    dec.refill();
    Outcome o{99, 99, 0xDEADBEEF, 0, capacity};
    o.result = FLACDec_DecodeFrame(dec.instance(), data, size, &o.consumed, dec.output(capacity), &o.outSize,
                                   &o.samples, &o.error, nullptr);
    dec.note_call(capacity);
    // Counts a failed call leaves are not part of the contract, except the
    // output size of a refusal for room.
    if (o.result != 0) o.samples = 0;
    if (o.result != 0 && !(o.result == 1 && o.error == FLACDEC_ERR_BUFFER && o.consumed == 0)) o.outSize = 0;
    return o;
}

bool untouched(const uint8_t *p, size_t n, uint8_t fill) {
    for (size_t i = 0; i < n; ++i)
        if (p[i] != fill) return false;
    return true;
}

bool is_room_refusal(const Outcome &o) { return o.result == 1 && o.error == FLACDEC_ERR_BUFFER && o.consumed == 0; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > 0x7FFFFFFF) return 0;
    static fuzz::Decoder plain(0x00), planar(0x5A), interleaved(0xA5);
    static const uint8_t empty = 0;
    if (!data) data = &empty;
    plain.start();
    planar.start();
    interleaved.start();
    FUZZ_CHECK(FLACDec_SetOutputLayout(interleaved.instance(), FLACDEC_LAYOUT_INTERLEAVED) == 0);
    size_t pos = 0;
    uint64_t delivered = 0;
    const bool skipLarge = !fuzz::large_frames_allowed(data, size);
    for (size_t calls = 0; calls <= size + 1; ++calls) {
        if (skipLarge && pos < size && fuzz::next_frame_looks_large(plain.instance(), data, size, pos, calls == 0))
            break;
        const uint32_t rest = static_cast<uint32_t>(size - pos);
        const Outcome a = call(plain, data + pos, rest, fuzz::Decoder::kMaxCapacity);
        const uint8_t *ref = plain.output(fuzz::Decoder::kMaxCapacity);
        const uint32_t channels = FLACDec_GetNumChannels(plain.instance());
        for (fuzz::Decoder *d : {&planar, &interleaved}) {
            const uint8_t fill = d == &planar ? 0x5A : 0xA5;
            const Outcome none = call(*d, data + pos, rest, 0);
            if (!is_room_refusal(none) || is_room_refusal(a)) {
                // Refused before its output, or cut: the room does not matter.
                FUZZ_CHECK(none.result == a.result && none.error == a.error && none.consumed == a.consumed);
                continue;
            }
            FUZZ_CHECK(none.outSize == 0);
            // The room the refused frame needs is reported (at least), and
            // the frame's own output is the edge.
            uint32_t reported = 0, err = 0;
            FUZZ_CHECK(FLACDec_GetOutputBuffSize(&reported, d->instance(), &err) == 0);
            FUZZ_CHECK(reported >= 1 && reported <= fuzz::Decoder::kMaxCapacity);
            if (a.result != 0) continue;
            FUZZ_CHECK(reported >= a.outSize);
            const uint32_t edge = a.outSize;
            const Outcome less = call(*d, data + pos, rest, edge - 1);
            FUZZ_CHECK(is_room_refusal(less) && less.outSize == 0);
            FUZZ_CHECK(untouched(d->output(edge - 1), edge - 1, fill));
            const Outcome exact = call(*d, data + pos, rest, edge);
            FUZZ_CHECK(exact == a);
            const uint8_t *got = d->output(edge);
            if (d == &planar) {
                FUZZ_CHECK(std::memcmp(got, ref, a.outSize) == 0);
            } else {
                const uint32_t width = a.outSize / (a.samples * channels);
                for (uint32_t c = 0; c < channels; ++c)
                    for (uint32_t i = 0; i < a.samples; ++i)
                        FUZZ_CHECK(std::memcmp(got + (size_t{i} * channels + c) * width,
                                               ref + (size_t{c} * a.samples + i) * width, width) == 0);
            }
        }
        if (a.result == 0) delivered += uint64_t{a.samples} * channels;
        if (a.result == FLACDEC_RESULT_NO_SYNC || a.consumed == 0 || delivered > fuzz::kSampleBudget) break;
        pos += a.consumed;
    }
    return 0;
}
