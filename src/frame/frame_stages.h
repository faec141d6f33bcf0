// SPDX-License-Identifier: BSD-3-Clause
// The frame's first stages as the driver calls them: each takes the reader
// and typed records and returns a status. They are written over a reader
// type, like the subframes: the driver runs them on the inline reader when
// the dispatch slots hold the library's own. FLACDec_SearchFrameSync and
// FLACDec_DecodeFrameHeader are shells over them that keep the results in
// the frame record.
#pragma once

#include <cstdint>
#include <cstring>
#include <type_traits>

#include "bitstream/reader_core.h"
#include "common/status.h"
#include "frame/frame_header_parse.h"
#include "instance/sample_area.h"

namespace flacdec {

// The two bytes of a sync code as read: 0xFF, then 0xF8 to 0xFB.
struct FrameSync {
    uint8_t bytes[2];
};

// Reads on a byte at a time to the next sync code; false once every byte of
// the caller's input has reached the cache without one.
template <class R>
bool find_frame_sync(R &r, FrameSync &sync) {
    uint32_t b = r.frame_bits(8);
    for (;;) {
        // Once the whole input has reached the cache, at most three bytes
        // follow the one just read: too few for a header, so the search stops.
        if (input_all_loaded(r.state(), r.instance())) return false;
        if (b != 0xFFu) {
            b = r.frame_bits(8);
            continue;
        }
        const uint32_t b2 = r.frame_bits(8);
        if (is_sync_second_byte(b2)) {
            sync = {{kSyncFirstByte, static_cast<uint8_t>(b2)}};
            return true;
        }
        // In a run of 0xFF bytes the sync is at the last one.
        b = b2 == 0xFFu ? 0xFFu : r.frame_bits(8);
    }
}

// Reads the header's bytes after the sync code into b and parses them as
// they come, until the parse has its verdict: ok or corrupt_frame.
template <class R>
Status collect_header_bytes(R &r, uint8_t *b, const FLACDecStreamInfo *si, ParsedFrameHeader &h) {
    b[2] = static_cast<uint8_t>(r.bits(8));
    Status st = parse_frame_header_bytes(b, 3, si, &h);
    if (st == Status::cut) {
        // The width is judged before the mandatory zero bit is read.
        b[3] = static_cast<uint8_t>(r.bits(7) << 1);
        st = parse_frame_header_bytes(b, 4, si, &h);
        if (st == Status::cut) b[3] |= static_cast<uint8_t>(r.bit());
    }
    uint32_t n = 4;
    while (st == Status::cut) {
        for (; n < h.length && n < kMaxFrameHeaderBytes; ++n) b[n] = static_cast<uint8_t>(r.bits(8));
        st = parse_frame_header_bytes(b, n, si, &h);
    }
    return st;
}

// The inline reader's shortcut for a header whose bytes all lie in the
// current chunk with a word to spare: one parse over the bytes in place. Only
// a header that passes is taken, and then the reader moves over exactly the
// bytes the byte-by-byte reads would have taken; as every load on the way is
// a full word, the state it leaves depends only on how far it read. False
// with the reader untouched otherwise.
FLACDEC_INLINE bool header_in_place(LocalReader &s, uint8_t *b, const FLACDecStreamInfo *si, ParsedFrameHeader &h) {
    constexpr uint32_t kRest = kMaxFrameHeaderBytes - 2;
    // The unread cached bits are the bytes just before bytePos (the sync
    // search leaves the reader on a byte boundary).
    if (s.endOfData || s.bitsLeft % 8 != 0 || s.bytePos > s.bufferFill || s.bufferFill - s.bytePos < kRest + 4)
        return false;
    std::memcpy(b + 2, s.buffer + s.bytePos - s.bitsLeft / 8, kRest);
    if (parse_frame_header_bytes(b, kMaxFrameHeaderBytes, si, &h) != Status::ok) return false;
    for (uint32_t left = h.length - 2; left;) {
        const uint32_t n = left < 3 ? left : 3;
        read_bits(s, 8 * n);
        left -= n;
    }
    return true;
}

// Reads the header that follows the sync code just found, only as far as
// its verdict needs (the rest of a refused header may start the next
// frame), and restarts the frame's checksums at the sync code. The header's
// CRC-8 is checked over the bytes read. `streamInfo` as parse_frame_header_bytes
// takes it. Returns ok or corrupt_frame.
template <class R>
Status read_frame_header(R &r, const FrameSync &sync, const FLACDecStreamInfo *si, ParsedFrameHeader &h) {
    // The frame's CRC-16 covers it from the sync code on.
    start_checksums(r.state(), sync.bytes, 2);
    uint8_t b[kMaxFrameHeaderBytes] = {sync.bytes[0], sync.bytes[1]};
    if constexpr (std::is_same_v<R, DirectReader>) {
        if (header_in_place(r.state(), b, si, h)) return Status::ok;
    }
    return collect_header_bytes(r, b, si, h);
}

// The stream's information when it is known, else null: what the header
// checks compare against.
inline const FLACDecStreamInfo *known_stream_info(const FLACDecInstance *in) {
    return in->progress.streamInfoValid == 1 ? &in->streamInfo : nullptr;
}

// The two stages as the frame record keeps them, through which the
// subframes, the driver and the queries learn the current frame.
// The search: ok with the sync code recorded, or end_of_data.
template <class R>
Status search_frame_sync(R &r, FLACDecFrameInfo &fi) {
    FrameSync sync;
    if (!find_frame_sync(r, sync)) return Status::end_of_data;
    fi.syncByte0 = sync.bytes[0];
    fi.syncByte1 = sync.bytes[1];
    return Status::ok;
}

// The header's fields into the frame record.
inline void record_frame_header(FLACDecFrameInfo &fi, const ParsedFrameHeader &h) {
    fi.variableBlocking = static_cast<uint8_t>(h.variableBlocking);
    fi.blockSize = h.blockSize;
    fi.sampleRate = h.sampleRate;
    fi.channels = h.channels;
    fi.channelAssignment = h.channelAssignment;
    fi.bitsPerSample = h.bitsPerSample;
    fi.codedNumber = h.codedNumber;
}

// The header after the recorded sync code: ok with its fields recorded, or
// corrupt_frame with the record as it was; instance_too_small, the record as
// it was, for a sound header whose frame the channel buffers cannot hold.
// With kWholeOnly, a header that read past the input's end is cut (and not
// recorded) whatever its bytes gave.
template <class R, bool kWholeOnly = false>
Status decode_frame_header(R &r, FLACDecInstance *in) {
    FLACDecFrameInfo &fi = in->frameInfo;
    ParsedFrameHeader h;
    if (const Status st = read_frame_header(r, {{fi.syncByte0, fi.syncByte1}}, known_stream_info(in), h);
        st != Status::ok)
        return st;
    if constexpr (kWholeOnly) {
        if (in->input.exhausted) return Status::cut;
    }
    if (!fits_samples(in, h.channels, h.blockSize)) return Status::instance_too_small;
    record_frame_header(fi, h);
    return Status::ok;
}

}  // namespace flacdec
