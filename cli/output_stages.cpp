// SPDX-License-Identifier: BSD-3-Clause
#include "output_stages.h"

namespace flacdec_cli {

// thread_ is the last member declared, so the queue, the lock and the flags exist before run()
// starts to use them.
ChunkStage::ChunkStage(std::function<bool(const PcmChunk &)> work, size_t depth)
    : work_(std::move(work)), depth_(depth), thread_([this] { run(); }) {}

ChunkStage::~ChunkStage() { finish(); }

void ChunkStage::run() {
    for (;;) {
        Chunk c;
        {
            std::unique_lock<std::mutex> lock(m_);
            cv_.wait(lock, [&] { return closed_ || !queue_.empty(); });
            // Closing alone does not end the thread: chunks queued before finish() are still
            // taken, and it returns once none are left.
            if (queue_.empty()) return;
            c = std::move(queue_.front());
            queue_.pop_front();
            queued_ -= c->bytes;
        }
        cv_.notify_all();
        // After a failure the remaining chunks are still taken but dropped unworked, so the queue
        // drains and their buffers are let go.
        const bool ok = failedNow() ? false : work_(*c);
        c.reset();  // the buffer goes back as soon as both stages are done
        if (!ok) {
            std::lock_guard<std::mutex> lock(m_);
            failed_ = true;
        }
    }
}

bool ChunkStage::failedNow() {
    std::lock_guard<std::mutex> lock(m_);
    return failed_;
}

bool ChunkStage::push(Chunk c) {
    std::unique_lock<std::mutex> lock(m_);
    // An empty queue admits a chunk of any size, or one larger than depth_ would wait forever.
    // With a depth of 4 MiB and 3 MiB queued, a 2 MiB chunk waits until 2 MiB or less is left.
    cv_.wait(lock, [&] { return failed_ || queue_.empty() || queued_ + c->bytes <= depth_; });
    if (failed_) return false;
    queued_ += c->bytes;
    queue_.push_back(std::move(c));
    lock.unlock();
    cv_.notify_all();
    return true;
}

bool ChunkStage::finish() {
    {
        std::lock_guard<std::mutex> lock(m_);
        closed_ = true;
    }
    cv_.notify_all();
    // The destructor calls this again after an explicit finish(); joinable() makes the second call
    // skip the join. With the thread ended, failed_ can be read without the lock.
    if (thread_.joinable()) thread_.join();
    return !failed_;
}

// Buffers that came back, for the next chunks: they stay mapped and paged in.
struct OutputStages::Pool {
    size_t capacity;
    std::mutex m;
    std::vector<std::unique_ptr<uint8_t[]>> free;
};

OutputStages::OutputStages(SampleSink *sink, unsigned bitsPerSample, unsigned channels, size_t capacity)
    : md5_(bitsPerSample), channels_(channels), pool_(std::make_shared<Pool>()) {
    pool_->capacity = capacity;
    md5Stage_ = std::make_unique<ChunkStage>([this](const PcmChunk &c) {
        if (c.silence) {
            // The signature counts samples over the channels, the sink counts frames: 1000 stereo
            // frames are 2000 samples here.
            md5_.addSilence(static_cast<size_t>(c.frames * channels_));
        } else {
            md5_.addPcm(c.data, static_cast<size_t>(c.frames * channels_));
        }
        return true;
    });
    if (sink)
        sinkStage_ = std::make_unique<ChunkStage>([sink](const PcmChunk &c) {
            return c.silence ? sink->silence(c.frames) : sink->samples(c.data, static_cast<size_t>(c.frames));
        });
}

OutputStages::~OutputStages() {
    // Joins both threads while md5_ and the pool, which their work and chunks use, still exist.
    md5Stage_.reset();
    sinkStage_.reset();
}

std::shared_ptr<PcmChunk> OutputStages::acquire() {
    std::unique_ptr<uint8_t[]> buffer;
    {
        std::lock_guard<std::mutex> lock(pool_->m);
        if (!pool_->free.empty()) {
            buffer = std::move(pool_->free.back());
            pool_->free.pop_back();
        }
    }
    // Not value-initialised: pages never written are never touched.
    if (!buffer) buffer.reset(new uint8_t[pool_->capacity]);
    uint8_t *data = buffer.release();
    // Weak, so a chunk that outlives the pool frees its buffer instead of returning it.
    std::weak_ptr<Pool> pool = pool_;
    auto *chunk = new PcmChunk;
    chunk->data = data;
    return std::shared_ptr<PcmChunk>(chunk, [pool](PcmChunk *c) {
        std::unique_ptr<uint8_t[]> b(c->data);
        delete c;
        if (auto p = pool.lock()) {
            std::lock_guard<std::mutex> lock(p->m);
            p->free.push_back(std::move(b));
        }
    });
}

bool OutputStages::push(std::shared_ptr<PcmChunk> c) {
    // Both stages share the one chunk, so its data must not change after this.
    const bool md5 = md5Stage_->push(c);
    return (!sinkStage_ || sinkStage_->push(std::move(c))) && md5;
}

bool OutputStages::silence(uint64_t frames) {
    auto c = std::make_shared<PcmChunk>();
    c->frames = frames;
    c->silence = true;
    return push(std::move(c));
}

bool OutputStages::finish(uint8_t md5[16]) {
    md5Stage_->finish();
    const bool sinkOk = !sinkStage_ || sinkStage_->finish();
    // Only now has the joined MD5 thread added its last chunk.
    md5_.digest(md5);
    return sinkOk;
}

}  // namespace flacdec_cli
