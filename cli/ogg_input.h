// SPDX-License-Identifier: BSD-3-Clause
// Ogg FLAC input: the packets of an Ogg FLAC file turned into the native
// FLAC stream they carry, which the rest of the command reads as it reads a
// .flac file (windows, seek table or bisection for ranges, threads).
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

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

// `head`, then the rest of the input at `fd`, in an unlinked temporary file
// at offset 0: an Ogg stream from a pipe is read twice, and ranges bisect it.
// -1 with `error` on failure.
int spool_input(int fd, const uint8_t *head, size_t n, const volatile int *interrupted, std::string &error);

// Where the bytes of a native stream came from: each frame's Ogg page (the
// one its packet starts on) as a byte offset in the Ogg input, so that
// messages name a place the user can find in the .oga file.
class InputOffsets {
public:
    void add(uint64_t native, uint64_t input);
    void end(uint64_t nativeSize, uint64_t inputSize) {
        nativeSize_ = nativeSize;
        inputSize_ = inputSize;
    }
    // The Ogg page that holds the native stream's byte `native`; the input's
    // length for the native stream's end.
    uint64_t input_of(uint64_t native) const;

private:
    std::vector<std::pair<uint64_t, uint64_t>> marks_;  // (native offset, input offset), ascending
    uint64_t nativeSize_ = 0, inputSize_ = 0;
};

// A chained link's place and format (from its STREAMINFO).
struct LinkFormat {
    uint64_t at = 0;  // byte offset of its first Ogg page in the input
    uint32_t sampleRate = 0;
    unsigned channels = 0, bitsPerSample = 0;
};

struct NativeStream {
    int fd = -1;          // an unlinked temporary file at offset 0; -1 on failure
    unsigned links = 0;   // chained logical streams joined into it
    // Chained links whose audio is not what their own STREAMINFO signature
    // says (each checked as it is read; links with damage are not judged).
    unsigned md5Mismatches = 0;
    // The links differ in sample rate, channels or width, so that they make
    // no single stream (fd -1): `error` names the first link that changes and
    // what, `formats` holds every link's.
    bool mixed = false;
    std::vector<LinkFormat> formats;
    InputOffsets offsets;
    std::string error;    // why there is none
};

// Reads the Ogg FLAC stream at `fd` from its start and writes the native
// stream: "fLaC", the metadata blocks of the header packets, then each audio
// packet (one frame). Chained streams of the same rate, channels and width
// are joined: their frames are renumbered as one variable-block-size
// timeline, STREAMINFO's total is the sum and its MD5 signature is left unset
// (it covers one link only; each link is checked against its own here).
// Other logical streams are passed over.
NativeStream ogg_to_native(int fd);

// Each FLAC link of the Ogg input at `fd` as a native stream of its own, in
// the input's order: its STREAMINFO (signature included), its other metadata
// blocks and its frames as they are. `each(index, stream)` may read the
// stream's fd until it returns; false stops the walk. A link whose header is
// unusable comes with fd -1 and `error`. False with `error` on a read failure.
bool for_each_link(int fd, const std::function<bool(unsigned, NativeStream &)> &each, std::string &error);

}  // namespace flacdec_cli
