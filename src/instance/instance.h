// SPDX-License-Identifier: BSD-3-Clause
// The full layout of the decoder instance. Hosts see FLACDecInstance as an
// opaque type; the library's sources and the white-box tests include this.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "flacdec.h"

namespace flacdec {

// The most the reader takes from the caller's input at a time: a chunk. The
// reader reads each chunk in place in the caller's buffer, which outlives
// every read of a call, so the instance holds no copy of it.
inline constexpr uint32_t kChunkBytes = 524288;
inline constexpr uint32_t kMaxChannels = 8;
inline constexpr uint32_t kMaxBlockSize = 65536;
inline constexpr uint32_t kMaxLpcOrder = 32;

}  // namespace flacdec

// Bit-reader state. Invariants (while the input lasts):
//   0 <= bytePos <= bufferFill <= kChunkBytes;
//   the low bitsLeft bits of cache are unread, the next one is bit bitsLeft-1;
//   bytes enter the cache whole, so unread bits end on a stream byte boundary;
//   chunkStart + bytePos (mod 2^32) is the input offset of the next byte to
//   load, also before the first refill (BSInit sets chunkStart to -kChunkBytes).
struct FLACDecBitStream {
    // The current chunk's bytes in the caller's input. Before the first
    // refill the chunk is empty (bytePos == bufferFill) and nothing is read
    // through this pointer.
    const uint8_t *buffer;
    uint32_t bufferFill;
    uint32_t bitsLeft;
    uint32_t cache;
    uint32_t bytePos;
    uint32_t endOfData;
    // Running sums over every word loaded, added as the word leaves the cache.
    uint8_t crc8;
    uint32_t crc16;
    // Bits of the cached word owed to crc16 at the next load (those the last
    // load brought in, or those unread where the sums restarted; -1: none)
    // and to crc8 (0: the whole word; -1: none).
    // The fast paths take the word whole, four bytes at a time, only when
    // bitsAtLoad is 32 and crc8Bits 0: right after any full load.
    int32_t bitsAtLoad;
    int32_t crc8Bits;
    // Offset in the caller's input at which the current chunk starts.
    // Advanced only by a refill that delivered bytes.
    uint32_t chunkStart;
};

// The current frame's header values, filled by the frame header decoder (the
// metadata walk puts STREAMINFO's rate, channels and width here before the
// first frame); the subframes, the driver and the queries read them.
struct FLACDecFrameInfo {
    uint8_t syncByte0;
    uint8_t syncByte1;
    uint8_t variableBlocking;
    uint32_t blockSize;
    uint32_t sampleRate;
    uint32_t channels;
    uint32_t channelAssignment;
    uint32_t bitsPerSample;
    // The header's coded number: the frame number, or in a variable-block-size
    // stream the number of the frame's first sample.
    uint64_t codedNumber;
};

// How far the current stream has got: what the next decode call does first.
// FLACDec_Init clears the last two and keeps streamInfoValid.
struct FLACDecStreamProgress {
    // 1 when the stream record holds the stream's parameters: set by the
    // metadata walk when it meets STREAMINFO and by the external-stream-info
    // path; tested for the exact value 1.
    uint8_t streamInfoValid;
    // The stream's metadata is not to be looked for any more (external stream
    // information, or a restart at a known position).
    uint8_t metadataDone;
    // A frame sync has been found since the last FLACDec_Init.
    uint8_t firstFrameSeen;
    // FLACDEC_METADATA_INTACT, _DAMAGED or _NONE: how the last metadata walk
    // of a first call found the chain; kept by FLACDec_Init.
    uint8_t metadataStatus;
    // What the stream's frames have shown of its numbering, kept across
    // restarts in the same stream and forgotten with its stream information:
    // the block size of fixed-blocking frame 0 (0: not seen), and whether
    // fixed-blocking frames carry sample numbers or were seen to follow
    // their frame numbers.
    uint8_t samplesNumbered;
    uint8_t framesNumbered;
    uint32_t firstFrameBlock;
};

// The last frame handed to the host, as its queries report it.
struct FLACDecDeliveredFrame {
    // Where each channel went in the host's buffer of the call that
    // delivered it.
    uint8_t *outputChannel[flacdec::kMaxChannels];
    // Outcome of its CRC-16 check (FLACDEC_FRAME_CRC_OK, _MISMATCH, or _NONE
    // when none was delivered since FLACDec_Init).
    uint32_t frameCrcStatus;
    // Its first sample, valid when hasFirstSample is 1, with its coded
    // number and the first sample after it: where the next frame number
    // continues.
    uint8_t hasFirstSample;
    uint64_t firstSample;
    uint64_t codedNumber;
    uint64_t nextSample;
};

// Per-channel decoding: the subframe being decoded and what each channel's
// last subframe left.
struct FLACDecChannelState {
    uint32_t subframeSamples;
    uint32_t currentChannel;
    uint32_t writePos[flacdec::kMaxChannels];
    // Each channel's last subframe as decoded. The decoder needs them only
    // while that subframe decodes; the record keeps them, as FLACDec_Init
    // resets them, so that what a subframe left can be checked per channel
    // (the white-box tests do), a failed LPC subframe leaving the channel's
    // previous predictor.
    int32_t constantValue[flacdec::kMaxChannels];
    uint32_t subframeBps[flacdec::kMaxChannels];
    uint32_t wastedBits[flacdec::kMaxChannels];
    uint32_t predictorOrder[flacdec::kMaxChannels];
    int32_t lpcShift[flacdec::kMaxChannels];
    int32_t lpcCoefs[flacdec::kMaxChannels][flacdec::kMaxLpcOrder];
    int32_t *channelBuffer[flacdec::kMaxChannels];
};

struct FLACDecInstance {
    FLACDecBitStream bs;
    FLACDecInputData input;
    // No copy of the input follows the window: the reader takes its chunks
    // (kChunkBytes) in place, which keeps 512 KiB of copies and memory out of
    // every instance.
    FLACDecStreamInfo streamInfo;
    FLACDecFrameInfo frameInfo;
    FLACDecMetaData metaData;
    FLACDecStreamProgress progress;
    FLACDecDeliveredFrame delivered;
    FLACDecChannelState ch;
    // FLACDEC_LAYOUT_PLANAR or _INTERLEAVED: set by FLACDec_Create and the
    // host's setter only, so that FLACDec_Init restarts keep it.
    uint32_t outputLayout;
    // Set by the host (FLACDec_SetEndOfStream) only: its inputs reach the end
    // of the stream.
    uint8_t inputEndsStream;
    // Output room. minOutputWidth: the container width the wrapper's
    // conversion needs in place (4 to widen 16-bit frames; 0: the frame's
    // own), set by the wrapper only. narrowDeepFrames: 1 when frames above
    // 16 bits are written as 16-bit samples (the wrapper's depth 16), so
    // that they take the room the host gets. refusedRoom: the most that a
    // frame refused for room needed since the stream's information was
    // taken, so that the room reported covers a frame larger than STREAMINFO
    // says.
    uint32_t minOutputWidth;
    uint8_t narrowDeepFrames;
    uint32_t refusedRoom;
    // The error word of the wrapper's last call on this instance.
    uint32_t wrapperError;
    // What the channel buffers after the record were made for (see
    // instance/sample_area.h): FLACDec_Create makes all 8 x 65,536,
    // FLACDec_CreateFor what the host asked; fixed until created again.
    uint32_t sampleChannels;
    uint32_t sampleBlock;
};

// The reader functions take the instance; the reader is its leading part.
static_assert(std::is_standard_layout_v<FLACDecInstance>);
// Hosts allocate the instance with malloc, which promises 8 bytes on 32-bit
// ARM: the record asks for no more, and the channel buffers align themselves
// inside the memory.
static_assert(alignof(FLACDecInstance) <= 8);
static_assert(offsetof(FLACDecInstance, bs) == 0);

// Records that cross the API and live in the instance, pinned on every target:
// hosts built for 32-bit ARM and for 64-bit processors compile against the
// same header and must find each field where the library puts it.
static_assert(sizeof(void *) == 4 || sizeof(void *) == 8, "32-bit and 64-bit targets only");
static_assert(sizeof(FLACDecStreamInfo) == 56, "stream information is 56 bytes on every target");
static_assert(alignof(FLACDecStreamInfo) == 8, "a 64-bit count aligned to 8 bytes");
static_assert(offsetof(FLACDecStreamInfo, reserved) == 0);
static_assert(offsetof(FLACDecStreamInfo, minBlockSize) == 4);
static_assert(offsetof(FLACDecStreamInfo, maxBlockSize) == 8);
static_assert(offsetof(FLACDecStreamInfo, minFrameSize) == 12);
static_assert(offsetof(FLACDecStreamInfo, maxFrameSize) == 16);
static_assert(offsetof(FLACDecStreamInfo, sampleRate) == 20);
static_assert(offsetof(FLACDecStreamInfo, channels) == 24);
static_assert(offsetof(FLACDecStreamInfo, bitsPerSample) == 28);
static_assert(offsetof(FLACDecStreamInfo, totalSamples) == 32);
static_assert(offsetof(FLACDecStreamInfo, md5) == 40);

static_assert(sizeof(FLACDecMetaData) == 408, "tag record is 408 bytes with no gaps");
static_assert(alignof(FLACDecMetaData) == 4);
static_assert(offsetof(FLACDecMetaData, artist) == 0);
static_assert(offsetof(FLACDecMetaData, title) == 100);
static_assert(offsetof(FLACDecMetaData, album) == 200);
static_assert(offsetof(FLACDecMetaData, year) == 300);
static_assert(offsetof(FLACDecMetaData, genre) == 304);
static_assert(offsetof(FLACDecMetaData, trackNumber) == 404);

// A pointer, then three words: 16 bytes on 32-bit targets, 24 (with 4 bytes
// of tail padding) on 64-bit ones.
static_assert(sizeof(FLACDecInputData) == (sizeof(void *) == 8 ? 24 : 16));
static_assert(alignof(FLACDecInputData) == sizeof(void *));
static_assert(offsetof(FLACDecInputData, data) == 0);
static_assert(offsetof(FLACDecInputData, totalBytes) == sizeof(void *));
static_assert(offsetof(FLACDecInputData, remainingBytes) == sizeof(void *) + 4);
static_assert(offsetof(FLACDecInputData, exhausted) == sizeof(void *) + 8);
