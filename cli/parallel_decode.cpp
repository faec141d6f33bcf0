// SPDX-License-Identifier: BSD-3-Clause
#include "parallel_decode.h"

#include <sched.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

#include "cpu_budget.h"
#include "pcm_format.h"
#include "stream_decoder.h"

namespace flacdec_cli {

namespace {

// Runs start small, so that the first samples come out at once, and grow to
// 256 KiB (128 KiB from a pipe); at least four per thread down to 64 KiB,
// so that short files spread over the threads too.
constexpr uint64_t kMaxRunBytes = uint64_t{256} << 10;
constexpr uint64_t kMinRunBytes = uint64_t{64} << 10;
// Files up to this size decode on one thread by default.
constexpr uint64_t kParallelAbove = uint64_t{256} << 10;
// A run ends once it has decoded this much.
constexpr size_t kRunSamplesBytes = size_t{3} << 19;
// Bytes past a run's end that its last frame may need, when the stream does
// not say how long its frames are: more than the longest frame FLAC allows.
constexpr uint64_t kUnknownFrameMargin = uint64_t{2} << 20;
// How far before a run's first frame its worker looks for the frames before
// it when the stream does not say how long its frames are (see warm_up).
constexpr uint64_t kWarmUpUnknown = uint64_t{64} << 10;
// Bytes after a delivered frame that its call may have looked at: the
// longest frame header, which the search for a following one parses.
constexpr uint64_t kLookAhead = 64;

bool read_at(int fd, uint64_t offset, uint8_t *p, size_t n, size_t *got) {
    *got = 0;
    while (*got < n) {
        const ssize_t r = ::pread(fd, p + *got, n - *got, static_cast<off_t>(offset + *got));
        if (r < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (r == 0) break;
        *got += static_cast<size_t>(r);
    }
    return true;
}

struct Entry {
    uint64_t start;
    FrameCall call;     // call.pcm is set onto the run's buffer when served
    size_t pcmOffset;
    uint64_t avail;     // bytes the worker's call was given
};

struct Run {
    uint64_t begin = 0, end = 0;  // byte range; frames that start in it are its own
    bool atFrame = false;         // begin is a frame's start: no probe
    std::vector<Entry> entries;   // by start, increasing
    // Its decoded samples; the buffer goes back to the pool once the run is
    // let go of and no chunk on its way out refers to it.
    std::shared_ptr<uint8_t> pcm;
    size_t used = 0;
    bool done = false;
    // From a pipe: a copy of the bytes from input offset bytesAt on.
    std::shared_ptr<const std::vector<uint8_t>> bytes;
    uint64_t bytesAt = 0;
};

}  // namespace

struct ParallelDecoder::State {
    ParallelSetup setup;
    uint64_t runBytes = kMaxRunBytes, margin = 0, planned = 0, nextSize = kMinRunBytes;
    size_t cap = kRunSamplesBytes, width = 2;
    std::mutex m;
    std::condition_variable cv;
    std::deque<std::shared_ptr<Run>> held;  // by begin, increasing
    std::deque<std::shared_ptr<Run>> rests; // the bytes of capped runs, by begin
    std::deque<std::shared_ptr<Run>> ready; // from a pipe: fed, not yet handed out
    struct Pool {
        std::mutex m;
        std::vector<uint8_t *> free;
        ~Pool() {
            for (uint8_t *b : free) delete[] b;
        }
    };
    std::shared_ptr<Pool> pool = std::make_shared<Pool>();
    size_t limit = 0;
    bool stop = false;
    std::vector<std::thread> workers;
    uint64_t served = 0, here = 0;

    size_t buffer_bytes() const { return cap + kOutputCapacity; }

    // The next run to decode: the rest of a capped run first (it comes
    // before every run not yet handed out), else the next bytes in order.
    std::shared_ptr<Run> take() {
        if (!rests.empty() && held.size() < limit + 1) {
            auto r = rests.front();
            rests.pop_front();
            return r;
        }
        if (setup.stream) {
            if (ready.empty()) return nullptr;
            auto r = ready.front();
            ready.pop_front();
            return r;
        }
        if (planned >= setup.fileSize) return nullptr;
        auto r = std::make_shared<Run>();
        r->begin = planned;
        r->atFrame = planned == setup.from;
        r->end = std::min(setup.fileSize, planned + nextSize);
        planned = r->end;
        nextSize = std::min(runBytes, nextSize * 2);
        return r;
    }
    // The rest of a capped run may take one run more than the limit: the
    // loop may be waiting for it behind runs that were handed out before it
    // existed, and it comes before them all.
    bool can_take() const {
        const bool more = setup.stream ? !ready.empty() : planned < setup.fileSize;
        return (!rests.empty() && held.size() < limit + 1) || (more && held.size() < limit);
    }

    void hold(const std::shared_ptr<Run> &r) {
        auto at = std::upper_bound(held.begin(), held.end(), r->begin,
                                   [](uint64_t b, const std::shared_ptr<Run> &x) { return b < x->begin; });
        held.insert(at, r);
    }

    // Gives the worker's decoder the history the loop's has when it reaches
    // the run's first frame at `first`: the frame just before it (two where
    // they are needed), decoded and dropped. Some frames are placed on the
    // timeline from the frame before them (the short last frame of a stream
    // whose STREAMINFO misstates the block size), and two in a row show how
    // a stream numbers its frames; the loop takes a worker's frame only
    // where it continues its timeline, and decodes the others itself. The
    // frames are found from `first` backwards, so that only they are
    // decoded, not every frame of a guessed stretch when the stream states
    // no frame size. A file's bytes only (a pipe's run holds none before it).
    void warm_up(StreamDecoder &dec, Run &run, uint64_t first, const void *given) {
        const uint64_t reach = setup.header.maxFrameSize ? 2 * uint64_t{setup.header.maxFrameSize} + kLookAhead
                                                         : kWarmUpUnknown;
        if (first <= setup.from) return;
        const uint64_t from = first - std::min(reach, first - setup.from);
        const uint8_t *p = nullptr;
        size_t got = 0;
        std::vector<uint8_t> scratch;
        if (setup.data) {
            p = setup.data + from;
            got = static_cast<size_t>(first - from);
        } else {
            scratch.resize(static_cast<size_t>(first - from));
            if (!read_at(setup.fd, from, scratch.data(), scratch.size(), &got)) return;
            p = scratch.data();
        }
        uint8_t *out = run.pcm.get() + run.used;  // overwritten by the run's first frame
        // A call given the bytes from `start` to `end` alone decodes no frame
        // that runs past `end`: one that takes them all ends there. A frame
        // larger than a sized decoder takes grows it first, as in the run: a
        // warm-up refused for that would leave the run's frames without the
        // history they are placed by, on whichever thread's decoder had not
        // grown yet.
        auto decodes_to = [&](size_t start, size_t end) {
            const uint32_t n = static_cast<uint32_t>(end - start);
            FrameCall c = decode_call(dec.get(), p + start, n, out, kOutputCapacity, given);
            if (StreamDecoder::refused(c.result, c.consumed, c.error) && dec.grow(true))
                c = decode_call(dec.get(), p + start, n, out, kOutputCapacity, given);
            return c.result == 0 && c.consumed == end - start;
        };
        // The start of the frame that ends at `end`: the latest sync code
        // before it whose frame ends there. A few tries: audio holds a false
        // sync code in a few KiB, and bytes made of them must not cost a
        // decode each.
        unsigned tries = 16;
        auto frame_ending_at = [&](size_t end, size_t *start) {
            // Each candidate's first byte at c < k, its second before `end`.
            for (size_t k = end > 0 ? end - 1 : 0; k > 0 && tries > 0;) {
                const void *hit = ::memrchr(p, 0xFF, k);
                if (!hit) return false;
                const size_t c = static_cast<size_t>(static_cast<const uint8_t *>(hit) - p);
                if ((p[c + 1] & 0xFE) == 0xF8) {
                    --tries;
                    if (decodes_to(c, end)) {
                        *start = c;
                        return true;
                    }
                }
                k = c;
            }
            return false;
        };
        size_t last = 0, before = 0;
        if (!frame_ending_at(got, &last)) return;
        // Two in a row show how the stream numbers its fixed-size frames,
        // which only a stream stating no total and unequal block sizes leaves
        // open. The search for the one before decodes it (or, where it
        // fails, other frames): the last one is decoded again after them.
        const StreamHeader &h = setup.header;
        if (h.totalSamples == 0 && h.minBlockSize != h.maxBlockSize) {
            frame_ending_at(last, &before);
            decodes_to(last, got);
        }
    }

    // Decodes the run; returns the rest of it when the cap ended it early.
    std::shared_ptr<Run> decode_run(StreamDecoder &dec, std::vector<uint8_t> &bytes, Run &run) {
        FLACDecInstance *in = dec.get();
        uint32_t err = 0;
        FLACDec_Init(in, &err);  // keeps the stream information set at creation
        const uint8_t *p = nullptr;
        size_t got = 0;
        if (run.bytes) {
            p = run.bytes->data() + (run.begin - run.bytesAt);
            got = static_cast<size_t>(run.bytes->size() - (run.begin - run.bytesAt));
        } else {
            // A file: its size never changes (a pipe's end is set by feed).
            const uint64_t want = std::min(run.end + margin, setup.fileSize) - run.begin;
            if (setup.data) {
                p = setup.data + run.begin;
                got = static_cast<size_t>(want);
            } else {
                bytes.resize(static_cast<size_t>(want));
                if (!read_at(setup.fd, run.begin, bytes.data(), bytes.size(), &got) || got == 0) return nullptr;
                p = bytes.data();
            }
        }
        uint64_t pos = 0;  // relative to run.begin
        auto resync = [&](uint64_t from) {
            FLACDecFrameLocation loc;
            if (from >= got ||
                FLACDec_ProbeFrame(in, p + from, static_cast<uint32_t>(std::min<uint64_t>(got - from, UINT32_MAX)),
                                   &loc, &err) != 0)
                return false;
            pos = from + loc.offset;
            return true;
        };
        if (!run.atFrame && !resync(0)) return nullptr;
        const void *given = &setup.header;  // non-null: the stream information is set
        if (!run.bytes) {
            warm_up(dec, run, run.begin + pos, given);
            if (!dec.ok()) return nullptr;  // the loop decodes the rest itself
            in = dec.get();
        }
        while (run.begin + pos < run.end && pos < got) {
            if (run.used >= cap) {
                // Enough decoded for one run: the rest is a run of its own,
                // starting at the frame this one stopped before.
                auto rest = std::make_shared<Run>();
                rest->begin = run.begin + pos;
                rest->end = run.end;
                rest->atFrame = true;
                rest->bytes = run.bytes;
                rest->bytesAt = run.bytesAt;
                return rest;
            }
            const uint32_t avail = static_cast<uint32_t>(std::min<uint64_t>(got - pos, UINT32_MAX));
            FrameCall c = decode_call(in, p + pos, avail, run.pcm.get() + run.used, kOutputCapacity, given);
            if (StreamDecoder::refused(c.result, c.consumed, c.error)) {
                const bool grown = dec.grow(true);
                if (!dec.ok()) return nullptr;  // the loop decodes the rest itself
                if (grown) {
                    in = dec.get();  // the same frame again, on a decoder for any stream
                    continue;
                }
            }
            if ((c.result == 0 || c.result == 1) && c.consumed > 0 && c.consumed <= avail) {
                Entry e{run.begin + pos, c, run.used, avail};
                if (c.result == 0) {
                    const size_t count = size_t{c.samples} * c.channels;
                    pcm_from_decoder(run.pcm.get() + run.used, count, c.bits);
                    run.used += count * pcm_width(c.bits);
                }
                e.call.pcm = nullptr;
                run.entries.push_back(e);
                pos += c.consumed;
                continue;
            }
            // Nothing definite here (no sync, or more input wanted): the
            // decode loop settles it itself; go on at the next candidate.
            if (!resync(pos + 1)) return nullptr;
        }
        return nullptr;
    }

    void worker() {
        // Made with the first run: a thread that gets none costs no decoder.
        std::unique_ptr<StreamDecoder> dec;
        std::vector<uint8_t> bytes;
        for (;;) {
            std::shared_ptr<Run> run;
            {
                std::unique_lock<std::mutex> lock(m);
                cv.wait(lock, [&] { return stop || can_take(); });
                if (stop) return;
                run = take();
                hold(run);
            }
            run->pcm = buffer();
            if (!dec) dec = std::make_unique<StreamDecoder>(setup.header, true);
            std::shared_ptr<Run> rest = dec->ok() ? decode_run(*dec, bytes, *run) : nullptr;
            {
                std::lock_guard<std::mutex> lock(m);
                if (rest) {
                    run->end = rest->begin;
                    auto at = std::upper_bound(rests.begin(), rests.end(), rest->begin,
                                               [](uint64_t b, const std::shared_ptr<Run> &x) { return b < x->begin; });
                    rests.insert(at, rest);
                }
                run->done = true;
            }
            cv.notify_all();
        }
    }

    // A run's buffer from the pool, or a new one.
    std::shared_ptr<uint8_t> buffer() {
        uint8_t *b = nullptr;
        {
            std::lock_guard<std::mutex> lock(pool->m);
            if (!pool->free.empty()) {
                b = pool->free.back();
                pool->free.pop_back();
            }
        }
        // Not value-initialised: only the pages written are touched.
        if (!b) b = new uint8_t[buffer_bytes()];
        std::weak_ptr<Pool> back = pool;
        return std::shared_ptr<uint8_t>(b, [back](uint8_t *p) {
            if (auto to = back.lock()) {
                std::lock_guard<std::mutex> lock(to->m);
                to->free.push_back(p);
                return;
            }
            delete[] p;
        });
    }

    // Lets go of the runs the loop, now at `offset`, has left behind for good.
    bool release(uint64_t offset) {
        bool freed = false;
        while (!held.empty() && held.front()->done && held.front()->end <= offset) {
            held.pop_front();
            freed = true;
        }
        return freed;
    }
};

ParallelDecoder::ParallelDecoder(const ParallelSetup &setup) : s_(std::make_unique<State>()) {
    State &s = *s_;
    s.setup = setup;
    const unsigned threads = std::max(1u, setup.threads);
    const uint64_t span = setup.stream ? UINT64_MAX : setup.fileSize > setup.from ? setup.fileSize - setup.from : 0;
    if (setup.stream) s.setup.fileSize = UINT64_MAX;  // known once the input ends
    s.runBytes = setup.runBytes ? setup.runBytes
                                : std::clamp<uint64_t>(span / (4 * threads), kMinRunBytes,
                                                       setup.stream ? kMaxRunBytes / 2 : kMaxRunBytes);
    s.nextSize = std::min(s.runBytes, kMinRunBytes);
    s.planned = setup.from;
    s.cap = setup.runSamplesBytes ? setup.runSamplesBytes : kRunSamplesBytes;
    s.width = pcm_width(setup.header.bitsPerSample);
    s.margin = setup.header.maxFrameSize ? uint64_t{setup.header.maxFrameSize} + kLookAhead : kUnknownFrameMargin;
    s.limit = threads + 2;
    for (unsigned i = 0; i < threads; ++i) s.workers.emplace_back([this] { s_->worker(); });
}

ParallelDecoder::~ParallelDecoder() {
    {
        std::lock_guard<std::mutex> lock(s_->m);
        s_->stop = true;
    }
    s_->cv.notify_all();
    for (std::thread &t : s_->workers) t.join();
}

FrameCall ParallelDecoder::decode(FLACDecInstance *decoder, uint64_t offset, const uint8_t *input, uint32_t size,
                                  uint8_t *pcm, uint32_t capacity, uint64_t timeline) {
    State &s = *s_;
    if (offset >= s.setup.from && offset < s.setup.fileSize) {
        std::unique_lock<std::mutex> lock(s.m);
        std::shared_ptr<Run> run;
        s.cv.wait(lock, [&] {
            if (s.release(offset)) s.cv.notify_all();
            run = nullptr;
            for (const auto &r : s.held) {
                if (r->begin <= offset && offset < r->end) {
                    run = r;
                    return r->done;
                }
            }
            // Not held yet: wait while a run to come will hold it.
            auto holds = [&](const std::shared_ptr<Run> &r) { return r->begin <= offset && offset < r->end; };
            const bool coming = (!s.setup.stream && offset >= s.planned) ||
                                std::any_of(s.rests.begin(), s.rests.end(), holds) ||
                                std::any_of(s.ready.begin(), s.ready.end(), holds);
            return s.stop || !coming;
        });
        if (run && run->done) {
            const auto it = std::lower_bound(run->entries.begin(), run->entries.end(), offset,
                                             [](const Entry &e, uint64_t o) { return e.start < o; });
            if (it != run->entries.end() && it->start == offset) {
                const FrameCall &c = it->call;
                // The worker's call saw the loop's bytes, or delivered a
                // frame that neither end of bytes came near.
                const bool same = it->avail == size;
                const bool whole = c.result == 0 && uint64_t{c.consumed} + kLookAhead <= std::min<uint64_t>(it->avail, size);
                const bool inPlace = c.result != 0 || !c.hasFirstSample || c.firstSample == timeline;
                if ((same || whole) && inPlace) {
                    FrameCall out = c;
                    if (out.result == 0) {
                        out.pcm = run->pcm.get() + it->pcmOffset;
                        out.inLayout = true;
                        out.owner = run->pcm;
                    }
                    ++s.served;
                    return out;  // the run stays held until the loop is past its end
                }
            }
        }
    }
    ++s.here;
    return decode_call(decoder, input, size, pcm, capacity, nullptr);
}

void ParallelDecoder::feed(uint64_t offset, const uint8_t *data, size_t size, bool atEnd) {
    State &s = *s_;
    bool fed = false;
    {
        std::lock_guard<std::mutex> lock(s.m);
        const uint64_t reach = offset + size;
        if (atEnd) s.setup.fileSize = reach;
        if (s.planned < offset) s.planned = offset;  // the loop went on by itself
        while (s.planned < s.setup.fileSize && s.held.size() + s.ready.size() < s.limit) {
            const uint64_t begin = s.planned;
            uint64_t end = begin + s.nextSize;
            if (reach < end + s.margin && !atEnd) break;  // its bytes are not all read yet
            end = std::min(end, reach);
            auto r = std::make_shared<Run>();
            r->begin = begin;
            r->end = end;
            r->atFrame = begin == s.setup.from;
            r->bytesAt = begin;
            const size_t copied = static_cast<size_t>(std::min(end + s.margin, reach) - begin);
            const uint8_t *from = data + (begin - offset);
            r->bytes = std::make_shared<const std::vector<uint8_t>>(from, from + copied);
            s.ready.push_back(r);
            s.planned = end;
            s.nextSize = std::min(s.runBytes, s.nextSize * 2);
            fed = true;
        }
    }
    if (fed) s.cv.notify_all();
}

size_t ParallelDecoder::readAhead() const {
    return static_cast<size_t>(s_->limit * s_->runBytes + s_->margin);
}

uint64_t ParallelDecoder::callsServed() const { return s_->served; }
uint64_t ParallelDecoder::callsDecodedHere() const { return s_->here; }

unsigned default_jobs(uint64_t fileSize) { return fileSize <= kParallelAbove ? 1 : usable_cpus(); }

}  // namespace flacdec_cli
