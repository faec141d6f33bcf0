// SPDX-License-Identifier: BSD-3-Clause
// Where each input's audio goes, and the command lines whose outputs would
// clash: two inputs written to one file (side by side, a race that leaves
// either), or one input's output replacing another input.
#pragma once

#include <string>

#include "audio_writer.h"
#include "options.h"

namespace flacdec_cli {

// The output a writing run gives `input`: -o's name, "-" for standard
// output, else the input's name with .flac replaced by the container's
// extension (in --output-dir's folder when given).
std::string output_for(const Options &o, const std::string &input);

// The container the output `name` is written in: the one its extension
// names (container_for), or WAV for an existing device or FIFO whose name
// has none (/dev/null, /dev/stdout), where flac writes WAV too. False when
// neither tells.
bool output_container(const std::string &name, bool raw, Container &c);

// Why the writing run of `o` cannot go ahead: the outputs of two inputs are
// one file, or one input's output is another input (by name, through the
// folders' real paths, or as the same file under another name). Empty when
// every output is a file of its own. An input's output that is that input
// itself is refused where that input is opened.
std::string output_clash(const Options &o);

}  // namespace flacdec_cli
