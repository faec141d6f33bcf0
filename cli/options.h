// SPDX-License-Identifier: BSD-3-Clause
// The command line: what to do with which inputs, where the audio goes.
#pragma once

#include <string>
#include <vector>

#include "seek_range.h"

namespace flacdec_cli {

struct Options {
    std::vector<std::string> inputs;  // "-": standard input
    std::string output;               // -o; empty: derived from each input; "-": standard output
    std::string outputDir;            // --output-dir: derived outputs go there
    bool test = false;                // -t: decode and verify, write nothing
    bool info = false;                // --info: print the stream's properties
    bool json = false;                // --json: --info as one JSON object per input
    bool raw = false;                 // --raw: headerless PCM
    bool force = false;               // -f: overwrite an existing output
    bool keepPartial = false;         // --keep-partial
    bool quiet = false;               // -q
    bool verbose = false;             // -v
    bool help = false, version = false;
    bool manual = false;              // --manual: print the manual's text
    bool decode = false;              // -d: decode (the default), as flac spells it
    bool toStdout = false;            // -c: the audio to standard output, as flac spells -o -
    unsigned jobs = 0;                // -j: threads; 0: the default for each file's size
    SamplePosition skip, until;       // --skip, --until
    unsigned link = 0;                // --link: that link of a chained Ogg stream alone (1: the first); 0: all
};

struct ParseResult {
    bool ok = false;
    std::string message;  // why the command line was refused
    Options options;
};

ParseResult parse_options(int argc, char **argv);

// The text of --help.
std::string usage_text();

}  // namespace flacdec_cli
