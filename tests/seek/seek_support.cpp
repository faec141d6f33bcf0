// SPDX-License-Identifier: BSD-3-Clause
#include "seek/seek_support.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <set>

namespace flacdec_test {

// Supplies the seeking tests with reference data and tools to compare against. A reference comes
// from one decode of the whole stream, whose delivered frames are turned into a map of byte and
// sample ranges. The positioned decoder restarts at a chosen byte and cuts out the requested
// samples, while the counting reader and the read bound serve to measure a search's cost. Targets
// for such searches are drawn from the reference's frame map.
SeekReference make_reference(const std::string &name, std::vector<uint8_t> flac, std::string *why) {
    SeekReference ref;
    const auto facts = read_flac_facts(flac);
    if (!facts) {
        *why = name + ": no stream header";
        return ref;
    }
    HostLoopOptions options;
    options.keepSamples = true;
    ref.decode = run_host_loop(flac, options);
    if (!ref.decode.failures.empty() || ref.decode.crcMismatches != 0 || ref.decode.timelineBreaks != 0) {
        *why = name + ": the whole-file decode is not clean: " + ref.decode.summary();
        return ref;
    }
    // Frames are taken to lie back to back, so each starts where the one before ended. With the
    // first frame at byte 8000 and an end at 9500, the first span is 8000 to 9500 and the next
    // starts at 9500.
    size_t at = facts->firstFrame;
    for (const DeliveredFrame &f : ref.decode.frames) {
        ref.frames.push_back({at, f.end, f.firstSample, f.samples});
        ref.largestFrame = std::max(ref.largestFrame, static_cast<uint32_t>(f.end - at));
        at = f.end;
    }
    ref.facts = *facts;
    ref.flac = std::move(flac);
    // Set last: the early returns above leave the name empty, and that is how a caller recognises
    // failure.
    ref.name = name;
    return ref;
}

// Holds a reference to the stream, not a copy, so the caller's vector must outlive this object.
PositionedDecoder::PositionedDecoder(const std::vector<uint8_t> &flac)
    : flac_(flac), inst_(make_instance()), out_(kRoomForAnyFrame) {
    uint32_t err = 0, used = 0, samples = 0, outSize = static_cast<uint32_t>(out_.size());
    FLACDec_Create(inst_.get(), &err);
    FLACDec_Init(inst_.get(), &err);
    // The first call reads the stream header, as a host's first call does.
    FLACDec_DecodeFrame(inst_.get(), flac_.data(), static_cast<uint32_t>(flac_.size()), &used, out_.data(), &outSize,
                        &samples, &err, nullptr);
}

std::vector<int32_t> PositionedDecoder::samples_from(size_t offset, uint64_t target, uint64_t count,
                                                     std::string *why, bool viaInit) {
    std::vector<int32_t> got, frame;
    uint32_t err = 0;
    if (viaInit) {
        FLACDec_Init(inst_.get(), &err);
    } else if (FLACDec_Reposition(inst_.get(), &err) != 0) {
        *why = "FLACDec_Reposition failed with error " + std::to_string(err);
        return got;
    }
    size_t pos = offset;
    bool first = true;
    uint64_t have = 0;
    while (pos < flac_.size() && have < count) {
        uint32_t used = 0, samples = 0, outSize = static_cast<uint32_t>(out_.size());
        const uint32_t r = FLACDec_DecodeFrame(inst_.get(), flac_.data() + pos, static_cast<uint32_t>(flac_.size() - pos),
                                               &used, out_.data(), &outSize, &samples, &err, nullptr);
        if (r != 0) {
            // An error that consumed bytes is stepped over and decoding goes on. One that consumed
            // none would repeat forever at the same position, so it ends the loop.
            if (r == 1 && used != 0) {
                pos += used;
                continue;
            }
            break;
        }
        pos += used;
        uint64_t start = 0;
        FLACDec_GetFrameFirstSample(inst_.get(), &start);
        if (first && start > target) {
            *why = "the first frame decoded starts at sample " + std::to_string(start) + ", after the target";
            return got;
        }
        first = false;
        if (start + samples <= target) continue;
        const uint32_t ch = FLACDec_GetNumChannels(inst_.get()), bits = FLACDec_GetSampleSize(inst_.get());
        interleave_output(out_.data(), samples, ch, bits, bits <= 16 ? 2 : 4, frame);
        // For target 5000 and a frame of 4096 samples starting at 4096, skip is 904 and at most
        // 3192 samples are taken. Later frames start past the target and skip nothing.
        const uint64_t skip = target > start ? target - start : 0;
        const uint64_t take = std::min<uint64_t>(samples - skip, count - have);
        got.insert(got.end(), frame.begin() + static_cast<std::ptrdiff_t>(skip * ch),
                   frame.begin() + static_cast<std::ptrdiff_t>((skip + take) * ch));
        have += take;
    }
    return got;
}

uint32_t CountingReader::read(void *host, uint64_t offset, uint8_t *buffer, uint32_t size) {
    auto *self = static_cast<CountingReader *>(host);
    ++self->reads;
    const std::vector<uint8_t> &f = *self->file;
    // Must come before the subtraction below, which would wrap for an offset past the end. Such a
    // call still counts as a read.
    if (offset >= f.size()) return 0;
    const size_t n = std::min<size_t>(size, f.size() - offset);
    std::memcpy(buffer, f.data() + offset, n);
    return static_cast<uint32_t>(n);
}

// For a span of 1000000 and a window of 65536 the ratio is about 30.5, which needs 5 halvings, so
// the bound is 7. A ratio of 1 or less gives 2.
uint32_t bisect_read_bound(uint64_t span, uint32_t windowSize) {
    const double ratio = 2.0 * static_cast<double>(span) / windowSize;
    const uint32_t steps = ratio <= 1.0 ? 0 : static_cast<uint32_t>(std::ceil(std::log2(ratio)));
    return steps + 2;
}

// Needs a stream with at least one sample, since total - 1 would wrap. The count is a level to
// fill up to, not a cap: the fixed targets go in even if they exceed it. The set removes
// duplicates and returns the targets in ascending order.
std::vector<uint64_t> seek_targets(const SeekReference &ref, size_t count, uint32_t seed) {
    const uint64_t total = ref.totalSamples();
    std::set<uint64_t> t = {0, total - 1};
    const size_t n = ref.frames.size();
    for (size_t k : {size_t{1}, n / 2, n - 1}) {
        // Frame 0 is left out because s - 1 would wrap at sample 0; the second test covers streams
        // of one frame, where index 1 does not exist.
        if (k == 0 || k >= n) continue;
        const uint64_t s = ref.frames[k].firstSample;
        for (uint64_t v : {s - 1, s, s + 1})
            if (v < total) t.insert(v);
    }
    std::mt19937 rng(seed);
    while (t.size() < count && t.size() < total) t.insert(std::uniform_int_distribution<uint64_t>(0, total - 1)(rng));
    return {t.begin(), t.end()};
}

}  // namespace flacdec_test
