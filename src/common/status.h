// SPDX-License-Identifier: BSD-3-Clause
// The one status every internal stage returns. A stage never touches the
// host's error word: the exported functions (the C-facing shells) turn the
// status they get into their documented result and error word, each by its
// own convention.
#pragma once

#include <cstdint>

#include "flacdec.h"

namespace flacdec {

// ok; cut: the input ended before the stage could reach its verdict, so a
// host with more input starting at the same byte can try again; otherwise the
// error code that the shells report. Marked nodiscard so that no stage's
// verdict is dropped on the way up.
enum class [[nodiscard]] Status : uint32_t {
    ok = FLACDEC_SUCCESS,
    output_too_small = FLACDEC_ERR_BUFFER,
    streaminfo_sample_rate = FLACDEC_ERR_STREAMINFO_SAMPLE_RATE,
    streaminfo_block_size = FLACDEC_ERR_STREAMINFO_BLOCK_SIZE,
    streaminfo_bits_per_sample = FLACDEC_ERR_STREAMINFO_BITS_PER_SAMPLE,
    corrupt_frame = FLACDEC_ERR_CORRUPT_FRAME,
    invalid_header = FLACDEC_ERR_INVALID_HEADER,
    end_of_data = FLACDEC_ERR_END_OF_DATA,
    no_stream_marker = FLACDEC_ERR_NO_STREAM_MARKER,
    no_streaminfo = FLACDEC_ERR_NO_STREAMINFO,
    lpc_precision = FLACDEC_ERR_LPC_PRECISION,
    residual_coding = FLACDEC_ERR_RESIDUAL_CODING,
    instance_too_small = FLACDEC_ERR_INSTANCE_TOO_SMALL,
    // Not an error code: no value the error word takes.
    cut = 0xFFFFFFFFu,
};

// The error word's value for a status. A cut is reported as
// FLACDEC_ERR_BUFFER, the code for input that ended inside what was read.
constexpr uint32_t error_code(Status s) {
    return s == Status::cut ? FLACDEC_ERR_BUFFER : static_cast<uint32_t>(s);
}

// For the shells whose error word is written only on failure: stores the
// code when the stage failed, and says whether it did.
inline bool note_failure(Status s, uint32_t *error) {
    if (s == Status::ok) return false;
    *error = error_code(s);
    return true;
}

// The usual shell result: 0, or 1 with the code in the host's error word.
inline uint32_t report_stage(Status s, uint32_t *error) { return note_failure(s, error) ? 1 : 0; }

}  // namespace flacdec
