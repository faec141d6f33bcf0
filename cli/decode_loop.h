// SPDX-License-Identifier: BSD-3-Clause
// Decodes one stream the way a media host drives the library: windows of
// input advanced by the consumed count, a first window grown until it holds
// the metadata. Damaged frames are concealed: the timeline, from each frame's
// first sample number, gets silence where frames were lost, so the output
// has the stream's length and later audio stays in place.
#pragma once

#include <cstdint>
#include <string>

#include "flacdec.h"
#include "input_window.h"
#include "sample_sink.h"
#include "seek_range.h"
#include "stream_header.h"

namespace flacdec_cli {

// Told about damage as it is found, and about progress.
class DecodeObserver {
public:
    virtual ~DecodeObserver() = default;
    // A run of damage from `byteOffset` on, counted as `frames` damaged
    // frames; `reason`: why its first call failed.
    virtual void damagedFrames(uint64_t byteOffset, uint32_t frames, const std::string &reason) = 0;
    virtual void concealed(uint64_t firstSample, uint64_t samples) = 0;
    // A frame whose first sample lies before the `written` samples already
    // out was skipped (it is counted as damage too); told for the first of
    // consecutive such frames only.
    virtual void outOfPlace(uint64_t /*byteOffset*/, uint64_t /*firstSample*/, uint64_t /*written*/) {}
    virtual void progress(uint64_t samplesDone, uint64_t bytesDone) = 0;
    // --skip/--until understood as the samples [first, end) (end 0: to the stream's end).
    virtual void range(uint64_t /*first*/, uint64_t /*end*/, uint32_t /*sampleRate*/) {}
};

enum class DecodeStatus {
    Ok,           // every frame decoded
    Damaged,      // damaged frames concealed with silence
    Truncated,    // the input ends before the stream does
    NotFlac,      // no stream marker, or the metadata is unusable
    ReadError,    // the input could not be read
    OutputError,  // the sink refused the samples
    Interrupted,
    BadRange,     // --skip/--until name no samples of this stream
};

struct DecodeReport {
    DecodeStatus status = DecodeStatus::Ok;
    std::string message;          // for NotFlac, ReadError, OutputError
    StreamHeader header;          // valid once the metadata was read
    bool headerRead = false;
    FLACDecMetaData tags{};       // the six tags the decoder captured
    uint64_t samplesOut = 0;      // per channel, silence included (of the range, with one)
    bool ranged = false;          // --skip/--until: only part of the stream was decoded
    uint64_t rangeFirst = 0;      // its first sample
    bool seekedViaTable = false;  // its start found through the seek table (else bisection)
    uint64_t callsAhead = 0;      // decode calls served by the -j threads
    uint64_t silenceSamples = 0;  // per channel
    uint32_t damagedFrames = 0;
    uint64_t firstDamageOffset = 0;
    // The metadata chain was damaged (an impossible block, or one that runs
    // past the input's end with frames after it): the blocks up to this
    // offset were read, and the frames after the damage decoded.
    bool metadataDamaged = false;
    uint64_t metadataDamageOffset = 0;
    uint64_t bytesRead = 0;       // the input's length, once read to its end
    uint64_t truncatedAt = 0;     // for Truncated: where the input ends
    // Bytes after the frame that completed the stream's stated length: not
    // decoded. trailingBytes counts them on a file; on a pipe, only that
    // there are some is known (trailingUnread: the rest was never read).
    bool trailing = false, trailingUnread = false;
    uint64_t trailingBytes = 0;
    uint8_t md5[16] = {};         // of the samples delivered (silence included)
};

struct DecodeControl {
    bool headerOnly = false;  // stop once the metadata and tags are known
    const volatile int *interrupted = nullptr;
    // Threads decoding frames ahead of the loop (-j).
    unsigned jobs = 1;
    uint64_t inputSize = 0;   // of a regular file, else 0
    SamplePosition skip, until;
};

// Runs the decoder over the input. `sink` may be null (testing only).
DecodeReport decode_stream(InputWindow &input, SampleSink *sink, DecodeObserver &observer,
                           const DecodeControl &control);

}  // namespace flacdec_cli
