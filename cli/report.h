// SPDX-License-Identifier: BSD-3-Clause
// What the tool prints about a stream: the --info text, the --json object
// and the one-line verdicts of --test.
#pragma once

#include <cstdint>
#include <string>

#include "decode_loop.h"

namespace flacdec_cli {

struct Verdict {
    int exitCode = 0;
    std::string status;  // "ok", "md5_mismatch", "damaged", "truncated", "not_flac", "unreadable", ...
    std::string text;    // "ok", "MD5 mismatch", "3 damaged frames, first at byte 200041", ...
};

// The verdict on a decode; `checkMd5`: compare with STREAMINFO's signature.
Verdict verdict_of(const DecodeReport &report, bool checkMd5);

std::string info_text(const std::string &name, const DecodeReport &report);

// A link's place in a chained Ogg stream that is taken link by link (its
// links differ in format).
struct LinkPlace {
    size_t number = 0;    // from 1
    size_t count = 0;     // of links in the stream
    uint64_t offset = 0;  // of the link's first Ogg page in the input
};

// One JSON object on one line. `verdict` null: --info alone; `link` null:
// the stream is the input's.
std::string info_json(const std::string &name, const DecodeReport *report, const Verdict *verdict,
                      const LinkPlace *link = nullptr);

// The object of an input refused before it gave a stream to report on: its
// name, the message and the exit status.
std::string error_json(const std::string &name, const std::string &message, int exitCode);

// "1 frame", "2 frames": a count with its noun in the number the count
// takes ("sample"/"samples" and so on).
std::string counted(uint64_t n, const char *one, const char *many);

// A JSON string literal; bytes that are not UTF-8 become U+FFFD.
std::string json_string(const std::string &bytes);

// Text from a file (tags, names) made safe for a terminal: control
// characters (C0, DEL, C1) and bytes that are not UTF-8 become \t, \n, \r
// or \xHH, so that no escape sequence reaches the terminal.
std::string printable(const std::string &bytes);

}  // namespace flacdec_cli
