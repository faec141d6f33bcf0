// SPDX-License-Identifier: BSD-3-Clause
// The restart at a position the host chose: the instance starts afresh with
// the stream information it holds, and the next call looks for frames.
#include "bitstream/reader_core.h"
#include "instance/instance.h"

using namespace flacdec;

extern "C" uint32_t FLACDec_Reposition(FLACDecInstance *in, uint32_t *error) {
    if (FLACDec_Init(in, error) != 0) return 1;
    if (in->streamInfo.bitsPerSample == 0) {
        *error = FLACDEC_ERR_NO_STREAMINFO;
        return 1;
    }
    // What the external-stream-info path of the first call does.
    install_all_slots();
    in->progress.streamInfoValid = 1;
    in->progress.metadataDone = 1;
    return 0;
}
