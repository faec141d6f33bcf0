// SPDX-License-Identifier: BSD-3-Clause
// The numbers of FLAC's stream marker and metadata blocks, named once for the
// walk over the reader and the walks over a host's bytes.
#pragma once

#include <cstdint>

namespace flacdec {

inline constexpr uint8_t kStreamMarker[4] = {'f', 'L', 'a', 'C'};
// The marker as one 32-bit read delivers it, first byte most significant.
inline constexpr uint32_t kStreamMarkerWord = uint32_t{kStreamMarker[0]} << 24 | uint32_t{kStreamMarker[1]} << 16 |
                                              uint32_t{kStreamMarker[2]} << 8 | kStreamMarker[3];

// Block header: the last-block flag, the type, the body's length in bytes.
inline constexpr uint32_t kBlockHeaderBytes = 4;
inline constexpr uint32_t kBlockTypeBits = 7;
inline constexpr uint32_t kBlockLengthBits = 24;
// In the header's first byte: the flag above the type.
inline constexpr uint32_t kLastBlockFlag = 1u << kBlockTypeBits;
inline constexpr uint32_t kBlockTypeMask = kLastBlockFlag - 1;

inline constexpr uint32_t kBlockStreamInfo = 0;
inline constexpr uint32_t kBlockSeekTable = 3;
inline constexpr uint32_t kBlockVorbisComment = 4;
// The one type the format forbids.
inline constexpr uint32_t kBlockInvalid = 127;

// STREAMINFO: a body of at least this many bytes holds the whole record.
inline constexpr uint32_t kStreamInfoBytes = 34;
// The values a STREAMINFO record must hold, wherever it is read from: tested
// in read_stream_info (stream_info.cpp) alone.
inline constexpr uint32_t kStreamInfoMinBlockSize = 16;
inline constexpr uint32_t kStreamInfoMaxSampleRate = 655350;
inline constexpr uint32_t kStreamInfoMinBitsField = 3;   // 4 bits per sample
inline constexpr uint32_t kStreamInfoMaxBitsField = 23;  // 24 bits per sample

// SEEKTABLE point: sample number (8 bytes), stream offset (8), frame samples (2).
inline constexpr uint32_t kSeekPointBytes = 18;
inline constexpr uint32_t kSeekPointOffsetAt = 8;
inline constexpr uint32_t kSeekPointSamplesAt = 16;

}  // namespace flacdec
