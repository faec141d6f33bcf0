// SPDX-License-Identifier: BSD-3-Clause
// The library's version and the text of its error codes.
#include "flacdec.h"

extern "C" {

const char *FLACDec_GetVersion(void) { return FLACDEC_VERSION_STRING; }

// Returns string literals, so the text lives as long as the library stays loaded and the caller
// must neither free nor modify it. No value yields null.
const char *FLACDec_ErrorString(uint32_t error) {
    switch (error) {
    case FLACDEC_SUCCESS: return "no error";
    // FLACDec_GetStreamHeaderSize pairs this code with the input size to try next in *needed, so
    // there it asks for more bytes.
    case FLACDEC_ERR_BUFFER: return "input ended inside a frame or the metadata, or output buffer too small";
    // The limits in these texts are typed by hand: a change to kStreamInfoMaxSampleRate or its
    // neighbours must be repeated here.
    case FLACDEC_ERR_STREAMINFO_SAMPLE_RATE: return "STREAMINFO sample rate is 0 or above 655350 Hz";
    case FLACDEC_ERR_STREAMINFO_BLOCK_SIZE: return "STREAMINFO block size below 16";
    case FLACDEC_ERR_STREAMINFO_BITS_PER_SAMPLE: return "STREAMINFO bits per sample outside 4 to 24";
    case FLACDEC_ERR_NULL_POINTER: return "null pointer argument";
    case FLACDEC_ERR_CORRUPT_FRAME: return "corrupt frame";
    case FLACDEC_ERR_INVALID_HEADER: return "channel assignment unusable for the subframes";
    case FLACDEC_ERR_BITSTREAM_INIT: return "bit reader initialisation failed";
    // A null data pointer gets this code, a null instance the null pointer one.
    case FLACDEC_ERR_NO_INPUT: return "no input";
    case FLACDEC_ERR_END_OF_DATA: return "no frame sync in the input";
    case FLACDEC_ERR_NO_STREAM_MARKER: return "no \"fLaC\" stream marker";
    // parse_metadata also returns this status when a STREAMINFO block is present but refused,
    // whichever check failed.
    case FLACDEC_ERR_NO_STREAMINFO: return "no valid STREAMINFO block";
    case FLACDEC_ERR_LPC_PRECISION: return "invalid linear prediction precision";
    case FLACDEC_ERR_RESIDUAL_CODING: return "invalid residual coding";
    case FLACDEC_ERR_NO_SEEK_POINT: return "no seek point at or before the target";
    case FLACDEC_ERR_METADATA_DAMAGED: return "metadata damaged: frames taken from after the last sound block";
    case FLACDEC_ERR_INSTANCE_TOO_SMALL: return "more channels or a larger block than the instance was made for";
    case FLACDEC_ERR_INVALID_ARGUMENT: return "channels outside 1 to 8 or block size outside 1 to 65536";
    case FLACDEC_ERR_ALLOC: return "out of memory";
    default: return "unknown error";
    }
}

}  // extern "C"
