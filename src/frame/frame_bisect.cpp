// SPDX-License-Identifier: BSD-3-Clause
// Bisection by byte position: where a host without a seek table finds the
// frame that holds a target sample, with a number of reads logarithmic in the
// span it searches.
#include "flacdec.h"
#include "frame/frame_header_parse.h"
#include "frame/frame_probe.h"
#include "instance/instance.h"

using namespace flacdec;

namespace {

constexpr uint32_t kMinWindow = 64;
// Longest frame allowed for: 8 channels of 65,536 verbatim 32-bit samples.
constexpr uint64_t kUnknownFrameLimit = 8ull * 65536 * 4 + 64;

// One window of the stream, read through the host.
struct Window {
    FLACDecReadAtFn read;
    void *host;
    uint8_t *bytes;
    uint32_t capacity;
    uint64_t base = 0;
    uint32_t size = 0;
    bool atEnd = false;  // the read ended at the end of the stream
    bool valid = false;
    uint32_t reads = 0;

    void load(uint64_t offset) {
        ++reads;
        base = offset;
        size = read(host, offset, bytes, capacity);
        if (size > capacity) size = capacity;  // a host that misreports must not make us read beyond
        atEnd = size < capacity;
        valid = true;
    }
    // Loads at `offset` unless the window already holds [offset, offset + n)
    // or, at the stream's end, everything from offset on.
    void cover(uint64_t offset, uint64_t n) {
        if (valid && offset >= base && offset <= base + size &&
            (offset + n <= base + size || atEnd))
            return;
        load(offset);
    }
};

struct Bisection {
    const FLACDecInstance *in;
    Window &w;
    uint64_t totalSamples;
    uint32_t maxFrame;  // 0: unknown

    // The first candidate at or after window index `from`.
    bool probe(uint64_t from, FLACDecFrameLocation *f) const {
        if (from >= w.size) return false;
        if (!probe_frame(in, w.bytes + from, w.size - static_cast<uint32_t>(from), *f)) return false;
        f->offset += from;
        return true;
    }

    // A later candidate of the window continues frame f (window-relative).
    bool continued(const FLACDecFrameLocation &f, FLACDecFrameLocation *next) const {
        const uint64_t want = f.firstSample + f.samples;
        FLACDecFrameLocation c;
        uint64_t from = f.offset + 1;
        while (probe(from, &c)) {
            if (maxFrame != 0 && c.offset - f.offset > uint64_t{maxFrame}) return false;
            if (c.firstSample == want) {
                *next = c;
                return true;
            }
            from = c.offset + 1;
        }
        return false;
    }

    bool ends_stream(const FLACDecFrameLocation &f) const {
        if (totalSamples != 0) return f.firstSample + f.samples == totalSamples;
        // Unknown length: the last candidate of the window that holds the end.
        FLACDecFrameLocation c;
        return w.atEnd && !probe(f.offset + 1, &c);
    }

    // The first candidate of the current window that another continues or
    // that ends the stream; offsets made absolute.
    bool first_confirmed(FLACDecFrameLocation *out) const {
        FLACDecFrameLocation c, next;
        uint64_t from = 0;
        while (probe(from, &c)) {
            if (continued(c, &next) || ends_stream(c)) {
                *out = c;
                out->offset += w.base;
                return true;
            }
            from = c.offset + 1;
        }
        return false;
    }

    // Walks the chain of frames on from the real frame `cur` (absolute)
    // until one holds target. `reach`: bytes from cur that the walk is
    // expected to need; it reads on when the window falls short of that.
    FLACDecFrameLocation walk(FLACDecFrameLocation cur, uint64_t target, uint64_t reach) const {
        w.cover(cur.offset, reach);
        // How far a successor can be: one frame on, or an arbitrary bound
        // when the stream does not say how long its frames are.
        const uint64_t limit = (maxFrame != 0 ? uint64_t{maxFrame} : kUnknownFrameLimit) + kMaxFrameHeaderBytes;
        while (target >= cur.firstSample + cur.samples) {
            const uint64_t want = cur.firstSample + cur.samples;
            uint64_t from = (cur.offset + 1 > w.base ? cur.offset + 1 : w.base) - w.base;
            FLACDecFrameLocation c;
            for (;;) {
                if (probe(from, &c)) {
                    if (w.base + c.offset - cur.offset > limit) return cur;
                    if (c.firstSample == want) break;
                    from = c.offset + 1;
                    continue;
                }
                // No successor: the stream ends with cur, or damage broke the
                // chain; decoding on from cur still reaches the target.
                if (w.atEnd || w.base + w.size - cur.offset > limit) return cur;
                // The next header lies beyond the window: read on from where
                // one could still begin.
                const uint64_t keep = w.size > kMaxFrameHeaderBytes ? w.size - kMaxFrameHeaderBytes : 1;
                const uint64_t next = w.base + keep > cur.offset + 1 ? w.base + keep : cur.offset + 1;
                w.load(next);
                from = 0;
            }
            c.offset += w.base;
            cur = c;
        }
        return cur;
    }
};

uint32_t fail(uint32_t *error, uint32_t code) {
    *error = code;
    return 1;
}

}  // namespace

extern "C" uint32_t FLACDec_BisectFrame(const FLACDecInstance *in, FLACDecReadAtFn read, void *host, uint64_t low,
                                        uint64_t high, uint64_t target, uint8_t *window, uint32_t windowSize,
                                        FLACDecFrameLocation *frame, uint32_t *reads, uint32_t *error) {
    if (!error) return 1;
    if (reads) *reads = 0;
    if (!in || !read || !frame) return fail(error, FLACDEC_ERR_NULL_POINTER);
    if (!window || windowSize < kMinWindow) return fail(error, FLACDEC_ERR_NO_INPUT);
    if (in->streamInfo.bitsPerSample == 0) return fail(error, FLACDEC_ERR_NO_STREAMINFO);

    Window w{read, host, window, windowSize};
    const Bisection b{in, w, in->streamInfo.totalSamples, in->streamInfo.maxFrameSize};
    auto done = [&](uint32_t result, uint32_t code) {
        if (reads) *reads = w.reads;
        *error = code;
        return result;
    };

    FLACDecFrameLocation lo;
    w.load(low);
    // The host says a frame starts at low: a candidate right there is taken
    // as it is, so that a window too short for its successor still serves.
    if (!b.probe(0, &lo) || lo.offset != 0) {
        if (!b.first_confirmed(&lo)) return done(1, FLACDEC_ERR_END_OF_DATA);
    } else {
        lo.offset = low;
    }
    if (lo.firstSample > target || target < lo.firstSample + lo.samples) {
        *frame = lo;
        return done(0, FLACDEC_SUCCESS);
    }
    // Invariant: lo is a real frame that starts at or before target, and no
    // frame that starts at or after hi holds it.
    uint64_t hi = high;
    while (hi > lo.offset && hi - lo.offset > windowSize / 2) {
        const uint64_t mid = lo.offset + (hi - lo.offset) / 2;
        w.load(mid);
        FLACDecFrameLocation c;
        if (!b.first_confirmed(&c) || c.offset >= hi || c.firstSample > target) {
            hi = mid;
            continue;
        }
        lo = c;
        if (target < c.firstSample + c.samples) {
            *frame = c;
            return done(0, FLACDEC_SUCCESS);
        }
    }
    *frame = b.walk(lo, target, hi > lo.offset ? hi - lo.offset + kMaxFrameHeaderBytes : w.capacity);
    return done(0, FLACDEC_SUCCESS);
}
