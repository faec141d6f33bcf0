// SPDX-License-Identifier: BSD-3-Clause
/*
 * flacdec: a FLAC frame decoder with a plain C interface.
 *
 * The host hands the decoder compressed data one buffer at a time; every
 * FLACDec_DecodeFrame call finds the next frame in that buffer, writes it as
 * planar PCM into the host's output buffer and reports how many input bytes
 * it used. All working state lives in one caller-allocated instance whose
 * size FLACDec_GetInstanceSize reports. The decoder never allocates and
 * never logs; only the CFlacDecoderLib_ wrapper does.
 *
 * Conventions: functions return 0 for success and 1 for failure and put the
 * reason into the caller's error word (a uint32_t passed by address), unless
 * stated otherwise beside the function. The lifecycle functions,
 * FLACDec_DecodeFrame, the queries and CFlacDecoderLib_Meminit refuse a null
 * output argument with FLACDEC_ERR_NULL_POINTER and write nothing; with a
 * null error word they only return their failure value.
 */
#ifndef FLACDEC_H
#define FLACDEC_H

#include <stdint.h>

#if defined(_WIN32)
#define FLACDEC_API
#else
#define FLACDEC_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Version of this header; FLACDec_GetVersion gives the library's. */
#define FLACDEC_VERSION_MAJOR 0
#define FLACDEC_VERSION_MINOR 2
#define FLACDEC_VERSION_PATCH 0
#define FLACDEC_VERSION_STRING "0.2.0"

/* Error codes stored in the error word. */
#define FLACDEC_SUCCESS 0u
#define FLACDEC_ERR_BUFFER 2u
#define FLACDEC_ERR_STREAMINFO_SAMPLE_RATE 3u
#define FLACDEC_ERR_STREAMINFO_BLOCK_SIZE 4u
#define FLACDEC_ERR_STREAMINFO_BITS_PER_SAMPLE 5u
#define FLACDEC_ERR_NULL_POINTER 13u
#define FLACDEC_ERR_CORRUPT_FRAME 15u
#define FLACDEC_ERR_INVALID_HEADER 16u
#define FLACDEC_ERR_BITSTREAM_INIT 17u
#define FLACDEC_ERR_NO_INPUT 18u
#define FLACDEC_ERR_END_OF_DATA 19u
#define FLACDEC_ERR_NO_STREAM_MARKER 21u
#define FLACDEC_ERR_NO_STREAMINFO 22u
#define FLACDEC_ERR_LPC_PRECISION 23u
#define FLACDEC_ERR_RESIDUAL_CODING 24u
#define FLACDEC_ERR_NO_SEEK_POINT 26u
#define FLACDEC_ERR_ALLOC 64002u

/* Result of FLACDec_DecodeFrame and CFlacDecoderLib_Process when the input
 * holds no frame sync. */
#define FLACDEC_RESULT_NO_SYNC 4u

/* Capacity one decode call demands per channel of the frame, in bytes. */
#define FLACDEC_OUTPUT_BYTES_PER_CHANNEL 262144u

/* Values of FLACDec_GetFrameCrcStatus. */
#define FLACDEC_FRAME_CRC_OK 0u
#define FLACDEC_FRAME_CRC_MISMATCH 1u
#define FLACDEC_FRAME_CRC_NONE 2u

/* The decoder instance: opaque, allocated by the caller at the size that
 * FLACDec_GetInstanceSize reports. Every bit-reader argument below is an
 * instance too: the reader is the instance's leading part. */
typedef struct FLACDecInstance FLACDecInstance;

/* Stream information, as read from STREAMINFO or set by the host. 56 bytes. */
typedef struct FLACDecStreamInfo {
    uint32_t reserved; /* neither read nor written by the library */
    uint32_t minBlockSize;
    uint32_t maxBlockSize;
    uint32_t minFrameSize;
    uint32_t maxFrameSize;
    uint32_t sampleRate;
    uint32_t channels;
    uint32_t bitsPerSample;
    uint64_t totalSamples;
    uint8_t md5[16];
} FLACDecStreamInfo;

/* Captured Vorbis comment tags. 408 bytes, no gaps. Text fields are the
 * stream's bytes (UTF-8), NUL-terminated, cut at the hundredth byte of the
 * comment. */
typedef struct FLACDecMetaData {
    char artist[100];
    char title[100];
    char album[100];
    uint32_t year;
    char genre[100];
    uint32_t trackNumber;
} FLACDecMetaData;

/* What FLACDec_GetInfo reports. */
typedef struct FLACDecInfo {
    uint32_t fixedBlockSize; /* 0 for a variable-block-size stream */
    uint32_t sampleRate;
    uint32_t channels;
    uint32_t bitsPerSample;
} FLACDecInfo;

/* One SEEKTABLE point. */
typedef struct FLACDecSeekPoint {
    uint64_t sampleNumber;
    uint64_t streamOffset;
    uint32_t frameSamples;
} FLACDecSeekPoint;

/* An input window: a caller buffer and how much of it has been taken. */
typedef struct FLACDecInputData {
    const uint8_t *data;
    uint32_t totalBytes;
    uint32_t remainingBytes;
    uint32_t exhausted;
} FLACDecInputData;

/* Host wrapper context: seven word-sized slots, owned by the host. */
typedef struct CFlacDecoderLibContext {
    FLACDecInstance *decoderInstance; /* slot 0: written by the wrapper */
    uint8_t *streamInfoBuffer;        /* slot 1: 56 bytes for the host's use */
    uintptr_t hostSlot2;              /* slots 2, 3 and 5: the host's own */
    uintptr_t hostSlot3;
    uint32_t outputBitDepth;          /* slot 4: 16 or 24 */
    uintptr_t hostSlot5;
    const void *externalStreamInfo;   /* slot 6: non-null: host supplies it */
} CFlacDecoderLibContext;

/* ---- Dispatch slots: every read of the decoder goes through these. ---- */
typedef uint32_t (*FLACDecGetBitsFn)(FLACDecInstance *instance, uint32_t count);
typedef int32_t (*FLACDecGetSgndBitsFn)(FLACDecInstance *instance, uint32_t count);
typedef void (*FLACDecSkipBytesFn)(FLACDecInstance *instance, uint32_t count);

FLACDEC_API extern FLACDecGetBitsFn FLACDecGetBits;
FLACDEC_API extern FLACDecGetBitsFn FLACDecGetBit;
FLACDEC_API extern FLACDecGetSgndBitsFn FLACDecGetSgndBits;
FLACDEC_API extern FLACDecSkipBytesFn FLACDecBSSkipBytes;

/* Tables: aui32GetMask[k] = 2^k - 1; the CRC tables of FLAC's header
 * CRC-8 (polynomial 0x07) and frame CRC-16 (polynomial 0x8005). */
FLACDEC_API extern const uint32_t aui32GetMask[33];
FLACDEC_API extern const uint8_t FLACDec_CRC8_table[256];
FLACDEC_API extern const uint32_t FLACDec_CRC16_table[256];

/* ---- Version and error text ---- */
/* "MAJOR.MINOR.PATCH" of the library that runs, which may be another build
 * than the one whose header a program was compiled with. */
FLACDEC_API const char *FLACDec_GetVersion(void);
/* A short English text for an error code; never null ("unknown error" for a
 * code the library does not use). */
FLACDEC_API const char *FLACDec_ErrorString(uint32_t error);

/* ---- Instance and lifecycle ---- */
FLACDEC_API uint32_t FLACDec_GetInstanceSize(uint32_t *size, uint32_t *error);
FLACDEC_API uint32_t FLACDec_Create(FLACDecInstance *instance, uint32_t *error);
/* Starts a stream anew: the next FLACDec_DecodeFrame is a first call. The
 * stream information the instance holds (read from STREAMINFO or set) is
 * kept: when the next input holds no stream marker, as after the host moved
 * its input into the stream's frames, decoding goes on with it. */
FLACDEC_API uint32_t FLACDec_Init(FLACDecInstance *instance, uint32_t *error);
FLACDEC_API uint32_t FLACDec_Close(FLACDecInstance *instance);

/* ---- Frame decoding ---- */
/* Decodes at most one frame. Returns 0 (frame written; error 0, or 15 for
 * non-zero padding bits), 1 (failure) or 4 (no frame sync, error 19).
 * Result 1 with consumed 0 and FLACDEC_ERR_BUFFER means the input ended inside
 * a frame, or, on the first call of a stream read from its marker, inside the
 * metadata: call again with more input starting at the same byte. */
FLACDEC_API uint32_t FLACDec_DecodeFrame(FLACDecInstance *instance, const uint8_t *input,
                                         uint32_t inputSize, uint32_t *consumed,
                                         uint8_t *output, uint32_t *outputSize,
                                         uint32_t *samples, uint32_t *error,
                                         const void *externalStreamInfo);
/* 0: the last frame delivered matched its CRC-16 footer; 1: it did not;
 * 2: no frame delivered since FLACDec_Init, or a null instance. */
FLACDEC_API uint32_t FLACDec_GetFrameCrcStatus(const FLACDecInstance *instance);
/* First sample number (per channel, from the stream's start) of the last
 * frame delivered since FLACDec_Init, from its header's coded number: the
 * sample number itself in a variable-block-size stream, the frame number
 * times the stream's fixed block size otherwise (STREAMINFO's maximum block
 * size, or the frame's own size when that is not known). Hosts use it to keep
 * their timeline across damaged frames and repositioning. Returns 0 and sets
 * *sample, or 1 (a null argument, or no frame delivered since FLACDec_Init). */
FLACDEC_API uint32_t FLACDec_GetFrameFirstSample(const FLACDecInstance *instance, uint64_t *sample);
/* Walks the start of a stream, without decoding: finds the "fLaC" marker (its
 * first occurrence, as the decoder does) and the metadata block headers after
 * it. Returns 0 with *needed set to the offset of the first frame (the byte
 * after the last metadata block). Returns 1 with *error set otherwise:
 *   FLACDEC_ERR_BUFFER: the input ends before the metadata does; *needed is
 *     the fewest input bytes the walk must see to go on (always > size);
 *   FLACDEC_ERR_NO_STREAM_MARKER: no complete marker in the input (*needed 0);
 *   FLACDEC_ERR_NO_INPUT: input is null; FLACDEC_ERR_NULL_POINTER: needed is
 *     null (error may be null, then only the result reports). */
FLACDEC_API uint32_t FLACDec_GetStreamHeaderSize(const uint8_t *input, uint32_t size, uint32_t *needed,
                                                 uint32_t *error);
FLACDEC_API uint32_t FLACDec_SearchFrameSync(FLACDecInstance *instance, uint32_t *error);
FLACDEC_API uint32_t FLACDec_DecodeFrameHeader(FLACDecInstance *instance, uint32_t *error);

/* ---- Seeking ----
 * A host lands on an exact sample in four steps:
 *  1. find a frame at or before the target: FLACDec_FindSeekPoint over the
 *     stream header when the stream has a seek table, and/or
 *     FLACDec_BisectFrame by byte position (no seek table, or to narrow the
 *     gap between two seek points);
 *  2. reposition its input there and call FLACDec_Reposition (or
 *     FLACDec_Init, see there), which keeps the stream information;
 *  3. decode from there: FLACDec_GetFrameFirstSample tells where each frame
 *     starts, so the host drops the samples before the target;
 *  4. on a frame the decoder refuses or whose CRC-16 does not match, fall back
 *     to the previous position or scan on (see FLACDec_ProbeFrame). */

/* A frame found by FLACDec_ProbeFrame or FLACDec_BisectFrame. */
typedef struct FLACDecFrameLocation {
    uint64_t offset;      /* of the frame's first byte: in the buffer given to
                             FLACDec_ProbeFrame; in the stream for FLACDec_BisectFrame */
    uint64_t firstSample; /* per channel, from the stream's start, as
                             FLACDec_GetFrameFirstSample reports it */
    uint32_t samples;     /* per channel (the frame's block size) */
    uint32_t headerBytes; /* sync code to CRC-8 inclusive */
} FLACDecFrameLocation;

/* Frame probe: finds the first frame header in a buffer taken at any position
 * of a stream, without decoding anything and without changing the instance.
 * The stream's information comes from the instance: what the metadata walk of
 * its last stream read, or what the host set with the
 * FLACDec_SetMetaDataStreamInfo... setters (at least the sample width).
 * A candidate counts when its 14-bit sync code, every header field (no
 * reserved code, mandatory zero bits clear, a valid coded number) and its
 * CRC-8 are valid, and the header agrees with the stream: its sample width
 * (the decoder refuses any other), its sample rate and channel count where
 * the header codes them and the stream's are known, a block size not above
 * the stream's maximum block size, and a first sample below the stream's
 * total samples, when those are known.
 * Result 0: *frame describes the first candidate; its header lies wholly in
 * the buffer. Result 1 with FLACDEC_ERR_END_OF_DATA: no candidate;
 * frame->offset is the first byte at which a frame header could still begin
 * whose end the buffer cuts (probe again from there with more bytes).
 * Errors FLACDEC_ERR_NULL_POINTER (instance or frame null),
 * FLACDEC_ERR_NO_INPUT (input null), FLACDEC_ERR_NO_STREAMINFO (the instance
 * knows no sample width).
 * False positives remain possible: bytes inside a frame's audio data that
 * happen to form such a header (with the sync code, the field checks and the
 * CRC-8 together, of the order of one position in a billion of random data),
 * or a frame header of another stream with the same parameters left in the
 * data. The host confirms a candidate by decoding
 * it (result 0 and FLACDec_GetFrameCrcStatus FLACDEC_FRAME_CRC_OK), or
 * without decoding by finding the next candidate exactly where the stream's
 * timeline says (its first sample = firstSample + samples), as
 * FLACDec_BisectFrame does. */
FLACDEC_API uint32_t FLACDec_ProbeFrame(const FLACDecInstance *instance, const uint8_t *input, uint32_t size,
                                        FLACDecFrameLocation *frame, uint32_t *error);

/* Seek point for a target sample, from the stream header bytes (marker and
 * metadata blocks, as kept or re-read by the host; the input must reach the
 * end of the last metadata block). Placeholder points are ignored.
 * Result 0: *point is the real point with the greatest sample number at or
 * before target, and *offset its frame's offset in the input's coordinates
 * (the first frame's offset plus the point's stream offset: an absolute
 * stream offset when the input starts at the stream's first byte).
 * Result 1 with *error:
 *   FLACDEC_ERR_NO_SEEK_POINT: no seek table, or no real point at or before
 *     target; *point is zeroed and *offset is the first frame's offset, the
 *     place to bisect from;
 *   FLACDEC_ERR_BUFFER: the input ends before the metadata; *offset is the
 *     input size needed to go on;
 *   FLACDEC_ERR_NO_STREAM_MARKER, FLACDEC_ERR_NO_INPUT, FLACDEC_ERR_NULL_POINTER
 *     (point, offset or error null; then nothing is written). */
FLACDEC_API uint32_t FLACDec_FindSeekPoint(const uint8_t *input, uint32_t size, uint64_t target,
                                           FLACDecSeekPoint *point, uint64_t *offset, uint32_t *error);

/* The host's read for FLACDec_BisectFrame: copies up to size bytes of the
 * stream, from stream offset `offset`, into buffer; returns the number
 * copied (fewer only at the end of the stream, 0 past it or on failure). */
typedef uint32_t (*FLACDecReadAtFn)(void *host, uint64_t offset, uint8_t *buffer, uint32_t size);

/* Bisection by byte position with the frame probe, for streams without a seek
 * table (or between two seek points). The decoder takes its input pushed by
 * the host; a bisection has to choose where to look next after each look, so
 * it is the one function that pulls bytes, through the host's read.
 * low: offset of a frame at or before the frame that holds target (the first
 * frame's offset, or a seek point's); high: end of the stream, or the offset
 * of a frame known to start after target. window/windowSize: the host's
 * buffer for one read, at least 64 bytes. The stream's information comes
 * from the instance, as for FLACDec_ProbeFrame; the instance is not changed.
 * Each look at a position reads one window there and takes the first
 * candidate that a second candidate continues (first sample + samples) or
 * that ends the stream (total samples); the last step walks that chain of
 * frames from the lowest known one. With a window of at least twice the
 * stream's largest frame plus 16 bytes, the number of reads is at most
 * ceil(log2(2 (high - low) / windowSize)) + 2 (at least 1); with a smaller
 * window it goes on reading until it finds what it needs.
 * A candidate right at low is taken as the host says, unconfirmed; for any
 * other low the first confirmed frame after it is where the search begins.
 * Result 0: *frame is the frame whose samples hold target (firstSample <=
 * target < firstSample + samples); or the last frame of the stream when
 * target is beyond it; or an earlier frame when damage breaks the chain of
 * frames before target (decoding on from it reaches target); or the first
 * frame found from low when that already starts after target (a wrong seek
 * point: bisect again from the first frame). Result 1:
 * FLACDEC_ERR_END_OF_DATA (no frame found from low: a read failed, or no
 * confirmed frame in the window), FLACDEC_ERR_NULL_POINTER, FLACDEC_ERR_NO_INPUT
 * (window null or below 64 bytes), FLACDEC_ERR_NO_STREAMINFO. *reads (may be
 * null) receives the number of reads made, also on failure. */
FLACDEC_API uint32_t FLACDec_BisectFrame(const FLACDecInstance *instance, FLACDecReadAtFn read, void *host,
                                         uint64_t low, uint64_t high, uint64_t target, uint8_t *window,
                                         uint32_t windowSize, FLACDecFrameLocation *frame, uint32_t *reads,
                                         uint32_t *error);

/* Restart after the host moved its input to another position of the same
 * stream: FLACDec_Init, then the next FLACDec_DecodeFrame takes the stream
 * information the instance holds as given and goes straight to the frame
 * search (as with a non-null external-stream-info argument), so that bytes
 * "fLaC" that occur by chance in audio data are never taken for a stream
 * marker. Result 1 with FLACDEC_ERR_NO_STREAMINFO when the instance holds no
 * stream information yet (then it is left as FLACDec_Init leaves it). */
FLACDEC_API uint32_t FLACDec_Reposition(FLACDecInstance *instance, uint32_t *error);

/* ---- Stream queries and stream-info injection ---- */
FLACDEC_API uint32_t FLACDec_GetSampleSize(const FLACDecInstance *instance);
FLACDEC_API uint32_t FLACDec_GetNumChannels(const FLACDecInstance *instance);
FLACDEC_API uint32_t FLACDec_GetSampleRate(const FLACDecInstance *instance);
FLACDEC_API uint32_t FLACDec_GetBlockSize(const FLACDecInstance *instance);
FLACDEC_API void FLACDec_GetInfo(const FLACDecInstance *instance, FLACDecInfo *info);
FLACDEC_API void FLACDec_GetMetaData(const FLACDecInstance *instance, FLACDecMetaData *metaData);
FLACDEC_API uint32_t FLACDec_GetOutputBuffSize(uint32_t *size, const FLACDecInstance *instance,
                                               uint32_t *error);
FLACDEC_API uint32_t FLACDec_GetMetaDataStreamInfoSize(uint32_t *size, uint32_t *error);
FLACDEC_API uint32_t FLACDec_SetMetaDataStreamInfoNumChannels(FLACDecInstance *instance, uint32_t value);
FLACDEC_API uint32_t FLACDec_SetMetaDataStreamInfoMinBlkSize(FLACDecInstance *instance, uint32_t value);
FLACDEC_API uint32_t FLACDec_SetMetaDataStreamInfoMaxBlkSize(FLACDecInstance *instance, uint32_t value);
FLACDEC_API uint32_t FLACDec_SetMetaDataStreamInfoSampleRate(FLACDecInstance *instance, uint32_t value);
FLACDEC_API uint32_t FLACDec_SetMetaDataStreamInfoMinFrmSize(FLACDecInstance *instance, uint32_t value);
FLACDEC_API uint32_t FLACDec_SetMetaDataStreamInfoMaxFrmSize(FLACDecInstance *instance, uint32_t value);
FLACDEC_API uint32_t FLACDec_SetMetaDataStreamInfoSampleSize(FLACDecInstance *instance, uint32_t value);
FLACDEC_API uint32_t FLACDec_SetMetaDataStreamInfoMd5Sum(FLACDecInstance *instance, const uint8_t *md5);
FLACDEC_API void FLACDec_MD5Init(uint32_t *state, uint32_t *count);

/* ---- Bit reader ---- */
FLACDEC_API uint32_t FLACDec_InitBitStream(FLACDecInstance *instance, const uint8_t *input,
                                           uint32_t inputSize, uint32_t *error);
/* Returns 1 on success, 0 for a null instance. */
FLACDEC_API uint32_t FLACDec_BSInit(FLACDecInstance *instance);
FLACDEC_API uint32_t FLACDec_GetData(uint8_t *destination, uint32_t requested, uint32_t *delivered,
                                     FLACDecInputData *window);
FLACDEC_API uint32_t FLACDec_GetBits_FLAC(FLACDecInstance *instance, uint32_t count);
FLACDEC_API uint32_t FLACDec_GetBit_FLAC(FLACDecInstance *instance, uint32_t count);
FLACDEC_API int32_t FLACDec_GetSgndBits_FLAC(FLACDecInstance *instance, uint32_t count);
FLACDEC_API void FLACDec_BSSkipBytes_FLAC(FLACDecInstance *instance, uint32_t count);
FLACDEC_API void FLACDec_ByteAlign(FLACDecInstance *instance);
/* The input window's exhausted flag (0 or 1), not a count. */
FLACDEC_API uint32_t FLACDec_BytesRemaining(const FLACDecInstance *instance);
/* Position in the caller's input of the first byte not yet read. */
FLACDEC_API uint32_t get_bitstream_bytes_used(const FLACDecInstance *instance);
FLACDEC_API void FlacDec_GetDataInit(uint32_t *record);

/* ---- Checksums ---- */
FLACDEC_API void FLACDec_CRC8(FLACDecInstance *instance, const uint8_t *bytes, int32_t count);
FLACDEC_API void FLACDec_CRC16(FLACDecInstance *instance, const uint8_t *bytes, int32_t count);

/* ---- Variable-length integer codes ---- */
FLACDEC_API void FLACDec_ReadUTF8(FLACDecInstance *instance, uint32_t *value);
/* Stores two words: the low 32 bits, then the high 32 bits. */
FLACDEC_API void FLACDec_ReadUTF8_uint64(FLACDecInstance *instance, uint32_t *value);
FLACDEC_API void FLACDec_GetUnary(FLACDecInstance *instance, uint32_t *count);

/* ---- Stream marker, metadata, tags, seek table ---- */
FLACDEC_API uint32_t FLACDec_SearchStreamSync(FLACDecInstance *instance, uint32_t *error);
FLACDEC_API uint32_t FLACDec_ParseMetaData(FLACDecInstance *instance, uint32_t *error);
FLACDEC_API uint32_t FLACDec_ParseStreamInfo(FLACDecStreamInfo *streamInfo, FLACDecInstance *bitReader,
                                             uint32_t bodyLength, uint32_t *error);
FLACDEC_API uint32_t FLACDec_Metadata(FLACDecInstance *instance, FLACDecInstance *bitReader);
FLACDEC_API uint32_t FLACDec_ParseSeekTable(FLACDecSeekPoint *point, FLACDecInstance *bitReader,
                                            uint32_t bodyLength);

/* ---- Subframes ---- */
FLACDEC_API uint32_t FLACDec_DecodeSubFrame(FLACDecInstance *instance, uint32_t channel, uint32_t *error);
FLACDEC_API uint32_t FLACDec_SubframeConstant(FLACDecInstance *instance, uint32_t width);
FLACDEC_API uint32_t FLACDec_SubframeVerbatim(FLACDecInstance *instance, uint32_t width);
FLACDEC_API uint32_t FLACDec_PartialFrameDataChecks(FLACDecInstance *instance);
FLACDEC_API uint32_t FLACDec_DecodeResidual(FLACDecInstance *instance, FLACDecInstance *bitReader,
                                            uint32_t order, uint32_t *error);
FLACDEC_API uint32_t FLACDec_ReadResidualSamples(FLACDecInstance *bitReader, int32_t *destination,
                                                 uint32_t count, uint32_t riceParameter);
FLACDEC_API uint32_t FLACDec_SubframeFixed(FLACDecInstance *instance, uint32_t order, uint32_t width,
                                           uint32_t *error);
FLACDEC_API uint32_t FLACDec_FixedPrediction(int32_t *samples, uint32_t order, uint32_t count,
                                             uint32_t *error);
FLACDEC_API uint32_t FLACDec_SubframeLPC(FLACDecInstance *instance, uint32_t order, uint32_t width,
                                         uint32_t *error);
FLACDEC_API uint32_t FLACDec_LPCFilter(int32_t *samples, uint32_t order, uint32_t shift,
                                       const int32_t *coefficients, uint32_t count, uint32_t *error);

/* ---- Host wrapper ---- */
FLACDEC_API void CFlacDecoderLib_Meminit(CFlacDecoderLibContext *context, uint32_t *status,
                                         uint32_t outputBitDepth);
FLACDEC_API uint32_t CFlacDecoderLib_Process(CFlacDecoderLibContext *context, const uint8_t *input,
                                             uint32_t inputSize, uint8_t *output, uint32_t *outputSize,
                                             uint32_t *consumed, uint32_t *samples);
FLACDEC_API void CFlacDecoderLib_End(CFlacDecoderLibContext *context);
/* Restart after the host repositioned its input in the same stream: the
 * stream information is kept (FLACDec_Reposition on the wrapper's decoder),
 * so the next CFlacDecoderLib_Process call decodes the first frame it finds
 * there. Returns 0, or 1 for a null context or decoder, or when no stream
 * information has been read or set yet. */
FLACDEC_API uint32_t CFlacDecoderLib_Reposition(CFlacDecoderLibContext *context);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* FLACDEC_H */
