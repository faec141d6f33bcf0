// SPDX-License-Identifier: BSD-3-Clause
// Ogg FLAC input: the pages of an Ogg file or pipe read as they come (libogg),
// each packet handed to the decoder as a packet host hands it (the link's
// first header packet as codec data, then one FLACDec_DecodeFrame per audio
// packet), and the samples placed on the timeline that the frames' first
// sample numbers and the pages' sequence numbers give. Each link's decoder is
// sized from the STREAMINFO of its header packet (stream_decoder.h).
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "decode_loop.h"

namespace flacdec_cli {

// True when the seekable input at `fd` starts with an Ogg page; the input is
// left at its start. Pipes are not looked at (false): see read_head.
bool is_ogg_input(int fd);

// True when the first bytes of an input are those of an Ogg page.
bool is_ogg_head(const uint8_t *head, size_t n);

// Reads the first `n` bytes of an input that cannot seek (fewer only where it
// ends), so that its kind can be told; they are the caller's to pass on.
// -1 with `error` on a read failure or an interrupt.
ssize_t read_head(int fd, uint8_t *out, size_t n, const volatile int *interrupted, std::string &error);

// A chained link's place and format (from its STREAMINFO).
struct LinkFormat {
    uint64_t at = 0;  // byte offset of its first Ogg page in the input
    uint32_t sampleRate = 0;
    unsigned channels = 0, bitsPerSample = 0;
};

struct OggRequest {
    int fd = -1;
    const uint8_t *head = nullptr;  // bytes already read from the input, which come first
    size_t headBytes = 0;
    unsigned link = 0;  // 0: every link on one timeline; N: link N alone, as a stream of its own
    bool writes = false;  // the samples make one output: links of different formats are refused
    // The joined timeline's length when it is known before the decode (from
    // a walk of a file's headers); 0: the first link's STREAMINFO says it.
    uint64_t knownTotal = 0;
    DecodeControl control;  // headerOnly walks every page but decodes no audio
};

struct OggOutcome {
    DecodeReport report;  // of the one timeline (or of the link asked for); offsets are the input's
    // Each link's own: its STREAMINFO, samples, damage and signature, as if it
    // were read alone (with the request's link, only that link's is decoded).
    // (None when the request writes every link to one output: a chain may never end.)
    std::vector<DecodeReport> links;
    std::vector<LinkFormat> formats;  // the first link's and, when one output takes every link, the last two
    unsigned linkCount = 0;
    // Links whose audio is not what their own signature says (links with
    // damage or cut short are not judged).
    unsigned md5Mismatches = 0;
    // The links differ in sample rate, channels or width: `mixedError` names
    // the first link that changes and what.
    bool mixed = false;
    std::string mixedError;
};

// Reads the Ogg FLAC input of the request from its current position to its
// end (or the range's end), writing the samples to `sink` (may be null).
// Other logical streams, also those grouped beside the first, are passed over.
OggOutcome read_ogg(const OggRequest &request, SampleSink *sink, DecodeObserver &observer);

}  // namespace flacdec_cli
