// SPDX-License-Identifier: BSD-3-Clause
/*
 * flacdec: a FLAC frame decoder with a plain C interface.
 *
 * The host hands the decoder compressed data one buffer at a time; every
 * FLACDec_DecodeFrame call finds the next frame in that buffer, writes it as
 * PCM (planar, or interleaved on request) into the host's output buffer and
 * reports how many input bytes it used. All working state lives in one caller-allocated instance whose
 * size FLACDec_GetInstanceSize reports. The decoder never allocates and
 * never logs; only the CFlacDecoderLib_ wrapper does.
 *
 * A whole decoder, as a host drives it (the README explains each outcome):
 *
 *     uint32_t size, err;
 *     FLACDec_GetInstanceSize(&size, &err);
 *     FLACDecInstance *dec = malloc(size);
 *     FLACDec_Create(dec, &err);
 *     FLACDec_Init(dec, &err);
 *     for (;;) {          // in, have: the stream's bytes not consumed yet
 *         uint32_t used, samples, outSize = sizeof out;  // out: 8 x 262,144 bytes
 *         uint32_t r = FLACDec_DecodeFrame(dec, in, have, &used, out, &outSize,
 *                                          &samples, &err, NULL);
 *         if (r == 0) play(out, outSize, samples);       // one planar frame
 *         else if (r == 1 && used == 0 && err != FLACDEC_ERR_BUFFER) break;
 *         in += used; have -= used;
 *         if ((r == FLACDEC_RESULT_NO_SYNC || (r == 1 && used == 0)) &&
 *             !read_more(&in, &have)) break;             // end of input
 *     }
 *     FLACDec_Close(dec);
 *     free(dec);
 *
 * This header is the host API: instance lifecycle, decoding, queries,
 * stream-information setters, seeking and the CFlacDecoderLib_ wrapper; a
 * host needs nothing else. It includes flacdec_stages.h, the stage entry
 * points, for hosts that drive decoding themselves.
 *
 * Results and error words: see "Results and error codes" below, the one
 * place that tells them apart.
 *
 * Null pointers, host API: the instance and every output argument are
 * tested; a null one is refused with FLACDEC_ERR_NULL_POINTER and nothing is
 * written. A null error word makes a call return its failure value and do
 * nothing else (FLACDec_GetStreamHeaderSize excepted, see there). The
 * functions without an error word return a neutral value for a null
 * instance, as stated beside them. A null input is refused with
 * FLACDEC_ERR_NO_INPUT where stated beside the function; elsewhere inputs
 * must be valid. The stage entry points have rules of their own (see
 * flacdec_stages.h).
 *
 * Threads: every call runs to completion on the caller's thread; the library
 * starts none. An instance (and a wrapper context) is used by one thread at
 * a time: one instance per thread, and different instances may decode on
 * different threads at once. The only state shared between instances is the
 * four process-wide dispatch slots (see flacdec_stages.h): the decoder
 * stores the library's own readers there, always the same four, with atomic
 * stores.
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

/* ---- Results and error codes ----
 * Every call has a result (what it returns) and, where it takes one, an
 * error word (a uint32_t passed by address, into which it stores a code).
 * The two share numbers but not meanings: result FLACDEC_RESULT_NO_SYNC and
 * error FLACDEC_ERR_STREAMINFO_BLOCK_SIZE are both 4. Compare a result only
 * with 0, 1 and FLACDEC_RESULT_NO_SYNC, and an error word only with the
 * FLACDEC_ERR_ codes below.
 *
 * Results: 0 success, 1 failure (the error word says why), unless stated
 * otherwise beside a function, and: */
/* No frame sync in the input: returned by FLACDec_DecodeFrame,
 * CFlacDecoderLib_Process and FLACDec_SearchFrameSync, whose error word (where
 * there is one) then holds FLACDEC_ERR_END_OF_DATA. */
#define FLACDEC_RESULT_NO_SYNC 4u

/* Error codes, one meaning each (FLACDec_ErrorString gives a short text): */
/* No error. */
#define FLACDEC_SUCCESS 0u
/* The input ended inside a frame or, on a stream's first call, inside its
 * metadata (call again with more input from the same byte); or the output
 * buffer is below what the frame fills (see FLACDec_DecodeFrame); or codec
 * data that ends inside a metadata block. */
#define FLACDEC_ERR_BUFFER 2u
/* STREAMINFO's sample rate is 0 or above 655,350 Hz. */
#define FLACDEC_ERR_STREAMINFO_SAMPLE_RATE 3u
/* STREAMINFO's minimum or maximum block size is below 16. */
#define FLACDEC_ERR_STREAMINFO_BLOCK_SIZE 4u
/* STREAMINFO's bits per sample are outside 4 to 24. */
#define FLACDEC_ERR_STREAMINFO_BITS_PER_SAMPLE 5u
/* A null instance, or another null pointer argument that the function
 * tests. */
#define FLACDEC_ERR_NULL_POINTER 13u
/* A damaged frame: its header refused, or subframe contents that cannot be
 * decoded (a reserved subframe type, a residual whose partitions do not fit
 * the block, a negative prediction shift); also, with result 0 and the frame
 * delivered, padding bits before its footer that are not zero. */
#define FLACDEC_ERR_CORRUPT_FRAME 15u
/* A channel assignment that does not fit the subframes asked for. */
#define FLACDEC_ERR_INVALID_HEADER 16u
/* The bit reader could not be initialised. */
#define FLACDEC_ERR_BITSTREAM_INIT 17u
/* A null input pointer. */
#define FLACDEC_ERR_NO_INPUT 18u
/* No frame sync before the input ran out (for FLACDec_ProbeFrame and
 * FLACDec_BisectFrame: no frame found). */
#define FLACDEC_ERR_END_OF_DATA 19u
/* The input ended before a "fLaC" stream marker. */
#define FLACDEC_ERR_NO_STREAM_MARKER 21u
/* The metadata held no STREAMINFO block whose values are accepted (or, where
 * a call needs them, the instance knows no stream information). */
#define FLACDEC_ERR_NO_STREAMINFO 22u
/* A linear-prediction subframe with the reserved precision code 15. */
#define FLACDEC_ERR_LPC_PRECISION 23u
/* A residual with the reserved coding method 2 or 3. */
#define FLACDEC_ERR_RESIDUAL_CODING 24u
/* A seek table without a real point at or before the target, or no seek
 * table at all. */
#define FLACDEC_ERR_NO_SEEK_POINT 26u
/* With result 0 and the frame delivered: the first frame of a stream whose
 * metadata was found damaged (see FLACDec_GetMetadataStatus). */
#define FLACDEC_ERR_METADATA_DAMAGED 27u
/* The stream needs more channels or a larger block than the instance was
 * made for (FLACDec_CreateFor): a STREAMINFO block, codec data or a frame
 * header. Nothing is taken and nothing written: the instance is as it was,
 * and an instance made for more (FLACDec_Create's takes any stream) decodes
 * from the same byte. */
#define FLACDEC_ERR_INSTANCE_TOO_SMALL 28u
/* A channel count outside 1 to 8, or a maximum block size outside 1 to
 * 65,536, asked of FLACDec_GetInstanceSizeFor or FLACDec_CreateFor. */
#define FLACDEC_ERR_INVALID_ARGUMENT 29u
/* The wrapper's allocation failed. */
#define FLACDEC_ERR_ALLOC 64002u

/* Room per channel for the largest frame there can be, in bytes (65,536
 * samples in 32-bit containers): channels x this holds any frame with that
 * many channels. A decode call needs only what its frame fills (see
 * FLACDec_DecodeFrame); FLACDec_GetOutputBuffSize reports this worst case
 * until the stream's information is known. */
#define FLACDEC_OUTPUT_BYTES_PER_CHANNEL 262144u

/* Values of FLACDec_GetMetadataStatus. */
#define FLACDEC_METADATA_INTACT 0u
#define FLACDEC_METADATA_DAMAGED 1u
#define FLACDEC_METADATA_NONE 2u

/* Values of FLACDec_GetFrameCrcStatus. */
#define FLACDEC_FRAME_CRC_OK 0u
#define FLACDEC_FRAME_CRC_MISMATCH 1u
#define FLACDEC_FRAME_CRC_NONE 2u

/* The decoder instance: opaque, allocated by the caller at the size that
 * FLACDec_GetInstanceSize (or FLACDec_GetInstanceSizeFor) reports, in memory
 * as malloc returns it (any 8-byte boundary will do). Every bit-reader
 * argument of the stage entry points is an instance too: the reader is the
 * instance's leading part. */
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

/* ==================================================================== */
/* Host API                                                              */
/* ==================================================================== */

/* ---- Version and error text ---- */
/* "MAJOR.MINOR.PATCH" of the library that runs, which may be another build
 * than the one whose header a program was compiled with. */
FLACDEC_API const char *FLACDec_GetVersion(void);
/* A short English text for an error code; never null ("unknown error" for a
 * code the library does not use). */
FLACDEC_API const char *FLACDec_ErrorString(uint32_t error);

/* ---- Instance lifecycle ----
 * FLACDec_GetInstanceSize, allocate that many bytes, FLACDec_Create,
 * FLACDec_Init; then decode; FLACDec_Close, and the host frees the memory.
 * The memory needs no more alignment than malloc gives (8 bytes will do).
 * The error word is set to FLACDEC_SUCCESS on success. */
/* The size of an instance for any stream: 8 channels of 65,536-sample blocks
 * (about 2 MiB). */
FLACDEC_API uint32_t FLACDec_GetInstanceSize(uint32_t *size, uint32_t *error);
/* Puts memory of the reported size (from malloc: it need not be zeroed) into
 * a defined state: no stream information, no tags, no frame. */
FLACDEC_API uint32_t FLACDec_Create(FLACDecInstance *instance, uint32_t *error);
/* A sized instance, for a host that knows the stream before decoding it
 * (from STREAMINFO or a container's codec data): room for `channels` (1 to
 * 8) channels of blocks of up to maxBlockSize (1 to 65,536) samples. Stereo
 * with 4096-sample blocks takes under 40 KiB. FLACDec_GetInstanceSizeFor
 * reports the size, FLACDec_CreateFor sets such memory up as FLACDec_Create
 * does; the rest of the lifecycle and every other call are the same. A
 * STREAMINFO block, codec data or a frame header with more channels or a
 * larger block than the instance was made for is refused with
 * FLACDEC_ERR_INSTANCE_TOO_SMALL, with nothing taken or written (a decode
 * call consumes nothing): the host may go on with a larger instance from the
 * same byte. Errors: FLACDEC_ERR_INVALID_ARGUMENT (channels or maxBlockSize
 * out of range, nothing written), FLACDEC_ERR_NULL_POINTER (size or
 * instance null); a null error word makes them return 1 and do nothing. */
FLACDEC_API uint32_t FLACDec_GetInstanceSizeFor(uint32_t channels, uint32_t maxBlockSize, uint32_t *size,
                                                uint32_t *error);
FLACDEC_API uint32_t FLACDec_CreateFor(FLACDecInstance *instance, uint32_t channels, uint32_t maxBlockSize,
                                       uint32_t *error);
/* Starts a stream anew: the next FLACDec_DecodeFrame is a first call. The
 * stream information the instance holds (read from STREAMINFO or set) is
 * kept: when the next input holds no stream marker, as after the host moved
 * its input into the stream's frames, decoding goes on with it. The tags and
 * the values the queries report are kept too, until the next stream's
 * metadata or frame replaces them. */
FLACDEC_API uint32_t FLACDec_Init(FLACDecInstance *instance, uint32_t *error);
/* Releases nothing (the host frees the memory); always returns 0, also for a
 * null instance. */
FLACDEC_API uint32_t FLACDec_Close(FLACDecInstance *instance);

/* ---- Decoding ---- */
/* Decodes at most one frame, reading from input[0] and never beyond
 * input[inputSize - 1]. Results:
 *   0: a frame was written to output; error 0, or FLACDEC_ERR_CORRUPT_FRAME
 *      when its padding bits were not zero, or FLACDEC_ERR_METADATA_DAMAGED
 *      on a first call that found the metadata damaged (see
 *      FLACDec_GetMetadataStatus). *samples is the frame's samples
 *      per channel, *outputSize the bytes written, *consumed the input bytes
 *      the call used (with any bytes before the frame that held none);
 *   1 with *consumed > 0: a damaged frame was refused; skip the consumed
 *      bytes and call again;
 *   1 with *consumed 0 and FLACDEC_ERR_BUFFER: the input ended inside a
 *      frame, or, on the first call of a stream read from its marker, inside
 *      the metadata: call again with more input starting at the same byte;
 *      also when *outputSize was below what the frame fills, its channels x
 *      its block size x its container width (2 or 4 bytes; 4 for a wrapper
 *      that widens to 24 bits): then *outputSize is set to 0, nothing is
 *      written, and FLACDec_GetOutputBuffSize reports the room the frame
 *      needs; call again with that much, at the same byte;
 *   1 with *consumed 0 and FLACDEC_ERR_INSTANCE_TOO_SMALL: the stream's
 *      STREAMINFO (on a first call) or the next frame has more channels or
 *      a larger block than a sized instance was made for (see
 *      FLACDec_CreateFor); nothing is taken or written, and an instance made
 *      for more decodes from the same byte;
 *   1 with *consumed 0 and any other error: FLACDEC_ERR_NULL_POINTER,
 *      FLACDEC_ERR_NO_INPUT (input null), and on a first call
 *      FLACDEC_ERR_NO_STREAM_MARKER or FLACDEC_ERR_NO_STREAMINFO (also for
 *      a STREAMINFO block whose values are refused): not a stream the
 *      decoder can read;
 *   FLACDEC_RESULT_NO_SYNC (4): no frame sync in the input, error
 *      FLACDEC_ERR_END_OF_DATA; skip the consumed bytes, call again with more.
 *      The last few bytes, which may begin a frame that the input cuts, are
 *      not consumed (a 0xFF among them included), so *consumed may be 0.
 * *outputSize is the output's capacity in bytes on entry. Output is planar
 * unless FLACDec_SetOutputLayout chose interleaved:
 * channel c starts at byte c x samples x width; frames of at most 16 bits
 * per sample give signed 16-bit samples scaled to 16 bits (width 2), deeper
 * ones signed 32-bit words aligned to 24 bits (width 4).
 * The first call after FLACDec_Init finds the "fLaC" marker and reads the
 * metadata, so its input must hold all of it (FLACDec_GetStreamHeaderSize
 * says how much that is); an instance that knows its stream from before
 * takes an input without a marker for more frames of that stream.
 * externalStreamInfo is a flag in a pointer's place: it is never read, only
 * compared with null. Non-null says that the host has set the stream
 * information with the FLACDec_SetMetaDataStreamInfo setters, and the call
 * then expects frames, not a marker. Only the calls that start a stream look
 * at it (until one was given a non-null one or found a frame sync); a host
 * that gave its stream information with FLACDec_SetCodecData (or restarted
 * with FLACDec_Reposition) needs none and may pass null.
 * The error word always holds the outcome. A first call stores the library's
 * readers in the dispatch slots. */
FLACDEC_API uint32_t FLACDec_DecodeFrame(FLACDecInstance *instance, const uint8_t *input,
                                         uint32_t inputSize, uint32_t *consumed,
                                         uint8_t *output, uint32_t *outputSize,
                                         uint32_t *samples, uint32_t *error,
                                         const void *externalStreamInfo);
/* Returns a status, not a result: FLACDEC_FRAME_CRC_OK (0) when the last
 * frame delivered matched its CRC-16 footer, FLACDEC_FRAME_CRC_MISMATCH (1)
 * when it did not, FLACDEC_FRAME_CRC_NONE (2) when no frame was delivered
 * since FLACDec_Init, or for a null instance. */
FLACDEC_API uint32_t FLACDec_GetFrameCrcStatus(const FLACDecInstance *instance);
/* Damaged metadata. Once a valid STREAMINFO is known, a chain of metadata
 * blocks that turns impossible (a second STREAMINFO or a block of the
 * forbidden type 127, unless the chain still ends right before a frame
 * header; or, when the host said its input reaches the stream's end, a
 * block that runs past that end) is taken to end at the last sound block:
 * the first call of the stream reads the blocks up to there and decodes the
 * first frame whose whole header the stream's information accepts after
 * them. That call, when it delivers the frame with nothing else to report,
 * stores FLACDEC_ERR_METADATA_DAMAGED in the error word with result 0 (a
 * frame was written, as ever with result 0). Returns a status:
 * FLACDEC_METADATA_DAMAGED after such a walk, FLACDEC_METADATA_INTACT after
 * a walk over a sound chain, FLACDEC_METADATA_NONE when no first call has
 * read a stream's metadata since FLACDec_Create (and for a null instance).
 * FLACDec_Init and FLACDec_Reposition keep it. */
FLACDEC_API uint32_t FLACDec_GetMetadataStatus(const FLACDecInstance *instance);
/* atEnd 1: the inputs of the calls from now on reach the end of the stream
 * (a whole file in memory, or the last window of one), so metadata that
 * runs past an input's end is damage, not a cut; 0 (what FLACDec_Create
 * sets; FLACDec_Init keeps it): more may follow. Only the first call's
 * metadata walk consults it. Returns 0, or 1 for a null instance or another
 * value (changing nothing); no error word. */
FLACDEC_API uint32_t FLACDec_SetEndOfStream(FLACDecInstance *instance, uint32_t atEnd);
/* First sample number (per channel, from the stream's start) of the last
 * frame delivered since FLACDec_Init, from its header's coded number: the
 * sample number itself in a variable-block-size stream; otherwise the frame
 * number times the stream's fixed block size, the size its frames have:
 *  - the frame right after the one delivered before (frame number one
 *    more) starts where that one ended;
 *  - else the block size of the stream's frame 0 when the instance decoded
 *    it (kept across FLACDec_Init and FLACDec_Reposition, forgotten with new
 *    stream information);
 *  - else STREAMINFO's maximum block size, unless the frame is longer (the
 *    maximum understated: the frame's own size), or shorter without being
 *    the stream's short last frame (the maximum overstated: its own size).
 *    The last frame is the one that ends at STREAMINFO's total; without a
 *    total, a frame shorter than the maximum is the last when the minimum
 *    and maximum block sizes agree or it has the minimum's size.
 * Early encoders wrote sample numbers into fixed-block-size frames of
 * streams whose minimum and maximum block sizes differ; such a number is
 * taken as a sample number where the frame-number position would lie past
 * STREAMINFO's total or would not continue the frame before, and from then
 * on for the stream; also where it would lie 2^36 samples or more in, and,
 * with no total and no frame of the stream seen to follow its frame number,
 * 2^28 or more (as when a host seeks before it plays). Hosts use it to keep
 * their timeline across damaged frames and repositioning. Returns 0 and sets
 * *sample, or 1 (a null argument, or no frame delivered since FLACDec_Init).
 * No error word. */
FLACDEC_API uint32_t FLACDec_GetFrameFirstSample(const FLACDecInstance *instance, uint64_t *sample);
/* Walks the start of a stream, without decoding: finds the "fLaC" marker (its
 * first occurrence, as the decoder does) and the metadata block headers after
 * it. Returns 0 with *needed set to the offset of the first frame (the byte
 * after the last metadata block) and *error FLACDEC_SUCCESS; or, for a chain
 * that turns impossible after a valid STREAMINFO (see
 * FLACDec_GetMetadataStatus), *needed the end of the last sound block, from
 * which the decoder looks for the first frame, and *error
 * FLACDEC_ERR_METADATA_DAMAGED. Returns 1 with *error set otherwise:
 *   FLACDEC_ERR_BUFFER: the input ends before the metadata does; *needed is
 *     the fewest input bytes the walk must see to go on (always > size);
 *   FLACDEC_ERR_NO_STREAM_MARKER: no complete marker in the input (*needed 0);
 *   FLACDEC_ERR_NO_INPUT: input is null; FLACDEC_ERR_NULL_POINTER: needed is
 *     null (error may be null, then only the result reports). */
FLACDEC_API uint32_t FLACDec_GetStreamHeaderSize(const uint8_t *input, uint32_t size, uint32_t *needed,
                                                 uint32_t *error);
/* FLACDec_GetStreamHeaderSize over an input that may be longer than 4 GiB:
 * the same walk, results and errors, with 64-bit sizes. A chain of large
 * PADDING blocks (each up to 16 MiB) may legally pass 2^32 bytes; a host that
 * maps the whole file learns where its frames start, and the walk reads the
 * block headers and STREAMINFO alone, never the other bodies (the pages of a
 * mapped padding are not touched). The marker is looked for in the first
 * 4 GiB. */
FLACDEC_API uint32_t FLACDec_GetStreamHeaderSize64(const uint8_t *input, uint64_t size, uint64_t *needed,
                                                   uint32_t *error);

/* ---- Stream queries ----
 * The four value queries report the last frame header decoded; before the
 * first frame of a stream read from its marker, the sample width, channel
 * count and sample rate are STREAMINFO's. The setters do not change what
 * they report. A fresh instance reports 0. */
/* Bits per sample; 0 for a null instance. */
FLACDEC_API uint32_t FLACDec_GetSampleSize(const FLACDecInstance *instance);
/* Channels; 0 for a null instance. */
FLACDEC_API uint32_t FLACDec_GetNumChannels(const FLACDecInstance *instance);
/* Sample rate in Hz; 0 for a null instance. */
FLACDEC_API uint32_t FLACDec_GetSampleRate(const FLACDecInstance *instance);
/* Samples per channel of the last frame; 0 for a null instance. */
FLACDEC_API uint32_t FLACDec_GetBlockSize(const FLACDecInstance *instance);
/* Fills *info: fixedBlockSize from the stream information (its block size
 * when minimum and maximum agree, set or read, else 0), the other three as
 * the queries above. Writes nothing when either argument is null. */
FLACDEC_API void FLACDec_GetInfo(const FLACDecInstance *instance, FLACDecInfo *info);
/* Copies the tags of the last VORBIS_COMMENT block read (each text field
 * whole, bytes after the NUL included); empty texts and zeros when none was
 * read. Writes nothing when either argument is null. */
FLACDEC_API void FLACDec_GetMetaData(const FLACDecInstance *instance, FLACDecMetaData *metaData);
/* Output room for the frames to come. Once the decoder takes the stream
 * information (read from STREAMINFO, given by FLACDec_SetCodecData, or set
 * and marked by a first call): what the stream's largest frame fills, its
 * channels x its maximum block size x its container width (2 bytes up to 16
 * bits per sample, 4 above; 4 for a wrapper that widens to 24 bits). Before
 * that: channels x FLACDEC_OUTPUT_BYTES_PER_CHANNEL, with the channels of the
 * last frame header, else of the stream information, else 8. After a frame
 * was refused for room, never less than what that frame needed, so that a
 * host grows its buffer and retries even when STREAMINFO understates the
 * block size. */
FLACDEC_API uint32_t FLACDec_GetOutputBuffSize(uint32_t *size, const FLACDecInstance *instance,
                                               uint32_t *error);
/* Copies the stream information the instance holds (read from STREAMINFO,
 * given as codec data or set), total samples and MD5 signature included.
 * Returns 0, or 1 when either argument is null (writing nothing). */
FLACDEC_API uint32_t FLACDec_GetStreamInfo(const FLACDecInstance *instance, FLACDecStreamInfo *streamInfo);
/* sizeof(FLACDecStreamInfo), 56; needs no instance. */
FLACDEC_API uint32_t FLACDec_GetMetaDataStreamInfoSize(uint32_t *size, uint32_t *error);
/* MD5's starting state (RFC 1321), for hosts that check the decoded audio
 * against STREAMINFO's signature: state[0..3] the four chaining words,
 * count[0..1] the bit count (set to 0). Does nothing when either is null. */
FLACDEC_API void FLACDec_MD5Init(uint32_t *state, uint32_t *count);

/* ---- Stream-information setters ----
 * For a host that knows the stream's parameters from elsewhere (a container):
 * after FLACDec_Init, set them and pass a non-null externalStreamInfo to the
 * first FLACDec_DecodeFrame (or call FLACDec_Reposition). Each setter stores
 * its value as given, with none of the range checks a STREAMINFO block
 * passes; a STREAMINFO block read later overwrites them. They return 0, or 1
 * for a null instance (storing nothing); no error word. */
FLACDEC_API uint32_t FLACDec_SetMetaDataStreamInfoNumChannels(FLACDecInstance *instance, uint32_t value);
FLACDEC_API uint32_t FLACDec_SetMetaDataStreamInfoMinBlkSize(FLACDecInstance *instance, uint32_t value);
FLACDEC_API uint32_t FLACDec_SetMetaDataStreamInfoMaxBlkSize(FLACDecInstance *instance, uint32_t value);
FLACDEC_API uint32_t FLACDec_SetMetaDataStreamInfoSampleRate(FLACDecInstance *instance, uint32_t value);
FLACDEC_API uint32_t FLACDec_SetMetaDataStreamInfoMinFrmSize(FLACDecInstance *instance, uint32_t value);
FLACDEC_API uint32_t FLACDec_SetMetaDataStreamInfoMaxFrmSize(FLACDecInstance *instance, uint32_t value);
FLACDEC_API uint32_t FLACDec_SetMetaDataStreamInfoSampleSize(FLACDecInstance *instance, uint32_t value);
/* Samples per channel of the whole stream (0: unknown), which the frame
 * probe and the bisection use. */
FLACDEC_API uint32_t FLACDec_SetMetaDataStreamInfoTotalSamples(FLACDecInstance *instance, uint64_t value);
/* md5: 16 bytes, not null. */
FLACDEC_API uint32_t FLACDec_SetMetaDataStreamInfoMd5Sum(FLACDecInstance *instance, const uint8_t *md5);

/* ---- Stream information from codec data ----
 * The one call for a host whose container gives STREAMINFO as codec data,
 * in any of the forms containers store it:
 *   - the bare 34-byte STREAMINFO body (exactly 34 bytes);
 *   - the STREAMINFO block with its 4-byte metadata block header;
 *   - the stream marker "fLaC" and that block;
 *   - the Ogg mapping's first header packet: 0x7F "FLAC", the mapping's
 *     version (major 1, minor), a 16-bit count of header packets, "fLaC" and
 *     the block;
 * and, in the last three forms, the complete stream header: the metadata
 * blocks that follow STREAMINFO (the last VORBIS_COMMENT's tags are taken)
 * up to the last-block flag or the data's end, with anything after the last
 * block ignored. Call it after FLACDec_Init (which clears the mark, not the
 * information; FLACDec_Reposition sets the mark again): it sets
 * the whole stream information, total samples and MD5 signature included,
 * makes it what the queries report, and marks it taken, so that the next
 * FLACDec_DecodeFrame expects frames whatever its last argument.
 * Errors, each leaving the instance as it was:
 *   FLACDEC_ERR_STREAMINFO_BLOCK_SIZE: a block size below 16 (a minimum
 *     above the maximum is taken, as in a stream); _SAMPLE_RATE: 0 or
 *     above 655,350 Hz;
 *     _BITS_PER_SAMPLE: outside 4 to 24 bits;
 *   FLACDEC_ERR_NO_STREAMINFO: fewer than 34 bytes of STREAMINFO, a first
 *     block that is not STREAMINFO or whose length is below 34;
 *   FLACDEC_ERR_BUFFER: the data ends inside a block after STREAMINFO;
 *   FLACDEC_ERR_NO_STREAM_MARKER: an Ogg packet without "FLAC", of another
 *     major version, or without "fLaC" after its header;
 *   FLACDEC_ERR_INSTANCE_TOO_SMALL: more channels or a larger maximum block
 *     size than a sized instance was made for;
 *   FLACDEC_ERR_NULL_POINTER (instance), FLACDEC_ERR_NO_INPUT (data null).
 * A null error word makes it return 1 and do nothing else. Stores the
 * library's readers in the dispatch slots. */
FLACDEC_API uint32_t FLACDec_SetCodecData(FLACDecInstance *instance, const uint8_t *data, uint32_t size,
                                          uint32_t *error);

/* ---- Output layout ----
 * How FLACDec_DecodeFrame lays out the samples of a frame in the host's
 * buffer. Planar (the default): channel c starts at byte c x samples x width.
 * Interleaved: sample i of channel c is at index i x channels + c, as hosts
 * play it. Only positions differ: the container (16-bit or 32-bit words),
 * the scaling, the stereo decorrelation, *samples, *outputSize and *consumed
 * are the same in both. Through the wrapper: CFlacDecoderLib_SetOutputLayout. */
#define FLACDEC_LAYOUT_PLANAR 0u
#define FLACDEC_LAYOUT_INTERLEAVED 1u
/* Sets the layout of the frames decoded from now on. FLACDec_Create sets
 * planar; the layout set is kept across FLACDec_Init and FLACDec_Reposition
 * until set again or the instance is created again. Returns 0, or 1 for a
 * null instance or a layout other than the two above (changing nothing); no
 * error word. */
FLACDEC_API uint32_t FLACDec_SetOutputLayout(FLACDecInstance *instance, uint32_t layout);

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
 * the header codes them and the stream's are known, and a first sample (as
 * FLACDec_GetFrameFirstSample would place the frame, with what the instance
 * knows of the stream) below the stream's total samples, when that is known.
 * Any block size counts, as the decoder takes any: STREAMINFO's maximum may
 * understate the stream's.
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
 * end of the last metadata block). Placeholder points are ignored. Needs no
 * instance.
 * Result 0: *point is the real point with the greatest sample number at or
 * before target, and *offset its frame's offset in the input's coordinates
 * (the first frame's offset plus the point's stream offset: an absolute
 * stream offset when the input starts at the stream's first byte).
 * Result 1 with *error:
 *   FLACDEC_ERR_NO_SEEK_POINT: no seek table, or no real point at or before
 *     target; *point is zeroed and *offset is the first frame's offset, the
 *     place to bisect from; also for damaged metadata (as
 *     FLACDec_GetStreamHeaderSize tells it), whose seek points cannot be
 *     placed: *offset is then the end of the last sound block;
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
 * confirmed frame in the window), FLACDEC_ERR_NULL_POINTER (instance, read
 * or frame null), FLACDEC_ERR_NO_INPUT (window null or below 64 bytes),
 * FLACDEC_ERR_NO_STREAMINFO. host is passed to read as it is and may be
 * null. *reads (may be null) receives the number of reads made, also on
 * failure. */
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
 * stream information yet (then it is left as FLACDec_Init leaves it).
 * Stores the library's readers in the dispatch slots. */
FLACDEC_API uint32_t FLACDec_Reposition(FLACDecInstance *instance, uint32_t *error);

/* ---- Host wrapper ----
 * Owns one decoder for the host: allocates it (with the C allocator), drives
 * it a frame at a time and converts the output to the width the host asked
 * for. The only part of the library that allocates or logs. */

/* Host wrapper context: seven word-sized slots, owned by the host. */
typedef struct CFlacDecoderLibContext {
    FLACDecInstance *decoderInstance; /* slot 0: written by the wrapper */
    uint8_t *streamInfoBuffer;        /* slot 1: 56 bytes for the host's use,
                                         allocated and freed by the wrapper,
                                         never read or written by it */
    uintptr_t hostSlot2;              /* slots 2, 3 and 5: the host's own */
    uintptr_t hostSlot3;
    uint32_t outputBitDepth;          /* slot 4: 16 or 24 */
    uintptr_t hostSlot5;
    const void *externalStreamInfo;   /* slot 6: passed as FLACDec_DecodeFrame's
                                         last argument, a flag never read:
                                         non-null: the host set the stream
                                         information with the setters (not
                                         needed after CFlacDecoderLib_SetCodecData) */
} CFlacDecoderLibContext;

/* Allocates the stream-information buffer and a decoder, creates and
 * initialises it, and records outputBitDepth (16 or 24; any other value
 * turns conversion off). No result: *status is 0 (ready), 1 (creating or
 * initialising the decoder failed; an initialisation failure also logs one
 * error line under the tag "FLACDec_Wrapper"), FLACDEC_ERR_ALLOC (an
 * allocation failed) or FLACDEC_ERR_NULL_POINTER (context null, nothing
 * else done). On the other failures both pointers of the context are null
 * and nothing stays allocated. A null status makes the call do nothing.
 * The decoder is one for any stream (FLACDec_Create's, about 2.1 MB). */
FLACDEC_API void CFlacDecoderLib_Meminit(CFlacDecoderLibContext *context, uint32_t *status,
                                         uint32_t outputBitDepth);
/* CFlacDecoderLib_Meminit with a decoder sized for a stream the host knows
 * (FLACDec_CreateFor: channels 1 to 8, blocks of up to maxBlockSize samples,
 * 1 to 65,536). *status as there, and FLACDEC_ERR_INVALID_ARGUMENT for a
 * shape outside those ranges (nothing allocated, both pointers null). A
 * stream or frame beyond the shape is refused by CFlacDecoderLib_Process and
 * CFlacDecoderLib_SetCodecData with FLACDEC_ERR_INSTANCE_TOO_SMALL (see
 * CFlacDecoderLib_GetLastError), nothing consumed: End, and go on with a
 * larger decoder from the same byte. */
FLACDEC_API void CFlacDecoderLib_MeminitFor(CFlacDecoderLibContext *context, uint32_t *status,
                                            uint32_t outputBitDepth, uint32_t channels, uint32_t maxBlockSize);
/* FLACDec_DecodeFrame on the context's decoder, with the context's
 * externalStreamInfo; the arguments mean what they mean there. Returns 0 (a
 * frame, converted: frames of more than 16 bits to 16-bit samples, their
 * bits 8 to 23, for depth 16; frames of at most 16 bits to 32-bit words
 * holding the sample at bits 8 to 23 with a zero top byte, not
 * sign-extended, for depth 24; *outputSize tells the converted size), 1 (a
 * null context, or the decoder's result 1) or FLACDEC_RESULT_NO_SYNC. The
 * decoder's error word is kept for CFlacDecoderLib_GetLastError: a frame with
 * non-zero padding bits comes back with result 0. A null output argument
 * gives result 1, as the decoder refuses it. The output must hold the frame
 * as the host gets it: channels x block size x 2 bytes at depth 16 (a deeper
 * frame is narrowed as the decoder writes it), x 4 at depth 24 (a frame of
 * at most 16 bits is widened in place after the decode), the decoder's own
 * container at other depths (CFlacDecoderLib_GetOutputBuffSize reports it);
 * a smaller one is refused before decoding, as the decoder refuses one below
 * the frame. *samples is 0 after every call that delivers no frame. The
 * context's decoder keeps that choice of container when a host calls
 * FLACDec_DecodeFrame on it directly. */
FLACDEC_API uint32_t CFlacDecoderLib_Process(CFlacDecoderLibContext *context, const uint8_t *input,
                                             uint32_t inputSize, uint8_t *output, uint32_t *outputSize,
                                             uint32_t *consumed, uint32_t *samples);
/* Frees the decoder and the stream-information buffer and sets both
 * pointers to null; a null context, or a second call, does nothing. */
FLACDEC_API void CFlacDecoderLib_End(CFlacDecoderLibContext *context);
/* Restart after the host repositioned its input in the same stream: the
 * stream information is kept (FLACDec_Reposition on the wrapper's decoder),
 * so the next CFlacDecoderLib_Process call decodes the first frame it finds
 * there. Returns 0, or 1 for a null context or decoder, or when no stream
 * information has been read or set yet. */
FLACDEC_API uint32_t CFlacDecoderLib_Reposition(CFlacDecoderLibContext *context);
/* FLACDec_SetCodecData on the context's decoder: after it, Process calls
 * expect frames without externalStreamInfo. Returns 0, or 1 (its error word
 * then in CFlacDecoderLib_GetLastError; a null context or decoder gives 1). */
FLACDEC_API uint32_t CFlacDecoderLib_SetCodecData(CFlacDecoderLibContext *context, const uint8_t *data,
                                                  uint32_t size);
/* The error word of the last CFlacDecoderLib_Process or
 * CFlacDecoderLib_SetCodecData call (FLACDEC_SUCCESS before any), which tells
 * a result of 1 with consumed 0 apart: FLACDEC_ERR_BUFFER (a cut frame or
 * too small an output: call again) from the errors of a stream the decoder
 * cannot read. FLACDEC_ERR_NULL_POINTER for a null context or decoder. */
FLACDEC_API uint32_t CFlacDecoderLib_GetLastError(const CFlacDecoderLibContext *context);
/* FLACDec_SetOutputLayout on the context's decoder (FLACDEC_LAYOUT_PLANAR,
 * the default, or FLACDEC_LAYOUT_INTERLEAVED); the conversion to the depth
 * asked for keeps the layout. Returns 0, or 1 for a null context or decoder
 * or another layout. */
FLACDEC_API uint32_t CFlacDecoderLib_SetOutputLayout(CFlacDecoderLibContext *context, uint32_t layout);
/* FLACDec_GetOutputBuffSize for the output of CFlacDecoderLib_Process: with
 * the container the conversion writes in place (4 bytes for depth 24).
 * Returns 0 with *size set, or 1 for a null argument or decoder. */
FLACDEC_API uint32_t CFlacDecoderLib_GetOutputBuffSize(const CFlacDecoderLibContext *context, uint32_t *size);

#ifdef __cplusplus
} /* extern "C" */
#endif

/* The stage entry points, dispatch slots and tables: for hosts that drive
 * decoding themselves; included here so that every host keeps one include. */
#include "flacdec_stages.h"

#endif /* FLACDEC_H */
