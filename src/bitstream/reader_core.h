// SPDX-License-Identifier: BSD-3-Clause
// The bit reader's algorithm, written once over a "reader state": either the
// instance's own FLACDecBitStream (the exported _FLAC readers) or a
// LocalReader, a register-friendly copy that hot loops use and commit back.
// Both run the same code, so a hot loop that bypasses the dispatch slots
// leaves exactly the state the slots' readers would have left.
//
// Bounds rule, stated once: bytes are taken from the current chunk only by
// the loads (load_word(), and read_bits_across_word() when four bytes are
// left in it), and only while bytePos < bufferFill; bufferFill never exceeds the
// chunk size (kChunkBytes), and a refill happens only when bytePos >= bufferFill.
#pragma once

#include <cstdint>
#include <cstring>
#include <type_traits>

#include "flacdec.h"
#include "bitstream/checksums.h"
#include "common/big_endian.h"
#include "common/compiler.h"
#include "instance/instance.h"

namespace flacdec {

// Points the input window at the caller's buffer and resets the reader over
// it: the next read starts at the buffer's first byte.
void start_reader(FLACDecInstance *in, const uint8_t *input, uint32_t size);
// Empties the cache and the current chunk; the input window stays.
void reset_reader(FLACDecInstance *in);
// Position in the caller's input of the first byte not read at all, never
// past the input's end.
uint32_t bytes_used(const FLACDecInstance *in);

// Stages the next chunk of the caller's input (`request` bytes at most) and
// returns the number delivered; records the chunk's input offset and points
// the reader's buffer at it when it delivered any. The window is advanced
// exactly as FLACDec_GetData advances it; the bytes are read in place, since
// the caller's input outlives every read of the call.
uint32_t take_next_chunk(FLACDecInstance *in, uint32_t request);

FLACDEC_INLINE FLACDecInstance *instance_of(FLACDecBitStream &bs) {
    return reinterpret_cast<FLACDecInstance *>(&bs);
}

// A copy of the reader state in locals. Construct, read, commit(). The
// chunk's place (buffer, chunkStart) is written to the instance by the
// refill itself, so commit() leaves it alone.
struct LocalReader {
    FLACDecInstance *in;
    const uint8_t *buffer;
    uint32_t bufferFill, bitsLeft, cache, bytePos, endOfData;
    uint8_t crc8;
    uint32_t crc16;
    int32_t bitsAtLoad, crc8Bits;

    explicit LocalReader(FLACDecInstance *instance)
        : in(instance), buffer(instance->bs.buffer), bufferFill(instance->bs.bufferFill),
          bitsLeft(instance->bs.bitsLeft), cache(instance->bs.cache), bytePos(instance->bs.bytePos),
          endOfData(instance->bs.endOfData), crc8(instance->bs.crc8), crc16(instance->bs.crc16),
          bitsAtLoad(instance->bs.bitsAtLoad), crc8Bits(instance->bs.crc8Bits) {}

    void commit() const {
        FLACDecBitStream &bs = in->bs;
        bs.bufferFill = bufferFill;
        bs.bitsLeft = bitsLeft;
        bs.cache = cache;
        bs.bytePos = bytePos;
        bs.endOfData = endOfData;
        bs.crc8 = crc8;
        bs.crc16 = crc16;
        bs.bitsAtLoad = bitsAtLoad;
        bs.crc8Bits = crc8Bits;
    }
};

FLACDEC_INLINE FLACDecInstance *instance_of(LocalReader &r) { return r.in; }

// Checksum accounting on the outgoing cache word, at every load.
template <class S>
FLACDEC_INLINE void account_outgoing_word(S &s) {
    // The state after any full load: the word is owed whole to both sums.
    // The fast paths that take words four bytes at a time start from it.
    if (FLACDEC_LIKELY(s.crc8Bits == 0 && s.bitsAtLoad == 32)) {
        const uint32_t w = s.cache;
        uint32_t c8 = s.crc8, c16 = s.crc16;
        crc_add_word(c8, c16, w >> 24, (w >> 16) & 0xFFu, (w >> 8) & 0xFFu, w & 0xFFu);
        s.crc8 = static_cast<uint8_t>(c8);
        s.crc16 = c16;
        return;
    }
    int32_t c8 = s.crc8Bits == 0 ? 4 : (s.crc8Bits >> 3);
    if (c8 > 4) c8 = 4;
    if (c8 >= 1) s.crc8 = crc8_word(s.crc8, s.cache, c8);
    s.crc8Bits = 0;
    int32_t c16 = s.bitsAtLoad >> 3;
    if (c16 > 4) c16 = 4;
    if (c16 >= 1) s.crc16 = crc16_word(s.crc16, s.cache, c16);
}

// The one refill: stages the next chunk of the caller's input, asking
// for as many bytes as the last chunk held. False when nothing was left; the
// chunk is then empty and bytePos keeps its value.
template <class S>
FLACDEC_INLINE bool refill(S &s) {
    s.bufferFill = take_next_chunk(instance_of(s), s.bufferFill);
    if (s.bufferFill == 0) return false;
    s.buffer = instance_of(s)->bs.buffer;
    s.bytePos = 0;
    return true;
}

// The refill check of a read that needs a load: true when the chunk holds a byte
// to load, refilling once every byte of it has been loaded; a refill that delivered
// nothing ends the data.
template <class S>
FLACDEC_INLINE bool ensure_byte_to_load(S &s) {
    if (FLACDEC_LIKELY(s.bytePos < s.bufferFill) || refill(s)) return true;
    s.endOfData = 1;
    return false;
}

// Load step, with bitsLeft == 0 on entry: refill check, accounting, load of
// up to four bytes. Returns false (and sets endOfData) when the refill
// delivered nothing; the state is then unchanged apart from endOfData.
template <class S>
FLACDEC_INLINE bool load_word(S &s) {
    if (!ensure_byte_to_load(s)) return false;
    account_outgoing_word(s);
    const uint32_t avail = s.bufferFill - s.bytePos;
    if (FLACDEC_LIKELY(avail >= 4)) {
        s.cache = load_be32(s.buffer + s.bytePos);
        s.bytePos += 4;
        s.bitsLeft = 32;
    } else {
        // Short load at the end of a chunk: old bytes stay above the new ones.
        for (uint32_t k = 0; k < avail; ++k) {
            s.cache = (s.cache << 8) | s.buffer[s.bytePos];
            ++s.bytePos;
            s.bitsLeft += 8;
        }
    }
    s.bitsAtLoad = static_cast<int32_t>(s.bitsLeft);
    return true;
}

enum class ReadStatus { ok, already_ended, refill_failed };

// The multi-pass read for a request the cache cannot serve (n > bitsLeft).
template <class S>
FLACDEC_INLINE uint32_t read_bits_slow_impl(S &s, uint32_t n, ReadStatus &status) {
    uint32_t high = 0;
    uint32_t need = n;
    for (;;) {
        if (s.endOfData) {
            status = ReadStatus::already_ended;
            return 0;
        }
        // Refill check first: on failure the bits of a short load stay cached.
        if (!ensure_byte_to_load(s)) {
            status = ReadStatus::refill_failed;
            return 1;
        }
        // Take the unread cached bits (bitsLeft < need <= 32 here).
        if (s.bitsLeft) {
            high = (high << s.bitsLeft) | (s.cache & aui32GetMask[s.bitsLeft]);
            need -= s.bitsLeft;
            s.bitsLeft = 0;
        }
        load_word(s);  // cannot fail: the refill check above succeeded
        if (s.bitsLeft >= need) {
            s.bitsLeft -= need;
            status = ReadStatus::ok;
            if (need >= 32) return s.cache;  // high is empty
            return (high << need) | ((s.cache >> s.bitsLeft) & aui32GetMask[need]);
        }
    }
}

// The slow read, out of line. A LocalReader goes in and comes back by value,
// so that its address never escapes and hot loops keep it in registers.
template <class S>
FLACDEC_NOINLINE uint32_t read_bits_slow_ref(S &s, uint32_t n, ReadStatus &status) {
    return read_bits_slow_impl(s, n, status);
}

struct SlowRead {
    LocalReader s;
    uint32_t value;
    ReadStatus status;
};

FLACDEC_NOINLINE inline SlowRead read_bits_slow_copy(LocalReader s, uint32_t n) {
    SlowRead o{s, 0, ReadStatus::ok};
    o.value = read_bits_slow_impl(o.s, n, o.status);
    return o;
}

template <class S>
FLACDEC_INLINE uint32_t read_bits_slow(S &s, uint32_t n, ReadStatus &status) {
    if constexpr (std::is_same_v<S, LocalReader>) {
        const SlowRead o = read_bits_slow_copy(s, n);
        s = o.s;
        status = o.status;
        return o.value;
    } else {
        return read_bits_slow_ref(s, n, status);
    }
}

// True when the next word can be loaded whole: four more bytes are in the
// chunk and the data has not ended.
template <class S>
FLACDEC_INLINE bool next_word_in_chunk(const S &s) {
    return s.bytePos + 4 <= s.bufferFill && !s.endOfData;
}

// A read that needs the next word when next_word_in_chunk(): the same steps as
// read_bits_slow without its end-of-chunk cases.
template <class S>
FLACDEC_INLINE uint32_t read_bits_across_word(S &s, uint32_t n) {
    const uint32_t have = s.bitsLeft;
    const uint32_t high = s.cache & aui32GetMask[have];
    account_outgoing_word(s);
    s.cache = load_be32(s.buffer + s.bytePos);
    s.bytePos += 4;
    s.bitsAtLoad = 32;
    const uint32_t need = n - have;
    s.bitsLeft = 32 - need;
    return need >= 32 ? s.cache : (high << need) | (s.cache >> s.bitsLeft);
}

// Unsigned read of n bits, 0 <= n <= 32. kInMemory: the state lives in
// memory anyway (a reader kept across a frame's stages), so the slow read
// takes it by reference instead of copying it in and out.
template <bool kInMemory = false, class S>
FLACDEC_INLINE uint32_t read_bits(S &s, uint32_t n) {
    if (FLACDEC_LIKELY(s.bitsLeft >= n)) {
        if (n == 0) return 0;
        s.bitsLeft -= n;
        return (s.cache >> s.bitsLeft) & aui32GetMask[n];
    }
    if (FLACDEC_LIKELY(next_word_in_chunk(s))) return read_bits_across_word(s, n);
    ReadStatus st;
    if constexpr (kInMemory) {
        return read_bits_slow_ref(s, n, st);
    } else {
        return read_bits_slow(s, n, st);
    }
}

FLACDEC_INLINE int32_t sign_extend(uint32_t v, uint32_t n) {
    if (n == 0) return 0;
    if (n >= 32) return static_cast<int32_t>(v);
    const uint32_t sh = 32 - n;
    return static_cast<int32_t>(v << sh) >> sh;
}

// Signed read: an n-bit two's-complement field sign-extended to 32 bits. A
// refill failing during the read yields the plain value 1.
template <class S>
FLACDEC_INLINE int32_t read_sbits(S &s, uint32_t n) {
    if (FLACDEC_LIKELY(s.bitsLeft >= n)) {
        if (n == 0) return 0;
        s.bitsLeft -= n;
        return sign_extend((s.cache >> s.bitsLeft) & aui32GetMask[n], n);
    }
    if (FLACDEC_LIKELY(next_word_in_chunk(s))) return sign_extend(read_bits_across_word(s, n), n);
    ReadStatus st;
    const uint32_t v = read_bits_slow(s, n, st);
    if (st != ReadStatus::ok) return static_cast<int32_t>(v);
    return sign_extend(v, n);
}

template <class S>
FLACDEC_INLINE uint32_t read_bit(S &s) {
    if (FLACDEC_UNLIKELY(s.bitsLeft == 0)) {
        if (s.endOfData) return 0;
        if (!load_word(s)) return 1;
    }
    --s.bitsLeft;
    return (s.cache >> s.bitsLeft) & 1u;
}

// The unary code, with the results of a bit-by-bit read: the number of 0 bits
// before the closing 1 bit. Runs of zeros are counted a cache word at a time.
template <class S>
FLACDEC_INLINE uint32_t read_unary(S &s) {
    if (FLACDEC_UNLIKELY(s.endOfData)) {
        // One cached bit is read (if any); a 0 bit at the end of data stops the
        // run with the count 0, and so does a 1 bit on its own.
        if (s.bitsLeft) --s.bitsLeft;
        return 0;
    }
    uint32_t q = 0;
    for (;;) {
        if (FLACDEC_LIKELY(s.bitsLeft)) {
            const uint32_t v = s.cache << (32 - s.bitsLeft);
            if (FLACDEC_LIKELY(v)) {
                const uint32_t z = static_cast<uint32_t>(__builtin_clz(v));
                s.bitsLeft -= z + 1;
                return q + z;
            }
            q += s.bitsLeft;
            s.bitsLeft = 0;
        }
        // A failed refill reads as a 1 bit: the zeros so far are the count.
        if (!load_word(s)) return q;
    }
}

// Whole-byte skip; no checksum accounting.
template <class S>
inline void skip_bytes(S &s, uint32_t count) {
    const uint32_t cached = s.bitsLeft / 8;
    if (count < cached) {
        s.bitsLeft -= 8 * count;
        return;
    }
    count -= cached;
    s.bitsLeft = 0;
    while (count > 0) {
        if (s.endOfData) return;
        // After a refill that delivered nothing, bytePos may exceed bufferFill.
        const uint32_t avail = s.bufferFill > s.bytePos ? s.bufferFill - s.bytePos : 0;
        if (count <= avail) {
            s.bytePos += count;
            return;
        }
        // A skip that runs out sets no endOfData: the next read that needs
        // bytes does.
        if (!refill(s)) return;
        count -= avail;
    }
}

// True once every byte of the caller's input has been loaded into the cache:
// while input remains beyond the current chunk, the next load stages it.
template <class S>
FLACDEC_INLINE bool input_all_loaded(const S &s, const FLACDecInstance *in) {
    return s.bytePos >= s.bufferFill && in->input.remainingBytes == 0;
}

// bytes_used() of a reader state that may not be committed yet; never past
// the end of the host's own buffer.
template <class S>
FLACDEC_WRAPS FLACDEC_INLINE uint32_t bytes_used(const S &s, const FLACDecInstance *in) {
    const uint32_t used = in->bs.chunkStart + s.bytePos - s.bitsLeft / 8;
    return used < in->input.totalBytes ? used : in->input.totalBytes;
}

// Bits up to the next byte boundary of the stream.
template <class S>
FLACDEC_INLINE uint32_t bits_to_byte_boundary(const S &s) {
    return s.bitsLeft % 8;
}

// Drops the unread bits of a partly read byte; bytes enter the cache whole,
// so this is the next byte boundary of the stream.
template <class S>
FLACDEC_INLINE void byte_align(S &s) {
    s.bitsLeft -= bits_to_byte_boundary(s);
}

// ---- The frame checksums ----
// Both sums take every word the reader loads, as the word leaves the cache
// (account_outgoing_word); skipped bytes never reach them. A frame restarts
// them after its sync code and asks for its CRC-16 before its footer.

// Nothing of the cached word is owed to a sum (crc8Bits, bitsAtLoad).
inline constexpr int32_t kNothingOwed = -1;

// Restarts both sums with `n` bytes just read (the sync code) and owes them
// every byte read from here on: the unread rest of the cached word at its
// next load, and the whole words after it.
template <class S>
FLACDEC_INLINE void start_checksums(S &s, const uint8_t *seed, uint32_t n) {
    s.crc8 = crc8_bytes(0, seed, n);
    s.crc16 = crc16_bytes(0, seed, n);
    const int32_t owed = s.bitsLeft ? static_cast<int32_t>(s.bitsLeft) : kNothingOwed;
    s.crc8Bits = owed;
    s.bitsAtLoad = owed;
}

// The CRC-16 of the whole bytes read since start_checksums. Those read from
// the cached word are not in crc16 until the word leaves the cache.
template <class S>
FLACDEC_INLINE uint32_t crc16_so_far(const S &s) {
    const int32_t owed = (s.bitsAtLoad - static_cast<int32_t>(s.bitsLeft)) >> 3;
    if (owed < 1) return s.crc16;
    // owed >= 1 means bitsLeft < bitsAtLoad <= 32.
    return crc16_word(s.crc16, s.cache >> s.bitsLeft, owed > 4 ? 4 : owed);
}

// Bits read from the start of the caller's input, across refills.
FLACDEC_WRAPS inline uint64_t bit_position(const FLACDecBitStream &bs) {
    return 8u * static_cast<uint64_t>(static_cast<uint32_t>(bs.chunkStart + bs.bytePos)) - bs.bitsLeft;
}

// ---- Dispatch slots ----
// The exported slots are plain variables for hosts; the library stores and
// loads them atomically so that instances on different threads do not race.
// The compilers' atomic builtins, not std::atomic_ref: the libc++ of the NDK
// releases Android hosts build with has no atomic_ref.
template <class F>
FLACDEC_INLINE F slot_load(F &slot) {
    return __atomic_load_n(&slot, __ATOMIC_RELAXED);
}
template <class F>
FLACDEC_INLINE void slot_store(F &slot, F value) {
    __atomic_store_n(&slot, value, __ATOMIC_RELAXED);
}

// The one place the slots are written. The stream-marker search installs the
// two readers it uses before it reads, and all four once it has found the
// marker; every other path installs all four.
void install_marker_search_slots();
void install_all_slots();

// True when every slot is empty or holds the library's own reader, so that a
// read may run the reader inline instead of calling through the slot.
bool slots_are_native();

// Reader facades for code templated on how it reads.
// DirectReader: the library's reader, inline, on a local copy of the state.
struct DirectReader {
    LocalReader s;
    explicit DirectReader(FLACDecInstance *in) : s(in) {}
    FLACDEC_INLINE uint32_t bits(uint32_t n) { return read_bits(s, n); }
    // For the reads of the frame's own stages (sync search, footer), where
    // the reader is not held in registers.
    FLACDEC_INLINE uint32_t frame_bits(uint32_t n) { return read_bits<true>(s, n); }
    FLACDEC_INLINE uint32_t bit() { return read_bit(s); }
    FLACDEC_INLINE int32_t sbits(uint32_t n) { return read_sbits(s, n); }
    FLACDEC_INLINE uint32_t unary() { return read_unary(s); }
    void sync() const { s.commit(); }
    FLACDecInstance *instance() const { return s.in; }
    LocalReader &state() { return s; }
};

// SlotReader: every read through the dispatch slots, as hosts may replace them.
struct SlotReader {
    FLACDecInstance *in;
    FLACDecGetBitsFn getBits, getBit;
    FLACDecGetSgndBitsFn getSgndBits;
    FLACDecSkipBytesFn skipBytes;
    explicit SlotReader(FLACDecInstance *instance);
    uint32_t bits(uint32_t n) { return getBits(in, n); }
    uint32_t frame_bits(uint32_t n) { return getBits(in, n); }
    void skip(uint32_t bytes) { skipBytes(in, bytes); }
    uint32_t bit() { return getBit(in, 1); }
    int32_t sbits(uint32_t n) { return getSgndBits(in, n); }
    uint32_t unary() {
        uint32_t n = 0;
        for (;;) {
            if (getBit(in, 1)) return n;
            if (in->bs.endOfData == 1) return 0;
            ++n;
        }
    }
    void sync() const {}
    FLACDecInstance *instance() const { return in; }
    FLACDecBitStream &state() { return in->bs; }
};

}  // namespace flacdec
