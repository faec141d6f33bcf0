// SPDX-License-Identifier: BSD-3-Clause
// Decoding one file on several threads. The file's frames are cut into runs
// of bytes, each starting at the first frame the frame probe finds in it;
// worker threads decode whole runs ahead, each on its own decoder instance
// given the stream's information through the setters. A run also ends once
// its decoded samples reach a cap, and the rest of its bytes become a run of
// their own: what is held is bounded by samples, not by input bytes, however
// much a byte of the stream expands.
//
// The decode loop stays the one that decides everything (damage,
// concealment, output): it asks for every call at the byte offset it has
// reached and takes a worker's outcome for a call made at that same offset
// only when that call cannot have decided otherwise than the loop's own
// would: a frame delivered whole with room to spare before the end of both
// the worker's bytes and the loop's window, or a call that saw exactly the
// loop's bytes; and a frame only where it continues the loop's timeline (a
// worker's decoder lacks the history, the frames before its run, that
// places a frame the header alone does not: a short last frame under a
// misstated block size, a frame after damage). Everything else (a frame the end of a worker's bytes cut or
// made look damaged, a refusal, a gap without sync) the loop decodes itself.
// Its output is therefore the single-threaded one, byte for byte.
#pragma once

#include <cstdint>
#include <memory>

#include "frame_calls.h"
#include "stream_header.h"

namespace flacdec_cli {

struct ParallelSetup {
    const uint8_t *data = nullptr;  // the whole file when it is mapped, else null
    int fd = -1;                    // else a regular file, read with pread
    uint64_t fileSize = 0;
    // A pipe: the loop hands its window over before every call (feed), and
    // runs are copied out of it as far as it reaches.
    bool stream = false;
    StreamHeader header;            // the stream's information, for the workers' setters
    uint64_t from = 0;              // the first frame's offset (or where a range starts)
    unsigned threads = 2;
    uint64_t runBytes = 0;          // the largest run's input bytes; 0: the default
    size_t runSamplesBytes = 0;     // the decoded bytes that end a run; 0: the default
};

class ParallelDecoder final : public FrameCalls {
public:
    explicit ParallelDecoder(const ParallelSetup &setup);
    ~ParallelDecoder() override;
    ParallelDecoder(const ParallelDecoder &) = delete;
    ParallelDecoder &operator=(const ParallelDecoder &) = delete;

    FrameCall decode(FLACDecInstance *decoder, uint64_t offset, const uint8_t *input, uint32_t size, uint8_t *pcm,
                     uint32_t capacity, uint64_t timeline) override;

    // A pipe's window: `size` bytes at `offset`; `atEnd`: the input ends
    // after them. Never waits.
    void feed(uint64_t offset, const uint8_t *data, size_t size, bool atEnd);
    // How far a pipe's window should reach for the runs to be fed.
    size_t readAhead() const;

    uint64_t callsServed() const;   // taken from the workers
    uint64_t callsDecodedHere() const;

    struct State;

private:
    std::unique_ptr<State> s_;
};

// The -j default: the usable CPUs, but one thread for files so short that
// starting threads would cost more than it saves.
unsigned default_jobs(uint64_t fileSize);

}  // namespace flacdec_cli
