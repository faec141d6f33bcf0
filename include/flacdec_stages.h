// SPDX-License-Identifier: BSD-3-Clause
/*
 * flacdec's stage entry points: the decoder's own steps, one function each,
 * with the dispatch slots they read through and the constant tables. A host
 * includes flacdec.h, which includes this; FLACDec_DecodeFrame does all of
 * this work for a host that does not drive the stages itself.
 */
#ifndef FLACDEC_STAGES_H
#define FLACDEC_STAGES_H

#include "flacdec.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The decoder's own stages, exported for hosts that drive decoding
 * themselves (their own frame loop, their own readers in the dispatch
 * slots). FLACDec_DecodeFrame does all of their work; a host that calls it
 * needs none of these. Their conventions are the stages' own:
 *   - the instance (and bit-reader) argument is tested for null where stated
 *     beside the function; other pointers are not tested unless stated;
 *   - where there is an error word, it must not be null, and most stages
 *     store into it only on failure: set it to FLACDEC_SUCCESS before the
 *     call;
 *   - results follow 0 = success, 1 = failure only where nothing else is
 *     stated beside the function;
 *   - reading stages read through the dispatch slots and act on the
 *     instance's current frame and channel; one instance per thread, as
 *     flacdec.h says. */

/* ---- Dispatch slots: every read of the decoder goes through these. ----
 * Process-wide, shared by every instance. The library stores its own _FLAC
 * readers in them when a stream starts (the first FLACDec_DecodeFrame after
 * FLACDec_Init, FLACDec_Reposition, FLACDec_SearchStreamSync), always the
 * same four, and loads and stores them atomically. A host may put its own
 * readers in them, for every instance in the process, while no instance is
 * decoding; the next of those calls puts the library's back. An empty slot
 * reads with the library's own reader. */
typedef uint32_t (*FLACDecGetBitsFn)(FLACDecInstance *instance, uint32_t count);
typedef int32_t (*FLACDecGetSgndBitsFn)(FLACDecInstance *instance, uint32_t count);
typedef void (*FLACDecSkipBytesFn)(FLACDecInstance *instance, uint32_t count);

FLACDEC_API extern FLACDecGetBitsFn FLACDecGetBits;
FLACDEC_API extern FLACDecGetBitsFn FLACDecGetBit;
FLACDEC_API extern FLACDecGetSgndBitsFn FLACDecGetSgndBits;
FLACDEC_API extern FLACDecSkipBytesFn FLACDecBSSkipBytes;

/* Constant tables, safe to read from any thread: aui32GetMask[k] = 2^k - 1;
 * the CRC tables of FLAC's header CRC-8 (polynomial 0x07) and frame CRC-16
 * (polynomial 0x8005). */
FLACDEC_API extern const uint32_t aui32GetMask[33];
FLACDEC_API extern const uint8_t FLACDec_CRC8_table[256];
FLACDEC_API extern const uint32_t FLACDec_CRC16_table[256];

/* ---- Bit reader ---- */
/* An input window: a caller buffer and how much of it has been taken. */
typedef struct FLACDecInputData {
    const uint8_t *data;
    uint32_t totalBytes;
    uint32_t remainingBytes;
    uint32_t exhausted;
} FLACDecInputData;

/* Points the instance's input window at input and resets the reader:
 * reading starts at input[0]. Errors FLACDEC_ERR_NULL_POINTER (instance),
 * FLACDEC_ERR_NO_INPUT (input null; a size of 0 is accepted). */
FLACDEC_API uint32_t FLACDec_InitBitStream(FLACDecInstance *instance, const uint8_t *input,
                                           uint32_t inputSize, uint32_t *error);
/* Resets the reader to an empty cache, leaving the input window. Returns 1
 * on success, 0 for a null instance (the reverse of the usual convention). */
FLACDEC_API uint32_t FLACDec_BSInit(FLACDecInstance *instance);
/* Copies up to requested bytes of the window's unread input into
 * destination, advances the window and stores the count in *delivered; an
 * already empty window is marked exhausted. Always returns 0. No argument is
 * tested. */
FLACDEC_API uint32_t FLACDec_GetData(uint8_t *destination, uint32_t requested, uint32_t *delivered,
                                     FLACDecInputData *window);
/* The library's readers, installed in the slots of the same names. They
 * return the value read (first bit most significant), 0 for a null
 * instance. GetBits: count 0 to 32 bits, unsigned. GetBit: one bit; count is
 * ignored (callers pass 1). GetSgndBits: count 0 to 32 bits as a
 * two's-complement number of that width, sign-extended. Once the input is
 * used up, a read it cannot complete returns 1 the first time and 0 after
 * that, and FLACDec_BytesRemaining reports 1. */
FLACDEC_API uint32_t FLACDec_GetBits_FLAC(FLACDecInstance *instance, uint32_t count);
FLACDEC_API uint32_t FLACDec_GetBit_FLAC(FLACDecInstance *instance, uint32_t count);
FLACDEC_API int32_t FLACDec_GetSgndBits_FLAC(FLACDecInstance *instance, uint32_t count);
/* Skips count bytes of input; a null instance is ignored. */
FLACDEC_API void FLACDec_BSSkipBytes_FLAC(FLACDecInstance *instance, uint32_t count);
/* Drops the unread bits of a partly read byte. instance: not null. */
FLACDEC_API void FLACDec_ByteAlign(FLACDecInstance *instance);
/* Returns a flag, not a count: 1 once the reader has asked for input beyond
 * the caller's (the window's exhausted flag), else 0; 0 for a null
 * instance. */
FLACDEC_API uint32_t FLACDec_BytesRemaining(const FLACDecInstance *instance);
/* Returns a position: the offset in the caller's input of the first byte not
 * yet read at all (a partly read byte counts as read), at most the input
 * size; 1 for a null instance. */
FLACDEC_API uint32_t get_bitstream_bytes_used(const FLACDecInstance *instance);
/* Stores 1,048,576 in record[0] and 0 in record[1]; record (two words) is
 * not tested. The library itself neither calls this nor reads the record. */
FLACDEC_API void FlacDec_GetDataInit(uint32_t *record);

/* ---- Checksums ----
 * Both add count bytes to the reader's running sums, taking them from
 * bytes[count - 1] down to bytes[0] (the storage of a little-endian word
 * holds its low bytes in stream order that way). A null instance or bytes
 * does nothing, and so does a count below 1, except that FLACDec_CRC8, with
 * any count, leaves the reader owing the CRC-8 the whole word it has cached:
 * that word is added when the next one loads, as after a plain load. */
FLACDEC_API void FLACDec_CRC8(FLACDecInstance *instance, const uint8_t *bytes, int32_t count);
FLACDEC_API void FLACDec_CRC16(FLACDecInstance *instance, const uint8_t *bytes, int32_t count);

/* ---- Variable-length integer codes ----
 * A null instance or output does nothing. */
/* A coded frame number (up to six bytes) into *value; 0xFFFFFFFF for an
 * invalid lead byte. */
FLACDEC_API void FLACDec_ReadUTF8(FLACDecInstance *instance, uint32_t *value);
/* A coded sample number (up to seven bytes, 36 bits). Stores two words: the
 * low 32 bits, then the high 32 bits; both 0xFFFFFFFF for an invalid lead
 * byte. */
FLACDEC_API void FLACDec_ReadUTF8_uint64(FLACDecInstance *instance, uint32_t *value);
/* The number of 0 bits before the next 1 bit (which is read too). */
FLACDEC_API void FLACDec_GetUnary(FLACDecInstance *instance, uint32_t *count);

/* ---- Stream marker, metadata, tags, seek table ---- */
/* Finds the first "fLaC" from the reader's position and leaves the reader on
 * the byte after it; stores the library's readers in the dispatch slots.
 * Error FLACDEC_ERR_NO_STREAM_MARKER (or FLACDEC_ERR_NULL_POINTER for a null
 * instance). */
FLACDEC_API uint32_t FLACDec_SearchStreamSync(FLACDecInstance *instance, uint32_t *error);
/* Walks the metadata blocks after the marker, up to the last-block flag or
 * the end of the input: the first STREAMINFO into the instance's stream
 * information, every VORBIS_COMMENT's tags, other blocks passed over by
 * their length. STREAMINFO's sample width, channel count and sample rate
 * become what the queries report. Error FLACDEC_ERR_NO_STREAMINFO when no
 * STREAMINFO was accepted, FLACDEC_ERR_INSTANCE_TOO_SMALL when it has more
 * channels or a larger maximum block size than the instance was made for
 * (then neither it nor tags before it are taken), or FLACDEC_ERR_NULL_POINTER
 * for a null instance. */
FLACDEC_API uint32_t FLACDec_ParseMetaData(FLACDecInstance *instance, uint32_t *error);
/* A STREAMINFO body of bodyLength bytes into *streamInfo; the rest of a
 * longer body is skipped. The record's 34 bytes are read whole; its fields
 * are stored in stream order up to the first that fails its test, so a
 * refused block leaves the fields up to that one. Errors
 * FLACDEC_ERR_STREAMINFO_BLOCK_SIZE, _SAMPLE_RATE, _BITS_PER_SAMPLE;
 * FLACDEC_ERR_BUFFER when the input ends inside the fields with limits (its
 * first 14 bytes), nothing stored (FLACDEC_ERR_NULL_POINTER when streamInfo
 * or bitReader is null). */
FLACDEC_API uint32_t FLACDec_ParseStreamInfo(FLACDecStreamInfo *streamInfo, FLACDecInstance *bitReader,
                                             uint32_t bodyLength, uint32_t *error);
/* A VORBIS_COMMENT body from bitReader, read by the lengths inside it, into
 * the instance's tags. Always returns 0, also when an argument is null. */
FLACDEC_API uint32_t FLACDec_Metadata(FLACDecInstance *instance, FLACDecInstance *bitReader);
/* The bodyLength / 18 points of a SEEKTABLE body, each into *point, which
 * ends holding the last; the rest of the body is skipped. No error word:
 * returns 1 when point or bitReader is null or the input ends inside the
 * table, else 0. */
FLACDEC_API uint32_t FLACDec_ParseSeekTable(FLACDecSeekPoint *point, FLACDecInstance *bitReader,
                                            uint32_t bodyLength);

/* ---- Frame sync and frame header ---- */
/* Searches byte by byte for the 14-bit frame sync code and reads its two
 * bytes. Stores FLACDEC_SUCCESS in the error word first. Returns 0 (found),
 * FLACDEC_RESULT_NO_SYNC (4) with FLACDEC_ERR_END_OF_DATA when the input
 * holds none, or 1 with FLACDEC_ERR_NULL_POINTER for a null instance. */
FLACDEC_API uint32_t FLACDec_SearchFrameSync(FLACDecInstance *instance, uint32_t *error);
/* After FLACDec_SearchFrameSync: reads the rest of the frame header, checks
 * its CRC-8, takes its values as the current frame's and restarts the
 * frame's CRC-16. Returns 0 also for a refused header: then the error word
 * holds FLACDEC_ERR_CORRUPT_FRAME, or FLACDEC_ERR_INSTANCE_TOO_SMALL for a
 * frame with more channels or a larger block than the instance was made for,
 * and the current frame's values are kept (an accepted header leaves the
 * error word as it was); returns 1 only with FLACDEC_ERR_NULL_POINTER for a
 * null instance. */
FLACDEC_API uint32_t FLACDec_DecodeFrameHeader(FLACDecInstance *instance, uint32_t *error);

/* ---- Subframes ----
 * The subframe calls decode into the instance's channel buffers, at the
 * current frame's block size; the kind-specific ones work on the current
 * channel (the last one FLACDec_DecodeSubFrame was given). Failures of the
 * subframe's contents (FLACDEC_ERR_CORRUPT_FRAME, _LPC_PRECISION,
 * _RESIDUAL_CODING) are reported only in the error word, which these calls
 * never clear: an error word still 0 after the call is their success. */
/* One channel's subframe (channel 0 to 7), its wasted bits restored.
 * Returns 1 when it refused the channel (FLACDEC_ERR_INVALID_HEADER: an
 * index above 7 or beyond the channels a sized instance was made for, or a
 * channel assignment that does not fit the frame) or for
 * a null instance (FLACDEC_ERR_NULL_POINTER), 0 in every other case. */
FLACDEC_API uint32_t FLACDec_DecodeSubFrame(FLACDecInstance *instance, uint32_t channel, uint32_t *error);
/* A constant or verbatim subframe body at width bits per sample. Both
 * always return 1, also for a null instance (which reads nothing). */
FLACDEC_API uint32_t FLACDec_SubframeConstant(FLACDecInstance *instance, uint32_t width);
FLACDEC_API uint32_t FLACDec_SubframeVerbatim(FLACDecInstance *instance, uint32_t width);
/* Returns a count: the samples the current subframe produces (the frame's
 * block size), which it records for the subframe; 0 for a null instance. */
FLACDEC_API uint32_t FLACDec_PartialFrameDataChecks(FLACDecInstance *instance);
/* The residual section of the current subframe, read from bitReader, after
 * `order` warm-up samples (order above 32 is taken as 32). Always returns
 * 1; failures, FLACDEC_ERR_NULL_POINTER (instance or bitReader null)
 * included, are in the error word. */
FLACDEC_API uint32_t FLACDec_DecodeResidual(FLACDecInstance *instance, FLACDecInstance *bitReader,
                                            uint32_t order, uint32_t *error);
/* count Rice codes of parameter riceParameter into destination. Always
 * returns 1, also when bitReader or destination is null (nothing is read). */
FLACDEC_API uint32_t FLACDec_ReadResidualSamples(FLACDecInstance *bitReader, int32_t *destination,
                                                 uint32_t count, uint32_t riceParameter);
/* A fixed-prediction subframe body (order above 4 is taken as 4): warm-up,
 * residual, restored samples. Always returns 1; a null instance gives
 * FLACDEC_ERR_NULL_POINTER in the error word. */
FLACDEC_API uint32_t FLACDec_SubframeFixed(FLACDecInstance *instance, uint32_t order, uint32_t width,
                                           uint32_t *error);
/* Restores count samples in place from `order` warm-up samples and the
 * residuals after them; order outside 1 to 4, or count <= order, leaves
 * them as they are. Returns 1 on success, 0 with FLACDEC_ERR_NULL_POINTER
 * for null samples (error is used only then). */
FLACDEC_API uint32_t FLACDec_FixedPrediction(int32_t *samples, uint32_t order, uint32_t count,
                                             uint32_t *error);
/* A linear-prediction subframe body (order above 32 is taken as 32).
 * Always returns 1; a null instance gives FLACDEC_ERR_NULL_POINTER in the
 * error word. */
FLACDEC_API uint32_t FLACDec_SubframeLPC(FLACDecInstance *instance, uint32_t order, uint32_t width,
                                         uint32_t *error);
/* Restores count samples in place with `order` quantised coefficients (a
 * 64-bit sum shifted right by shift); order outside 1 to 32, or count <=
 * order, leaves them as they are; a shift above 63 acts as 63, one of 2^31
 * or more leaves the residuals as the samples. Returns 1 on success, 0 with
 * FLACDEC_ERR_NULL_POINTER for null samples or coefficients (error is used
 * only then). */
FLACDEC_API uint32_t FLACDec_LPCFilter(int32_t *samples, uint32_t order, uint32_t shift,
                                       const int32_t *coefficients, uint32_t count, uint32_t *error);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* FLACDEC_STAGES_H */
