// SPDX-License-Identifier: BSD-3-Clause
// With -j, what follows the decode loop runs on threads of its own: the MD5
// signature on one, the output file on another, each taking the loop's
// chunks of samples in order from a short queue. The loop then only decides
// and hands on, and the signature, which cannot be split, overlaps the rest.
// A chunk goes to both stages as it is (no copy) and its buffer comes back
// for reuse once both are done with it.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "md5_signature.h"
#include "sample_sink.h"

namespace flacdec_cli {

struct PcmChunk {
    uint8_t *data = nullptr;  // in the tool's layout (pcm_format.h)
    // What data points into when it is not a buffer of the stages' own (a
    // worker's decoded samples, handed on without a copy).
    std::shared_ptr<const uint8_t> owner;
    size_t bytes = 0;
    uint64_t frames = 0;      // per channel
    bool silence = false;     // frames of silence, no data
};

// One thread that works through chunks in order.
class ChunkStage {
public:
    using Chunk = std::shared_ptr<const PcmChunk>;
    // Holds at most `depth` bytes of chunks waiting (and one chunk at least).
    explicit ChunkStage(std::function<bool(const PcmChunk &)> work, size_t depth = size_t{4} << 20);
    ~ChunkStage();
    ChunkStage(const ChunkStage &) = delete;
    ChunkStage &operator=(const ChunkStage &) = delete;
    bool push(Chunk c);  // false once the work has failed
    bool finish();       // waits for the queue to drain; false if the work failed

private:
    void run();
    bool failedNow();
    std::function<bool(const PcmChunk &)> work_;
    size_t depth_;
    std::mutex m_;
    std::condition_variable cv_;
    std::deque<Chunk> queue_;
    size_t queued_ = 0;  // bytes in queue_
    bool closed_ = false, failed_ = false;
    std::thread thread_;
};

// The MD5 signature and the sink, each on its own stage.
class OutputStages {
public:
    // Chunks of `capacity` bytes each.
    OutputStages(SampleSink *sink, unsigned bitsPerSample, unsigned channels, size_t capacity);
    ~OutputStages();
    // A buffer of `capacity` bytes for the next chunk, owned by the stages.
    std::shared_ptr<PcmChunk> acquire();
    bool push(std::shared_ptr<PcmChunk> c);  // false once the sink failed
    bool silence(uint64_t frames);
    // Drains both; false when the sink failed. Then the signature.
    bool finish(uint8_t md5[16]);

private:
    struct Pool;
    Md5Signature md5_;
    unsigned channels_;
    std::shared_ptr<Pool> pool_;
    std::unique_ptr<ChunkStage> md5Stage_, sinkStage_;
};

}  // namespace flacdec_cli
