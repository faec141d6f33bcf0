// SPDX-License-Identifier: BSD-3-Clause
// The search for the stream marker "fLaC", which also installs the reader
// functions in the dispatch slots.
#include "metadata/metadata_format.h"
#include "metadata/metadata_stages.h"

using namespace flacdec;

Status flacdec::search_stream_marker(FLACDecInstance *in) {
    in->bs.crc8Bits = 0;
    install_marker_search_slots();
    uint32_t window = FLACDec_GetBits_FLAC(in, 32);
    if (in->bs.endOfData != 0) return Status::no_stream_marker;
    SlotReader r(in);
    while (window != kStreamMarkerWord) {
        window = (window << 8) | r.bits(8);
        // Tested before the comparison: a window completed by the read that
        // ran out holds no real byte and is not accepted.
        if (in->bs.endOfData != 0) return Status::no_stream_marker;
    }
    install_all_slots();
    return Status::ok;
}

extern "C" uint32_t FLACDec_SearchStreamSync(FLACDecInstance *in, uint32_t *error) {
    if (!in) {
        *error = FLACDEC_ERR_NULL_POINTER;
        return 1;
    }
    return report_stage(search_stream_marker(in), error);
}
