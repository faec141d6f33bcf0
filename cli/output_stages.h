// SPDX-License-Identifier: BSD-3-Clause
// With -j, what follows the decode loop runs on threads of its own: the MD5
// signature on one, the output file on another, each taking the loop's
// samples in order from a short queue. The loop then only decides and
// hands on, and the signature, which cannot be split, overlaps the rest.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "decode_loop.h"
#include "md5_signature.h"

namespace flacdec_cli {

struct SampleChunk {
    std::vector<int32_t> samples;  // interleaved
    uint64_t frames = 0;           // per channel
    bool silence = false;          // frames of silence, no samples
};

// One thread that works through chunks in order.
class ChunkStage {
public:
    using Chunk = std::shared_ptr<const SampleChunk>;
    explicit ChunkStage(std::function<bool(const SampleChunk &)> work, size_t depth = 64);
    ~ChunkStage();
    ChunkStage(const ChunkStage &) = delete;
    ChunkStage &operator=(const ChunkStage &) = delete;
    bool push(Chunk c);  // false once the work has failed
    bool finish();       // waits for the queue to drain; false if the work failed

private:
    void run();
    bool failedNow();
    std::function<bool(const SampleChunk &)> work_;
    size_t depth_;
    std::mutex m_;
    std::condition_variable cv_;
    std::deque<Chunk> queue_;
    bool closed_ = false, failed_ = false;
    std::thread thread_;
};

// The MD5 signature and the sink, each on its own stage.
class OutputStages {
public:
    OutputStages(SampleSink *sink, unsigned bitsPerSample, unsigned channels);
    bool samples(const int32_t *interleaved, uint64_t frames);
    bool silence(uint64_t frames);
    // Drains both; false when the sink failed. Then the signature.
    bool finish(uint8_t md5[16]);

private:
    bool push(ChunkStage::Chunk c);
    Md5Signature md5_;
    unsigned channels_;
    std::unique_ptr<ChunkStage> md5Stage_, sinkStage_;
};

}  // namespace flacdec_cli
