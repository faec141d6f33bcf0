// SPDX-License-Identifier: BSD-3-Clause
// The stream header's stages as the frame driver calls them: each reads
// through the reader it is given and returns a Status. FLACDec_SearchStreamSync,
// FLACDec_ParseMetaData and FLACDec_ParseStreamInfo are shells over them that
// put the code in the host's error word.
#pragma once

#include <cstdint>

#include "bitstream/reader_core.h"
#include "common/status.h"

namespace flacdec {

// Reads on to the end of the stream marker; installs the library's readers
// in the dispatch slots for the search and, once the marker is found, for
// everything after it.
Status search_stream_marker(FLACDecInstance *in);

// The metadata blocks after the marker, up to the last one or to the block
// header at bit position `endBits` of the input (where a walk over the bytes
// found the chain damaged): the STREAMINFO body into the stream record, the
// tags into the tag record.
Status parse_metadata(FLACDecInstance *in, uint64_t endBits = UINT64_MAX);

// A STREAMINFO body of `bodyLength` bytes into `si`, read from `br`'s
// reader and checked by read_stream_info (a refused block leaves the fields
// up to the refused one); cut when the input ends inside the checked fields.
Status parse_stream_info(FLACDecInstance *br, FLACDecStreamInfo &si, uint32_t bodyLength);

}  // namespace flacdec
