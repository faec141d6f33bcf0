// SPDX-License-Identifier: BSD-3-Clause
// Fuzz target: the seeking calls over arbitrary bytes, compared with a plain
// decode of the same bytes.
//  - FLACDec_ProbeFrame from places picked by the input: it stays inside the
//    buffer, reports a header that parses whole, and in a stream whose plain
//    decode is clean never passes over a frame that decode delivered, whose
//    size (and, where the stream states its block size truly, place) it tells.
//  - FLACDec_FindSeekPoint: the greatest real point at or before the target,
//    as a scan of the stream header's seek tables finds it.
//  - FLACDec_BisectFrame with a hostile read callback (short reads, failed
//    reads, data that changes between reads), windows from 64 bytes, spans of
//    0 and 1: it stays inside the window, ends within a bounded number of
//    reads, and returns only places where the stream holds a frame header
//    (where the reads gave the stream's own bytes); with an honest read on a
//    clean stream, the frame that holds the target.
// The input's last four bytes seed the choices.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/big_endian.h"
#include "frame/frame_header_parse.h"
#include "fuzz_host.h"
#include "instance/instance.h"

namespace {

struct Rng {
    uint32_t s;
    uint32_t next() {
        s ^= s << 13;
        s ^= s >> 17;
        s ^= s << 5;
        return s;
    }
    uint32_t below(uint32_t n) { return n ? next() % n : 0; }
};

struct Frame {
    uint64_t start, end, firstSample;
    uint32_t samples;
};

// The plain decode, and whether it is clean: every call delivered a frame
// that matched its CRC-16, the frames lie end to end from the stream header
// on, their timeline has no gap, and STREAMINFO's total is theirs.
struct Plain {
    std::vector<Frame> frames;
    uint64_t headerEnd = 0;
    bool clean = false;
    bool truePositions = false;  // every frame but the last has the stated block size
};

// The plain decode's run, shared with clean_prefix: when the checks take the
// input itself, the decode clean_prefix made of it is the plain one (the
// same instance, nothing called since) and is not made twice.
fuzz::Run plainRun;

Plain plain_decode(fuzz::Decoder &dec, const uint8_t *data, size_t size, bool decoded) {
    Plain p;
    fuzz::Run &run = plainRun;
    if (!decoded) {
        run.clear();
        dec.start();
        fuzz::run_host(dec, data, size, fuzz::HostOptions{}, run);
    }
    uint32_t needed = 0, err = 0;
    if (FLACDec_GetStreamHeaderSize(data, static_cast<uint32_t>(size), &needed, &err) != 0 || err != 0) return p;
    p.headerEnd = needed;
    const FLACDecStreamInfo &si = dec.instance()->streamInfo;
    uint64_t at = 0, samples = 0;
    bool clean = !run.calls.empty();
    for (const fuzz::Call &c : run.calls) {
        if (at == size && c.result == FLACDEC_RESULT_NO_SYNC) break;  // the host asked once more at the end
        const uint64_t start = p.frames.empty() ? needed : at, end = at + c.consumed;
        // A frame of the stream's own shape, right where the one before ended.
        if (c.result != 0 || c.error != 0 || c.crcStatus != FLACDEC_FRAME_CRC_OK || c.firstSample != samples ||
            c.channels != si.channels || c.rate != si.sampleRate || start + 2 > size || !flacdec::sync_code_at(data + start)) {
            clean = false;
            break;
        }
        p.frames.push_back({start, end, c.firstSample, c.samples});
        samples += c.samples;
        at = end;
    }
    p.clean = clean && at == size && si.totalSamples == samples;
    if (std::getenv("FUZZ_SEEK_STATS")) std::fprintf(stderr, "clean %d\n", p.clean ? 1 : 0);
    p.truePositions = p.clean && si.minBlockSize == si.maxBlockSize;
    for (size_t k = 0; p.truePositions && k + 1 < p.frames.size(); ++k)
        p.truePositions = p.frames[k].samples == si.maxBlockSize;
    return p;
}

const Frame *frame_starting_at(const Plain &p, uint64_t offset) {
    for (const Frame &f : p.frames)
        if (f.start == offset) return &f;
    return nullptr;
}

// Whether the bytes at `offset` hold a frame header that the stream accepts.
bool header_at(const FLACDecInstance *in, const uint8_t *data, size_t size, uint64_t offset) {
    if (offset >= size) return false;
    FLACDecFrameLocation loc;
    uint32_t err = 0;
    const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(size - offset, flacdec::kMaxFrameHeaderBytes));
    return FLACDec_ProbeFrame(in, data + offset, n, &loc, &err) == 0 && loc.offset == 0;
}

void probe_checks(const FLACDecInstance *in, const uint8_t *data, size_t size, const Plain &p, Rng &rng) {
    for (int k = 0; k < 8; ++k) {
        const uint32_t from = rng.below(static_cast<uint32_t>(size) + 1);
        const uint32_t len = std::min<uint32_t>(static_cast<uint32_t>(size) - from, 17 + rng.below(70000));
        FLACDecFrameLocation loc{};
        uint32_t err = 0;
        const uint32_t r = FLACDec_ProbeFrame(in, data + from, len, &loc, &err);
        if (r != 0) {
            FUZZ_CHECK(err == FLACDEC_ERR_END_OF_DATA);
            FUZZ_CHECK(loc.offset <= len);
            FUZZ_CHECK(len <= flacdec::kMaxFrameHeaderBytes ? loc.offset == 0
                                                            : loc.offset <= len - flacdec::kMaxFrameHeaderBytes + 1);
        } else {
            FUZZ_CHECK(err == FLACDEC_SUCCESS);
            FUZZ_CHECK(loc.offset + loc.headerBytes <= len);
            FUZZ_CHECK(loc.headerBytes >= 6 && loc.headerBytes <= flacdec::kMaxFrameHeaderBytes);
            FUZZ_CHECK(loc.samples >= 1 && loc.samples <= 65536);
        }
        if (!p.clean) continue;
        // The first delivered frame at or after `from` whose header lies in the buffer.
        for (const Frame &f : p.frames) {
            if (f.start < from) continue;
            if (f.start + flacdec::kMaxFrameHeaderBytes > uint64_t{from} + len) break;
            FUZZ_CHECK(r == 0 && from + loc.offset <= f.start);
            if (from + loc.offset == f.start) {
                FUZZ_CHECK(loc.samples == f.samples);
                if (p.truePositions) FUZZ_CHECK(loc.firstSample == f.firstSample);
            }
            break;
        }
    }
}

// The greatest real point at or before target over every SEEKTABLE of a
// sound chain, from the bytes.
bool scan_seek_tables(const uint8_t *data, size_t size, uint64_t target, uint64_t *sample, uint64_t *offset) {
    const uint8_t *m = static_cast<const uint8_t *>(memmem(data, size, "fLaC", 4));
    if (!m) return false;
    uint64_t pos = static_cast<uint64_t>(m - data) + 4;
    bool found = false;
    for (;;) {
        const uint8_t *h = data + pos;
        const uint32_t length = flacdec::be(h + 1, 3);
        if ((h[0] & 0x7F) == 3) {
            for (uint32_t i = 0; i + 18 <= length; i += 18) {
                const uint64_t s = flacdec::be<uint64_t>(h + 4 + i, 8), o = flacdec::be<uint64_t>(h + 4 + i + 8, 8);
                if (s == ~uint64_t{0} || s > target || (found && s <= *sample)) continue;
                *sample = s;
                *offset = o;
                found = true;
            }
        }
        pos += 4 + length;
        if (h[0] & 0x80) return found;
    }
}

void seek_point_checks(const uint8_t *data, size_t size, Rng &rng) {
    uint32_t needed = 0, herr = 0;
    const uint32_t header = FLACDec_GetStreamHeaderSize(data, static_cast<uint32_t>(size), &needed, &herr);
    const uint64_t target = (rng.next() & 1) ? rng.next() : (uint64_t{rng.next()} << 32 | rng.next());
    FLACDecSeekPoint point{};
    uint64_t offset = 0;
    uint32_t err = 0;
    const uint32_t r = FLACDec_FindSeekPoint(data, static_cast<uint32_t>(size), target, &point, &offset, &err);
    if (header != 0) {
        FUZZ_CHECK(r == 1 && err == herr);
        return;
    }
    if (herr == FLACDEC_ERR_METADATA_DAMAGED) {
        FUZZ_CHECK(r == 1 && err == FLACDEC_ERR_NO_SEEK_POINT && offset == needed);
        return;
    }
    uint64_t sample = 0, at = 0;
    const bool found = scan_seek_tables(data, size, target, &sample, &at);
    FUZZ_CHECK(r == (found ? 0u : 1u));
    FUZZ_CHECK(err == (found ? FLACDEC_SUCCESS : FLACDEC_ERR_NO_SEEK_POINT));
    if (found) {
        FUZZ_CHECK(point.sampleNumber == sample && point.streamOffset == at && offset == needed + at);
    } else {
        FUZZ_CHECK(offset == needed);
    }
}

// The host's read over the input, hostile on request.
struct HostileReader {
    const uint8_t *data;
    size_t size;
    Rng rng;
    uint32_t mode;  // bit 0: short reads; bit 1: failures; bit 2: changing data
    uint32_t reads = 0;
    bool changed = false;
    static uint32_t read(void *host, uint64_t offset, uint8_t *buffer, uint32_t size) {
        auto *self = static_cast<HostileReader *>(host);
        ++self->reads;
        if ((self->mode & 2) && self->rng.below(8) == 0) return 0;
        if (offset >= self->size) return 0;
        uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(size, self->size - offset));
        if ((self->mode & 1) && n > 1 && self->rng.below(3) == 0) n = 1 + self->rng.below(n - 1);
        std::memcpy(buffer, self->data + offset, n);
        if ((self->mode & 4) && n && self->rng.below(2) == 0) {
            buffer[self->rng.below(n)] ^= static_cast<uint8_t>(1u << self->rng.below(8));
            self->changed = true;
        }
        return n;
    }
};

void bisect_checks(const FLACDecInstance *in, const uint8_t *data, size_t size, const Plain &p, Rng &rng) {
    static std::vector<uint8_t> window;
    for (int k = 0; k < 4; ++k) {
        const uint32_t windowSize = (rng.next() & 1) ? 64 + rng.below(200) : 64 + rng.below(1u << 17);
        window.assign(windowSize + 64, 0xA5);  // a guard beyond the window
        HostileReader reader{data, size, Rng{rng.next() | 1}, rng.below(8)};
        const bool honest = reader.mode == 0;
        uint64_t low = p.headerEnd;
        if (rng.below(4) == 0) low = rng.below(static_cast<uint32_t>(size) + 1);
        uint64_t high = size;
        switch (rng.below(6)) {
        case 0: high = low; break;
        case 1: high = low + 1; break;
        case 2: high = low + rng.below(static_cast<uint32_t>(size) + 1); break;
        default: break;
        }
        const uint64_t total = p.frames.empty() ? 1 : p.frames.back().firstSample + p.frames.back().samples;
        const uint64_t target = rng.below(4) == 0 ? rng.next() : rng.below(static_cast<uint32_t>(std::min<uint64_t>(total, UINT32_MAX)));
        FLACDecFrameLocation loc{};
        uint32_t reads = 0, err = 0;
        const uint32_t r = FLACDec_BisectFrame(in, &HostileReader::read, &reader, low, high, target, window.data(),
                                               windowSize, &loc, &reads, &err);
        FUZZ_CHECK(reads == reader.reads);
        // Short reads make the walk read on a few bytes at a time: at most
        // about one read per byte, and never without end.
        FUZZ_CHECK(reads <= 100 + 2 * uint64_t{size});
        for (uint32_t i = 0; i < 64; ++i) FUZZ_CHECK(window[windowSize + i] == 0xA5);
        if (r != 0) {
            FUZZ_CHECK(err == FLACDEC_ERR_END_OF_DATA);
            FUZZ_CHECK(!(honest && p.clean && low == p.headerEnd && high == size));
            continue;
        }
        FUZZ_CHECK(err == FLACDEC_SUCCESS);
        FUZZ_CHECK(loc.samples >= 1 && loc.samples <= 65536);
        FUZZ_CHECK(loc.offset >= low);
        if (!reader.changed) FUZZ_CHECK(header_at(in, data, size, loc.offset));
        if (!honest || !p.truePositions || low != p.headerEnd || high != size) continue;
        const Frame *f = frame_starting_at(p, loc.offset);
        FUZZ_CHECK(f != nullptr);
        FUZZ_CHECK(loc.firstSample == f->firstSample && loc.samples == f->samples);
        if (target < total) FUZZ_CHECK(f->firstSample <= target && target < f->firstSample + f->samples);
        if (target >= total) FUZZ_CHECK(f == &p.frames.back());
    }
}

// The input cut after the good frames at its start, with STREAMINFO's total
// made theirs: most often a clean stream to hold the calls against. Empty
// when the input starts with no good frame. *decoded tells whether the
// plain decode of the input was made (in plainRun and dec).
const std::vector<uint8_t> &clean_prefix(fuzz::Decoder &dec, const uint8_t *data, size_t size, bool *decoded) {
    static std::vector<uint8_t> copy;
    copy.clear();
    *decoded = false;
    if (size < 42 || std::memcmp(data, "fLaC", 4) != 0 || (data[4] & 0x7F) != 0) return copy;
    fuzz::Run &run = plainRun;
    run.clear();
    *decoded = true;
    dec.start();
    fuzz::run_host(dec, data, size, fuzz::HostOptions{}, run);
    uint64_t at = 0, samples = 0;
    for (const fuzz::Call &c : run.calls) {
        if (c.result != 0 || c.error != 0 || c.crcStatus != FLACDEC_FRAME_CRC_OK || c.firstSample != samples) break;
        at += c.consumed;
        samples += c.samples;
    }
    if (samples == 0 || samples >> 36) return copy;
    copy.assign(data, data + at);
    copy[21] = static_cast<uint8_t>((copy[21] & 0xF0) | (samples >> 32));
    for (int i = 0; i < 4; ++i) copy[22 + i] = static_cast<uint8_t>(samples >> (24 - 8 * i));
    return copy;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *input, size_t inputSize) {
    if (inputSize < 8 || inputSize > 0x7FFFFFFF) return 0;
    static fuzz::Decoder plain(0x00), prober(0x00);
    Rng rng{(uint32_t{input[inputSize - 4]} << 24 | uint32_t{input[inputSize - 3]} << 16 |
             uint32_t{input[inputSize - 2]} << 8 | input[inputSize - 1]) | 1};
    // Half the time on the clean stream the input starts with, if any.
    bool decoded = false;
    const std::vector<uint8_t> &clean = clean_prefix(plain, input, inputSize, &decoded);
    const bool onClean = !clean.empty() && (rng.next() & 1);
    const uint8_t *data = onClean ? clean.data() : input;
    const size_t size = onClean ? clean.size() : inputSize;
    const Plain p = plain_decode(plain, data, size, decoded && !onClean);
    // The seeking calls on an instance that read the stream header only.
    prober.start();
    FLACDecInstance *in = prober.instance();
    const uint32_t header = p.headerEnd ? static_cast<uint32_t>(p.headerEnd) : static_cast<uint32_t>(size);
    {
        static std::vector<uint8_t> out(fuzz::Decoder::kMaxCapacity);
        uint32_t used = 0, samples = 0, err = 0, outSize = static_cast<uint32_t>(out.size());
        FLACDec_DecodeFrame(in, data, header, &used, out.data(), &outSize, &samples, &err, nullptr);
    }
    uint32_t err = 0;
    seek_point_checks(data, size, rng);
    if (FLACDec_Reposition(in, &err) != 0) {
        FUZZ_CHECK(err == FLACDEC_ERR_NO_STREAMINFO);
        return 0;
    }
    probe_checks(in, data, size, p, rng);
    bisect_checks(in, data, size, p, rng);
    return 0;
}
