// SPDX-License-Identifier: BSD-3-Clause
#include "fuzz_host.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "frame/frame_header_parse.h"
#include "instance/instance.h"

namespace fuzz {

// Prints the broken check and ends the process with abort(), so the fuzzing engine records the
// current input as a crash. It does not return, and code after a failed check can rely on that.
void fail(const char *file, int line, const char *what) {
    std::fprintf(stderr, "%s:%d: invariant broken: %s\n", file, line, what);
    std::fflush(stderr);
    std::abort();
}

// The fill goes over the whole instance before start() creates the decoder in it, so a field the
// library leaves unset keeps the fill value. start() begins with refill(), which reads the dirty
// extents, so these must already be zero here.
Decoder::Decoder(uint8_t fill) : out_(kMaxCapacity, fill), fill_(fill) {
    uint32_t size = 0, err = 0;
    FLACDec_GetInstanceSize(&size, &err);
    in_ = static_cast<FLACDecInstance *>(std::malloc(size));
    FUZZ_CHECK(in_ != nullptr);
    std::memset(static_cast<void *>(in_), fill, size);
    start();
}

Decoder::~Decoder() {
    FLACDec_Close(in_);
    std::free(in_);
}

void Decoder::start() {
    refill();
    // Created anew, not only initialised: what a stream leaves behind (its
    // stream information) must not reach the next input, or a finding would
    // depend on the inputs before it.
    uint32_t err = 1;
    FUZZ_CHECK(FLACDec_Create(in_, &err) == 0 && err == 0);
    FUZZ_CHECK(FLACDec_Init(in_, &err) == 0 && err == 0);
}

// Widens the extents that the next refill() must restore. It reads the frame info the decode call
// left behind, so it has to run after that call. The two minimums bound the extents whatever those
// fields hold. A stereo block of 4096 marks 4 * 4096 * 2 = 32768 output bytes, or the capacity if
// that is smaller.
void Decoder::note_call(uint32_t capacity) {
    const FLACDecFrameInfo &fi = in_->frameInfo;
    const uint32_t block = std::min<uint32_t>(fi.blockSize, flacdec::kMaxBlockSize);
    const uint32_t channels = std::min<uint32_t>(fi.channels, flacdec::kMaxChannels);
    dirtyBlock_ = std::max(dirtyBlock_, block);
    dirtyChannels_ = std::max(dirtyChannels_, channels);
    // The decoder (and the wrapper's widening) writes at most 4 bytes per sample.
    dirtyOut_ = std::max(dirtyOut_, std::min<size_t>(capacity, size_t{4} * block * channels));
    dirtyOutCapacity_ = std::max(dirtyOutCapacity_, capacity);
}

void Decoder::refill() {
    for (uint32_t c = 0; c < dirtyChannels_; ++c)
        std::memset(in_->ch.channelBuffer[c], fill_, size_t{dirtyBlock_} * sizeof(int32_t));
    // Output areas end at the buffer's end; the dirty bytes start at the
    // largest area's start.
    if (dirtyOut_) std::memset(out_.data() + out_.size() - dirtyOutCapacity_, fill_, dirtyOut_);
    dirtyBlock_ = dirtyChannels_ = 0;
    dirtyOut_ = 0;
    dirtyOutCapacity_ = 0;
}

namespace {

// Relies on the library answering a code it does not know with exactly this text.
bool known_error(uint32_t e) { return std::strcmp(FLACDec_ErrorString(e), "unknown error") != 0; }

}  // namespace

// The input's last byte decides: bits 4 to 6 must all be set, so 0x7F allows large frames and 0x3F
// does not. Empty input allows none.
bool large_frames_allowed(const uint8_t *data, size_t size) { return size && (data[size - 1] & 0x70) == 0x70; }

bool next_frame_looks_large(const FLACDecInstance *in, const uint8_t *data, size_t size, size_t pos, bool first) {
    const uint32_t rest = static_cast<uint32_t>(std::min<size_t>(size - pos, 1u << 16));
    uint32_t from = 0;
    if (first) {
        uint32_t err = 0;
        if (FLACDec_GetStreamHeaderSize(data + pos, rest, &from, &err) != 0) return false;
    }
    // Within a stream the decoder takes the header at the first sync code and
    // gives up on the frame if that header fails, so only that one is looked
    // at: a scan on past headers the stream's information rejects (as the
    // frame probe makes) would reach the window's end on every call of a
    // stream whose total is too small for its frames, most of a run's time.
    // The metadata says nothing of where the first frame is: the first whole
    // header after it counts.
    for (uint32_t i = from; i + 1 < rest; ++i) {
        if (!flacdec::sync_code_at(data + pos + i)) continue;
        flacdec::ParsedFrameHeader h;
        if (flacdec::parse_frame_header_bytes(data + pos + i, rest - i, first ? nullptr : &in->streamInfo, &h) ==
            flacdec::Status::ok)
            return uint64_t{h.blockSize} * h.channels > kLargeFrameSamples;
        if (!first) return false;
    }
    return false;
}

void run_host(Decoder &dec, const uint8_t *data, size_t size, const HostOptions &options, Run &run) {
    static const uint8_t empty = 0;
    // An empty input may come with a null pointer; the pointer arithmetic below needs a real
    // address.
    if (!data) data = &empty;
    FLACDecInstance *in = dec.instance();
    uint8_t *out = dec.output(options.capacity);
    size_t pos = 0;
    uint64_t delivered = 0;
    const bool skipLarge = options.largeFramesForSome && !large_frames_allowed(data, size);
    for (size_t calls = 0;; ++calls) {
        // Every call that goes on consumed a byte at least: a loop that has not
        // ended after one call per byte is spinning.
        FUZZ_CHECK(calls <= size + 1);
        if (skipLarge && pos < size && next_frame_looks_large(in, data, size, pos, calls == 0)) break;
        if (options.beforeEveryCall) options.beforeEveryCall();
        Call c;
        const uint32_t rest = static_cast<uint32_t>(size - pos);
        // Values a correct call replaces: left in place, the error would be an unknown code and
        // the consumed count would exceed the bytes at hand.
        c.consumed = c.samples = c.error = 0xDEADBEEF;
        c.outSize = options.capacity;
        c.result = FLACDec_DecodeFrame(in, data + pos, rest, &c.consumed, out, &c.outSize, &c.samples, &c.error,
                                       options.externalStreamInfo);
        dec.note_call(options.capacity);
        FUZZ_CHECK(c.result == 0 || c.result == 1 || c.result == FLACDEC_RESULT_NO_SYNC);
        FUZZ_CHECK(c.consumed <= rest);
        FUZZ_CHECK(c.outSize <= options.capacity);
        FUZZ_CHECK(known_error(c.error));
        c.crcStatus = FLACDec_GetFrameCrcStatus(in);
        FUZZ_CHECK(c.crcStatus <= FLACDEC_FRAME_CRC_NONE);
        c.channels = FLACDec_GetNumChannels(in);
        c.bits = FLACDec_GetSampleSize(in);
        c.rate = FLACDec_GetSampleRate(in);
        if (c.result == 0) {
            // Damaged metadata is told by the first frame after it only.
            FUZZ_CHECK(c.error == FLACDEC_SUCCESS || c.error == FLACDEC_ERR_CORRUPT_FRAME ||
                       (c.error == FLACDEC_ERR_METADATA_DAMAGED && pos == 0 &&
                        FLACDec_GetMetadataStatus(in) == FLACDEC_METADATA_DAMAGED));
            FUZZ_CHECK(c.samples >= 1 && c.samples <= 65536);
            FUZZ_CHECK(c.consumed > 0);  // else the host would decode the same frame for ever
            FUZZ_CHECK(c.channels >= 1 && c.channels <= 8);
            FUZZ_CHECK(c.bits >= 4 && c.bits <= 32);
            FUZZ_CHECK(c.crcStatus != FLACDEC_FRAME_CRC_NONE);
            const uint32_t width = c.bits <= 16 ? 2 : 4;
            // 4096 stereo samples give 16384 bytes at 16 bits and 32768 at 24 bits.
            FUZZ_CHECK(uint64_t{c.outSize} == uint64_t{c.samples} * c.channels * width);
            FUZZ_CHECK(FLACDec_GetFrameFirstSample(in, &c.firstSample) == 0);
            run.pcm.insert(run.pcm.end(), out, out + c.outSize);
            delivered += uint64_t{c.samples} * c.channels;
        } else {
            FUZZ_CHECK(c.error != FLACDEC_SUCCESS);
            if (c.result == FLACDEC_RESULT_NO_SYNC) FUZZ_CHECK(c.error == FLACDEC_ERR_END_OF_DATA);
            c.samples = c.outSize = 0;  // not part of the contract on failure
        }
        run.calls.push_back(c);
        // Runs after the output was copied, so a sample the next frame fails to write shows the
        // fill and not this frame's audio.
        dec.refill();
        // No more input can follow, so a call that consumed nothing would only repeat. The budget
        // counts samples over all channels and is tested after the frame, so the last one may
        // overshoot it.
        if (c.result == FLACDEC_RESULT_NO_SYNC || c.consumed == 0 || delivered > options.sampleBudget) break;
        pos += c.consumed;
    }
}

// Lets the input pick the output capacity. If the low four bits of the last byte are set, the byte
// before it gives the channel count and the shortfall: 0x09 means two channels less 4 bytes, 0x02
// three channels in full.
uint32_t capacity_for(const uint8_t *data, size_t size) {
    if (size < 2 || (data[size - 1] & 0x0F) != 0x0F) return Decoder::kMaxCapacity;
    const uint32_t channels = 1 + data[size - 2] % 8;
    const uint32_t less = 4 * ((data[size - 2] >> 3) & 1);  // one word short, sometimes
    return channels * FLACDEC_OUTPUT_BYTES_PER_CHANNEL - less;
}

// Returns only when the runs are equal; otherwise it reports the first differing call, the call
// counts and the first differing output byte, then aborts.
void require_same(const Run &a, const Run &b, const char *what) {
    if (a == b) return;
    const size_t n = std::min(a.calls.size(), b.calls.size());
    for (size_t i = 0; i < n; ++i) {
        const Call &x = a.calls[i], &y = b.calls[i];
        if (x == y) continue;
        std::fprintf(stderr,
                     "%s: call %zu differs: result %u/%u error %u/%u consumed %u/%u samples %u/%u "
                     "outSize %u/%u crc %u/%u first sample %llu/%llu\n",
                     what, i, x.result, y.result, x.error, y.error, x.consumed, y.consumed, x.samples, y.samples,
                     x.outSize, y.outSize, x.crcStatus, y.crcStatus, static_cast<unsigned long long>(x.firstSample),
                     static_cast<unsigned long long>(y.firstSample));
        break;
    }
    // When one run is a prefix of the other, the loop above prints nothing and this line tells the
    // difference.
    if (a.calls.size() != b.calls.size())
        std::fprintf(stderr, "%s: %zu calls against %zu\n", what, a.calls.size(), b.calls.size());
    if (a.pcm != b.pcm) {
        size_t i = 0;
        while (i < a.pcm.size() && i < b.pcm.size() && a.pcm[i] == b.pcm[i]) ++i;
        std::fprintf(stderr, "%s: output differs from byte %zu (%zu and %zu bytes)\n", what, i, a.pcm.size(),
                     b.pcm.size());
    }
    fail(__FILE__, __LINE__, what);
}

}  // namespace fuzz
