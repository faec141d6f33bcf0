// SPDX-License-Identifier: BSD-3-Clause
// Fuzz target: the calls a host makes again after "nothing consumed, call
// again", against a plain decode (planar, the largest capacity, the whole
// rest of the input). Two more instances, one planar and one interleaved,
// are given each call first with no room, which a frame that gets as far as
// its output refuses (error 2, nothing consumed) and FLACDec_GetOutputBuffSize
// then covers; a frame that is delivered is then given one byte less than its
// output, refused alike with nothing written, then exactly that, which must
// give the plain call's result, counts, position and samples, interleaved by
// index i x channels + c; a frame that fails after the refusal is given the
// room reported and must fail as the plain call did. A fourth instance is
// given a cut of the input first, as a host whose input ends inside the
// frame; when that asks for more (error 2, nothing consumed) the whole rest
// must give what the plain call gave. Output areas end at their allocation's
// end, so a write past the capacity leaves it.
#include <cstring>
#include <utility>

#include "fuzz_host.h"

namespace {

struct Outcome {
    uint32_t result, error, consumed, samples, outSize;
    // What the queries say after the call: a retry must leave the instance
    // where the plain call left it.
    uint32_t channels = 0, bits = 0, rate = 0, block = 0, crcStatus = 0;
    uint64_t firstSample = 0;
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
    FLACDecInstance *in = dec.instance();
    o.channels = FLACDec_GetNumChannels(in);
    o.bits = FLACDec_GetSampleSize(in);
    o.rate = FLACDec_GetSampleRate(in);
    o.block = FLACDec_GetBlockSize(in);
    o.crcStatus = FLACDec_GetFrameCrcStatus(in);
    if (FLACDec_GetFrameFirstSample(in, &o.firstSample) != 0) o.firstSample = ~uint64_t{0};
    return o;
}

bool untouched(const uint8_t *p, size_t n, uint8_t fill) {
    for (size_t i = 0; i < n; ++i)
        if (p[i] != fill) return false;
    return true;
}

bool is_room_refusal(const Outcome &o) { return o.result == 1 && o.error == FLACDEC_ERR_BUFFER && o.consumed == 0; }

// Where the cut instance's input ends at this call: mostly within the last
// bytes the plain call used (the footer, the last subframe), sometimes
// anywhere before them (the header, the metadata of a first call).
uint32_t cut_length(uint32_t used, size_t pos, size_t calls) {
    const uint32_t k = static_cast<uint32_t>(pos * 2654435761u + calls * 40503u);
    if (k % 4 == 0) return (k >> 2) % used;
    const uint32_t near = used < 32 ? used : 32;
    return used - 1 - (k >> 2) % near;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > 0x7FFFFFFF) return 0;
    static fuzz::Decoder plain(0x00), planar(0x5A), interleaved(0xA5), cut(0x3C);
    static const uint8_t empty = 0;
    if (!data) data = &empty;
    plain.start();
    planar.start();
    interleaved.start();
    cut.start();
    // The host may say that its inputs reach the stream's end (one input in
    // two); the cut instance's cuts do not.
    const uint32_t atEnd = size & 1;
    for (fuzz::Decoder *d : {&plain, &planar, &interleaved, &cut})
        FUZZ_CHECK(FLACDec_SetEndOfStream(d->instance(), atEnd) == 0);
    // The cut instance follows the plain one until a cut input gets an answer
    // of its own (a frame refused or delivered from what the cut holds).
    bool cutFollows = true;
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
                Outcome same = none;
                same.outSize = a.outSize;
                FUZZ_CHECK(same == a);
                continue;
            }
            FUZZ_CHECK(none.outSize == 0);
            // The room the refused frame needs is reported (at least), and
            // the frame's own output is the edge.
            uint32_t reported = 0, err = 0;
            FUZZ_CHECK(FLACDec_GetOutputBuffSize(&reported, d->instance(), &err) == 0);
            FUZZ_CHECK(reported >= 1 && reported <= fuzz::Decoder::kMaxCapacity);
            if (a.result != 0) {
                // Failed past the room check: the room reported lets it fail alike.
                FUZZ_CHECK(call(*d, data + pos, rest, reported) == a);
                continue;
            }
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
        if (cutFollows) {
            // Two cuts, the input growing as a host's does while its data
            // arrives, then the whole rest. Bytes that a cut shows to hold no
            // sync code are passed over as the host is told to (not on a first
            // call: the marker would be passed over with them).
            uint32_t skipped = 0;
            bool answered = false;
            uint32_t cutAt[2] = {0, 0};
            if (a.consumed > 0) {
                cutAt[0] = cut_length(a.consumed, pos, calls);
                cutAt[1] = cut_length(a.consumed, pos, calls + 7919);
                if (cutAt[0] > cutAt[1]) std::swap(cutAt[0], cutAt[1]);
            }
            for (uint32_t cutEnd : cutAt) {
                if (a.consumed == 0 || cutEnd <= skipped || !cutFollows) continue;
                FUZZ_CHECK(FLACDec_SetEndOfStream(cut.instance(), 0) == 0);
                Outcome early = call(cut, data + pos + skipped, cutEnd - skipped, fuzz::Decoder::kMaxCapacity);
                FUZZ_CHECK(FLACDec_SetEndOfStream(cut.instance(), atEnd) == 0);
                if (early.result == FLACDEC_RESULT_NO_SYNC && early.consumed > 0 && calls > 0) {
                    skipped += early.consumed;
                } else if (early.result == FLACDEC_RESULT_NO_SYNC && early.consumed == 0) {
                } else if (!is_room_refusal(early)) {
                    // An answer of the cut's own: the same as the plain call's
                    // when the cut held everything it rests on; else the
                    // instances part here.
                    early.consumed += skipped;
                    if (early == a) {
                        answered = true;
                    } else {
                        cutFollows = false;
                    }
                    break;
                }
            }
            if (cutFollows && !answered) {
                Outcome again = call(cut, data + pos + skipped, rest - skipped, fuzz::Decoder::kMaxCapacity);
                again.consumed += skipped;
                // Whether the search reads the input's last few bytes or
                // stops short of them depends on where the reader's words
                // fell, which moves with the input's start: after bytes passed
                // over, an answer about them may differ, and the instances
                // part (no state is involved: each call starts the reader anew).
                const bool tailMoved = skipped > 0 && (a.result == FLACDEC_RESULT_NO_SYNC ||
                                                       again.result == FLACDEC_RESULT_NO_SYNC || a.consumed + 4 >= rest);
                if (tailMoved && a.result == FLACDEC_RESULT_NO_SYNC && again.result == FLACDEC_RESULT_NO_SYNC) {
                    FUZZ_CHECK(again.consumed <= rest && rest - again.consumed <= 4);
                    again.consumed = a.consumed;
                }
                if (tailMoved && !(again == a)) {
                    cutFollows = false;
                } else {
                    FUZZ_CHECK(again == a);
                    if (a.result == 0)
                        FUZZ_CHECK(std::memcmp(cut.output(fuzz::Decoder::kMaxCapacity), ref, a.outSize) == 0);
                }
            }
        }
        if (a.result == 0) delivered += uint64_t{a.samples} * channels;
        if (a.result == FLACDEC_RESULT_NO_SYNC || a.consumed == 0 || delivered > fuzz::kSampleBudget) break;
        pos += a.consumed;
    }
    return 0;
}
