// SPDX-License-Identifier: BSD-3-Clause
#include "output_stages.h"

namespace flacdec_cli {

ChunkStage::ChunkStage(std::function<bool(const SampleChunk &)> work, size_t depth)
    : work_(std::move(work)), depth_(depth), thread_([this] { run(); }) {}

ChunkStage::~ChunkStage() { finish(); }

void ChunkStage::run() {
    for (;;) {
        Chunk c;
        {
            std::unique_lock<std::mutex> lock(m_);
            cv_.wait(lock, [&] { return closed_ || !queue_.empty(); });
            if (queue_.empty()) return;
            c = std::move(queue_.front());
            queue_.pop_front();
        }
        cv_.notify_all();
        const bool ok = failedNow() ? false : work_(*c);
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
    cv_.wait(lock, [&] { return failed_ || queue_.size() < depth_; });
    if (failed_) return false;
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
    if (thread_.joinable()) thread_.join();
    return !failed_;
}

OutputStages::OutputStages(SampleSink *sink, unsigned bitsPerSample, unsigned channels)
    : md5_(bitsPerSample), channels_(channels) {
    md5Stage_ = std::make_unique<ChunkStage>([this](const SampleChunk &c) {
        if (c.silence) {
            md5_.addSilence(static_cast<size_t>(c.frames * channels_));
        } else {
            md5_.add(c.samples.data(), c.samples.size());
        }
        return true;
    });
    if (sink)
        sinkStage_ = std::make_unique<ChunkStage>([sink](const SampleChunk &c) {
            return c.silence ? sink->silence(c.frames) : sink->samples(c.samples.data(), static_cast<size_t>(c.frames));
        });
}

bool OutputStages::push(ChunkStage::Chunk c) {
    const bool md5 = md5Stage_->push(c);
    return (!sinkStage_ || sinkStage_->push(std::move(c))) && md5;
}

bool OutputStages::samples(const int32_t *interleaved, uint64_t frames) {
    auto c = std::make_shared<SampleChunk>();
    c->samples.assign(interleaved, interleaved + frames * channels_);
    c->frames = frames;
    return push(std::move(c));
}

bool OutputStages::silence(uint64_t frames) {
    auto c = std::make_shared<SampleChunk>();
    c->frames = frames;
    c->silence = true;
    return push(std::move(c));
}

bool OutputStages::finish(uint8_t md5[16]) {
    md5Stage_->finish();
    const bool sinkOk = !sinkStage_ || sinkStage_->finish();
    md5_.digest(md5);
    return sinkOk;
}

}  // namespace flacdec_cli
