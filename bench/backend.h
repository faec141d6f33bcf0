// SPDX-License-Identifier: BSD-3-Clause
// One decoder under test. Each decodes a whole stream into interleaved PCM,
// block by block, in one of the two host patterns.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "stream.h"

namespace bench {

enum class Pattern {
    Frame,   // every call gets exactly one frame's bytes
    Window,  // every call gets up to one window of the rest, advanced by what it consumed
};

inline const char *to_string(Pattern p) { return p == Pattern::Frame ? "frame" : "window"; }

class Backend {
public:
    virtual ~Backend() = default;
    virtual const char *name() const = 0;
    // Readies the decoder for one stream; whatever is allocated or split here
    // is not timed.
    virtual bool prepare(const Stream &stream, size_t window, std::string &why) = 0;
    virtual Layout layout() const = 0;
    // Decodes the whole prepared stream once; the timed part.
    virtual bool decode(Pattern pattern, Sink &sink, std::string &why) = 0;
    // Run only when named in --backends, not by default.
    virtual bool opt_in() const { return false; }
};

// The backends built into this program, flacdec's first; the others are
// named in `skipped` with the reason when their library was not found.
std::vector<std::unique_ptr<Backend>> make_backends(std::vector<std::string> &skipped);

std::unique_ptr<Backend> make_flacdec_backend();
// flacdec with FLACDEC_LAYOUT_INTERLEAVED: the decoder interleaves, the host
// loop does not.
std::unique_ptr<Backend> make_flacdec_interleaved_backend();
std::unique_ptr<Backend> make_libflac_backend();
std::unique_ptr<Backend> make_ffmpeg_backend();
std::unique_ptr<Backend> make_drflac_backend();
std::unique_ptr<Backend> make_drflac_sse41_backend();

}  // namespace bench
