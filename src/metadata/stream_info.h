// SPDX-License-Identifier: BSD-3-Clause
// STREAMINFO from the 34 bytes of its record: the one place that knows where
// its fields lie and which values the decoder takes. The walk over the bit
// reader, a container's codec data, the walks over a host's bytes and the
// command all read it here.
#pragma once

#include <cstdint>

#include "common/status.h"
#include "flacdec.h"

namespace flacdec {

// Every field of the record at `record` (kStreamInfoBytes bytes), as stored,
// with nothing checked; the record's leading word is left alone. For a
// caller that reports what a stream says, sound or not.
void decode_stream_info(const uint8_t *record, FLACDecStreamInfo &si);

// The record into `si`, checked: ok, or the status that names the first
// field, in stream order, whose value the decoder does not take. Each field
// is stored before it is checked, so a refused record leaves the fields up to
// the one refused and those after it as they were.
Status read_stream_info(const uint8_t *record, FLACDecStreamInfo &si);

}  // namespace flacdec
