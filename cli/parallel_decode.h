// SPDX-License-Identifier: BSD-3-Clause
// Decoding one file on several threads. The file's frames are cut into runs
// (64 KiB to 1 MiB: four per thread or more), each starting at the first
// frame the frame probe finds in it; worker threads decode whole runs ahead, each on its own decoder
// instance given the stream's information through the setters. The decode
// loop stays the one that decides everything (damage, concealment, output):
// it asks for every call at the byte offset it has reached and gets the
// worker's outcome for a call made at that same offset, or makes the call
// itself where no worker did (around damage and run boundaries that a
// damaged frame hides). Its output is therefore the single-threaded one, byte
// for byte. Memory stays bounded: at most threads + 1 runs are held.
#pragma once

#include <cstdint>
#include <memory>

#include "frame_calls.h"
#include "stream_header.h"

namespace flacdec_cli {

struct ParallelSetup {
    int fd = -1;               // a regular file, read with pread
    uint64_t fileSize = 0;
    StreamHeader header;       // the stream's information, for the workers' setters
    uint64_t from = 0;         // the first frame's offset (or where a range starts)
    unsigned threads = 2;
    uint64_t runBytes = 0;     // 0: the default
};

class ParallelDecoder final : public FrameCalls {
public:
    explicit ParallelDecoder(const ParallelSetup &setup);
    ~ParallelDecoder() override;
    ParallelDecoder(const ParallelDecoder &) = delete;
    ParallelDecoder &operator=(const ParallelDecoder &) = delete;

    FrameCall decode(FLACDecInstance *decoder, uint64_t offset, const uint8_t *input, uint32_t size, uint8_t *pcm,
                     uint32_t capacity) override;

    uint64_t callsServed() const;   // taken from the workers
    uint64_t callsDecodedHere() const;

    struct State;

private:
    std::unique_ptr<State> s_;
};

// The -j default: the machine's cores for files above a few MB, else 1.
unsigned default_jobs(uint64_t fileSize);

}  // namespace flacdec_cli
