// SPDX-License-Identifier: BSD-3-Clause
// Ogg FLAC input: the packets of an Ogg FLAC file turned into the native
// FLAC stream they carry, which the rest of the command reads as it reads a
// .flac file (windows, seek table or bisection for ranges, threads).
#pragma once

#include <cstdint>
#include <string>

namespace flacdec_cli {

// True when the seekable input at `fd` starts with an Ogg page; the input is
// left at its start. Pipes are not looked at (false).
bool is_ogg_input(int fd);

struct NativeStream {
    int fd = -1;          // an unlinked temporary file at offset 0; -1 on failure
    unsigned links = 0;   // chained logical streams joined into it
    // Chained links whose audio is not what their own STREAMINFO signature
    // says (each checked as it is read; links with damage are not judged).
    unsigned md5Mismatches = 0;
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

}  // namespace flacdec_cli
