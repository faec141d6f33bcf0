// SPDX-License-Identifier: BSD-3-Clause
#include "parallel_decode.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace flacdec_cli {

namespace {

// Runs of a MiB at most, and at least four per thread down to 64 KiB, so
// that short files spread over the threads too.
constexpr uint64_t kMaxRunBytes = uint64_t{1} << 20;
constexpr uint64_t kMinRunBytes = uint64_t{64} << 10;
constexpr uint64_t kParallelAbove = uint64_t{4} << 20;
// Bytes past a run's end that its last frame may need, when the stream does
// not say how long its frames are: more than the longest frame FLAC allows.
constexpr uint64_t kUnknownFrameMargin = uint64_t{2} << 20;

struct Freer {
    void operator()(void *p) const { std::free(p); }
};
using InstancePtr = std::unique_ptr<FLACDecInstance, Freer>;

InstancePtr new_instance(const StreamHeader &h) {
    uint32_t size = 0, err = 0;
    if (FLACDec_GetInstanceSize(&size, &err) != 0) return nullptr;
    InstancePtr in(static_cast<FLACDecInstance *>(std::malloc(size)));
    if (!in || FLACDec_Create(in.get(), &err) != 0 || FLACDec_Init(in.get(), &err) != 0) return nullptr;
    FLACDec_SetMetaDataStreamInfoNumChannels(in.get(), h.channels);
    FLACDec_SetMetaDataStreamInfoMinBlkSize(in.get(), h.minBlockSize);
    FLACDec_SetMetaDataStreamInfoMaxBlkSize(in.get(), h.maxBlockSize);
    FLACDec_SetMetaDataStreamInfoSampleRate(in.get(), h.sampleRate);
    FLACDec_SetMetaDataStreamInfoMinFrmSize(in.get(), h.minFrameSize);
    FLACDec_SetMetaDataStreamInfoMaxFrmSize(in.get(), h.maxFrameSize);
    FLACDec_SetMetaDataStreamInfoSampleSize(in.get(), h.bitsPerSample);
    FLACDec_SetMetaDataStreamInfoMd5Sum(in.get(), h.md5);
    return in;
}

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
    FrameCall call;   // call.pcm is rebased onto the run's buffer when served
    size_t pcmOffset;
};

struct Run {
    uint64_t index = 0, begin = 0, end = 0;  // nominal byte range
    std::vector<Entry> entries;              // by start, increasing
    std::vector<uint8_t> pcm;
    bool done = false;
};

}  // namespace

struct ParallelDecoder::State {
    ParallelSetup setup;
    uint64_t runBytes = kMaxRunBytes, runs = 0, margin = 0;
    std::mutex m;
    std::condition_variable cv;
    std::deque<std::shared_ptr<Run>> held;  // by index, increasing
    uint64_t next = 0;                      // the next run to hand to a worker
    size_t limit = 0;
    bool stop = false;
    std::vector<std::thread> workers;
    uint64_t served = 0, here = 0;

    uint64_t run_begin(uint64_t k) const { return setup.from + k * runBytes; }
    uint64_t run_end(uint64_t k) const { return k + 1 >= runs ? setup.fileSize : run_begin(k + 1); }

    void decode_run(FLACDecInstance *in, std::vector<uint8_t> &bytes, std::vector<uint8_t> &out, Run &run) {
        uint32_t err = 0;
        FLACDec_Init(in, &err);  // keeps the stream information set at creation
        const uint64_t want = std::min(run.end + margin, setup.fileSize) - run.begin;
        bytes.resize(want);
        size_t got = 0;
        if (!read_at(setup.fd, run.begin, bytes.data(), bytes.size(), &got) || got == 0) return;
        const uint8_t *p = bytes.data();
        uint64_t pos = 0;  // relative to run.begin
        auto resync = [&](uint64_t from) {
            FLACDecFrameLocation loc;
            if (from >= got ||
                FLACDec_ProbeFrame(in, p + from, static_cast<uint32_t>(got - from), &loc, &err) != 0)
                return false;
            pos = from + loc.offset;
            return true;
        };
        if (run.index > 0 && !resync(0)) return;
        run.pcm.reserve(static_cast<size_t>(3 * (run.end - run.begin)));
        const void *given = &setup.header;  // non-null: the stream information is set
        while (run.begin + pos < run.end && pos < got) {
            const uint32_t avail = static_cast<uint32_t>(std::min<uint64_t>(got - pos, UINT32_MAX));
            FrameCall c = decode_call(in, p + pos, avail, out.data(), kOutputCapacity, given);
            if ((c.result == 0 || c.result == 1) && c.consumed > 0 && c.consumed <= avail) {
                Entry e{run.begin + pos, c, run.pcm.size()};
                if (c.result == 0) run.pcm.insert(run.pcm.end(), out.data(), out.data() + c.outSize);
                e.call.pcm = nullptr;
                run.entries.push_back(e);
                pos += c.consumed;
                continue;
            }
            // Nothing definite here (no sync, or more input wanted): the
            // decode loop settles it itself; go on at the next candidate.
            if (!resync(pos + 1)) return;
        }
    }

    void worker() {
        InstancePtr in = new_instance(setup.header);
        std::vector<uint8_t> bytes, out(kOutputCapacity);
        for (;;) {
            std::shared_ptr<Run> run;
            {
                std::unique_lock<std::mutex> lock(m);
                cv.wait(lock, [&] { return stop || (next < runs && held.size() < limit); });
                if (stop) return;
                run = std::make_shared<Run>();
                run->index = next++;
                run->begin = run_begin(run->index);
                run->end = run_end(run->index);
                held.push_back(run);
            }
            if (in) decode_run(in.get(), bytes, out, *run);
            {
                std::lock_guard<std::mutex> lock(m);
                run->done = true;
            }
            cv.notify_all();
        }
    }
};

ParallelDecoder::ParallelDecoder(const ParallelSetup &setup) : s_(std::make_unique<State>()) {
    State &s = *s_;
    s.setup = setup;
    const unsigned threads = std::max(1u, setup.threads);
    const uint64_t span = setup.fileSize > setup.from ? setup.fileSize - setup.from : 0;
    s.runBytes = setup.runBytes ? setup.runBytes : std::clamp<uint64_t>(span / (4 * threads), kMinRunBytes, kMaxRunBytes);
    s.runs = std::max<uint64_t>(1, (span + s.runBytes - 1) / s.runBytes);
    s.margin = setup.header.maxFrameSize ? uint64_t{setup.header.maxFrameSize} + 64 : kUnknownFrameMargin;
    s.limit = threads + 1;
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
                                  uint8_t *pcm, uint32_t capacity) {
    State &s = *s_;
    if (offset >= s.setup.from) {
        const uint64_t k = std::min((offset - s.setup.from) / s.runBytes, s.runs - 1);
        std::unique_lock<std::mutex> lock(s.m);
        // Runs before k - 1 are behind the loop for good: letting them go
        // makes room for the runs it waits for.
        auto release = [&] {
            bool freed = false;
            while (!s.held.empty() && s.held.front()->index + 1 < k && s.held.front()->done) {
                s.held.pop_front();
                freed = true;
            }
            if (freed) s.cv.notify_all();
        };
        // The call at `offset` is in run k, or in run k - 1 past its end.
        for (uint64_t want : {k == 0 ? k : k - 1, k}) {
            std::shared_ptr<Run> run;
            s.cv.wait(lock, [&] {
                release();
                for (const auto &r : s.held)
                    if (r->index == want) {
                        run = r;
                        return r->done;
                    }
                // Not held: released already, or not yet handed out.
                run = nullptr;
                return want < s.next || s.stop;
            });
            if (!run) continue;
            const auto it = std::lower_bound(run->entries.begin(), run->entries.end(), offset,
                                             [](const Entry &e, uint64_t o) { return e.start < o; });
            if (it == run->entries.end() || it->start != offset || it->call.consumed > size) continue;
            FrameCall c = it->call;
            if (c.result == 0) c.pcm = run->pcm.data() + it->pcmOffset;
            ++s.served;
            return c;  // the run stays held until the loop is two runs on
        }
    }
    ++s.here;
    return decode_call(decoder, input, size, pcm, capacity, nullptr);
}

uint64_t ParallelDecoder::callsServed() const { return s_->served; }
uint64_t ParallelDecoder::callsDecodedHere() const { return s_->here; }

unsigned default_jobs(uint64_t fileSize) {
    if (fileSize <= kParallelAbove) return 1;
    const unsigned n = std::thread::hardware_concurrency();
    return n == 0 ? 1 : n;
}

}  // namespace flacdec_cli
