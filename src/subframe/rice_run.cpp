// SPDX-License-Identifier: BSD-3-Clause
#include "subframe/rice_run.h"

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "common/big_endian.h"
#include "common/compiler.h"
#include "common/cpu_kernels.h"
#include "subframe/rice_unfold.h"

namespace flacdec {

namespace {

// Small parameters make short codes, several of which fit the next few bits:
// one lookup of the next kTableBits bits gives up to three codes, folded, and
// the bits they take. An entry: their length in bits (bits 0-5, so that the
// window can be shifted by the entry itself: the lookup's result is on the
// loop's chain) and their count (bits 6-7; 0 marks a first code longer than
// the looked-up bits), then the three values, 16 bits each, from bit 16:
// folded, or for the 32-bit run already unfolded (two's complement).
constexpr uint32_t kTableBits = 10;
constexpr uint32_t kTableMaxK = 3;

constexpr uint64_t table_entry(uint32_t index, uint32_t k, bool unfolded) {
    uint32_t at = 0, n = 0;
    uint64_t entry = 0;
    auto bit = [&](uint32_t i) { return (index >> (kTableBits - 1 - i)) & 1u; };
    while (n < 3) {
        uint32_t z = 0;
        while (at + z < kTableBits && bit(at + z) == 0) ++z;
        if (at + z + 1 + k > kTableBits) break;
        uint32_t low = 0;
        for (uint32_t i = 0; i < k; ++i) low = (low << 1) | bit(at + z + 1 + i);
        const uint32_t folded = (z << k) | low;
        const uint32_t value = unfolded ? static_cast<uint32_t>(rice_unfold(folded)) & 0xFFFFu : folded;
        entry |= uint64_t{value} << (16 * n + 16);
        at += z + 1 + k;
        ++n;
    }
    return entry | at | (n << 6);
}

using RiceTable = std::array<uint64_t, 1u << kTableBits>;

constexpr std::array<RiceTable, kTableMaxK + 1> make_tables(bool unfolded) {
    std::array<RiceTable, kTableMaxK + 1> t{};
    for (uint32_t k = 0; k <= kTableMaxK; ++k)
        for (uint32_t i = 0; i < (1u << kTableBits); ++i) t[k][i] = table_entry(i, k, unfolded);
    return t;
}

}  // namespace

#if UINTPTR_MAX > 0xFFFFFFFFu

namespace {

// The run's codes unfolded in place, each less `bias` first. On x86-64 in
// lanes, eight then four a step, written out, since GCC at -O2 vectorises no
// loop that needs a rest; on arm64 the compilers' own vectorised loop
// executed fewer instructions.
#if defined(__SSE2__)
template <class Lanes>
FLACDEC_WRAPS FLACDEC_INLINE void unfold_lanes(int32_t *dst, uint32_t bias) {
    Lanes v;
    std::memcpy(&v, dst, sizeof v);
    v -= bias;
    v = (v >> 1) ^ (0u - (v & 1u));
    std::memcpy(dst, &v, sizeof v);
}
#endif

FLACDEC_WRAPS FLACDEC_INLINE void unfold_codes(int32_t *dst, uint32_t n, uint32_t bias) {
    uint32_t i = 0;
#if defined(__SSE2__)
    typedef uint32_t Lanes8 __attribute__((vector_size(32)));
    typedef uint32_t Lanes4 __attribute__((vector_size(16)));
    for (; i + 8 <= n; i += 8) unfold_lanes<Lanes8>(dst + i, bias);
    if (i + 4 <= n) {
        unfold_lanes<Lanes4>(dst + i, bias);
        i += 4;
    }
#endif
    for (; i < n; ++i) dst[i] = rice_unfold(static_cast<uint32_t>(dst[i]) - bias);
}

}  // namespace

// w holds stream bits from the current position at its top; the first
// `bits` of them are counted, and `next` is the byte after the counted ones.
// A refill adds whole bytes up to at least 56 counted bits; its load's
// address is known a code ahead. Bits beyond the counted ones are stream
// bits too, or zeros: a refill ORs the same stream bits over them.
// The state is a plain local value with inlined steps, not the captures of
// lambdas: a compiler that keeps one lambda out of line must keep every
// capture in memory, and the loop's chain runs through w and bits.
struct Window64 {
    uint64_t w;
    uint32_t bits;
    size_t next;

    FLACDEC_WRAPS FLACDEC_INLINE void start(const uint8_t *buf, uint32_t pos) {
        next = static_cast<size_t>(pos >> 3) + 7;
        bits = 56 - (pos & 7);
        w = load_be64(buf + (pos >> 3)) << (pos & 7);
    }
    FLACDEC_WRAPS FLACDEC_INLINE void refill(const uint8_t *buf) {
        w |= load_be64(buf + next) >> bits;
        next += (bits ^ 63u) >> 3;  // 63 - bits
        bits |= 56;
    }
    // One code, folded plus 1 << k (the stop bit and the low bits: (1 << k) |
    // low; the stop bit is taken off in the unfolding pass, off the loop),
    // when it fits the counted bits.
    FLACDEC_WRAPS FLACDEC_INLINE bool code(int32_t *&out, uint32_t k, uint32_t lowShift) {
        const uint32_t z = static_cast<uint32_t>(std::countl_zero(w));  // 64 zeros never fit
        const uint32_t len = z + k + 1;
        if (__builtin_expect(len > bits, 0)) return false;
        const uint32_t t = static_cast<uint32_t>((w << z) >> lowShift);
        *out++ = static_cast<int32_t>((z << k) + t);
        w <<= len;
        bits -= len;
        return true;
    }
};

// N codes while they fit, unrolled here rather than left to the optimiser
// (GCC at -O2 keeps a loop with an exit rolled).
template <uint32_t N>
FLACDEC_WRAPS FLACDEC_INLINE bool codes(Window64 &win, int32_t *&out, uint32_t k, uint32_t lowShift) {
    if constexpr (N == 0) {
        return true;
    } else {
        return win.code(out, k, lowShift) && codes<N - 1>(win, out, k, lowShift);
    }
}

// PerRefill codes are taken per refill: as many as usually fit 56 bits.
// Codes are taken per refill without a test that depends on the data, except
// that each code must fit the counted bits (it fails only for long codes).
template <uint32_t PerRefill>
FLACDEC_WRAPS FLACDEC_INLINE uint32_t rice_run_n(const uint8_t *buf, uint32_t *position, uint32_t lastPos, int32_t *dst,
                                   uint32_t count, uint32_t k) {
    const uint32_t lowShift = 63 - k;
    const uint32_t kBit = 1u << k;
    const uint32_t pos0 = *position;
    if (pos0 > lastPos) return 0;
    Window64 win;
    win.start(buf, pos0);
    // Refills read eight bytes at `next` and leave the position at most
    // eight bytes further: both stay inside the bytes the caller keeps free.
    const size_t lastNext = static_cast<size_t>(lastPos >> 3);
    int32_t *const stop = dst + count;
    int32_t *out = dst;
    // PerRefill codes and a refill per pass; a code that does not fit goes
    // to the next pass, which refills first.
    int32_t *const lastPass = count >= PerRefill ? stop - (PerRefill - 1) : dst;
    while (out < lastPass) {
        if (__builtin_expect(!win.code(out, k, lowShift), 0)) {  // the counted bits ran short
            if (win.next > lastNext) break;
            win.refill(buf);
            if (!win.code(out, k, lowShift)) break;  // longer than a refill holds
            continue;
        }
        const bool fits = codes<PerRefill - 1>(win, out, k, lowShift);
        if (__builtin_expect(fits, 1) && __builtin_expect(win.next <= lastNext, 1)) win.refill(buf);
    }
    while (out != stop) {
        if (win.code(out, k, lowShift)) continue;
        if (win.next > lastNext) break;
        win.refill(buf);
        if (!win.code(out, k, lowShift)) break;
    }
    *position = static_cast<uint32_t>(8 * win.next - win.bits);
    // Unfolded afterwards, in a pass the compiler vectorises: off the loop
    // that holds the bit position's chain.
    const uint32_t n = static_cast<uint32_t>(out - dst);
    unfold_codes(dst, n, kBit);
    return n;
}

namespace {

constexpr auto kRiceTables = make_tables(false);

// The codes of a table entry, zero-extended to 32 bits, at out[0 ... 2]; out[3]
// is written too (with 0).
inline void store_entry(int32_t *out, const uint64_t *entry) {
#if defined(__SSE2__)
    const __m128i v = _mm_srli_si128(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(entry)), 2);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out), _mm_unpacklo_epi16(v, _mm_setzero_si128()));
#else
    const uint64_t e = *entry;
    for (uint32_t j = 0; j < 4; ++j) out[j] = static_cast<int32_t>((e >> (16 * j + 16)) & 0xFFFFu);
#endif
}

// Parameters up to kTableMaxK: lookups of several codes while the partition
// has room for a whole group of them, the rest by the code-at-a-time loop.
FLACDEC_WRAPS FLACDEC_INLINE uint32_t rice_run_table(const uint8_t *buf, uint32_t *position, uint32_t lastPos, int32_t *dst,
                                       uint32_t count, uint32_t k) {
    constexpr uint32_t kGroup = 4;  // lookups per refill: 4 x 10 bits fit the 56 counted bits
    const uint32_t pos0 = *position;
    if (pos0 > lastPos) return 0;
    Window64 win;
    win.start(buf, pos0);  // at least 49 bits counted
    const size_t lastNext = static_cast<size_t>(lastPos >> 3);
    const uint64_t *const table = kRiceTables[k].data();
    const uint32_t lowShift = 63 - k, kBit = 1u << k;
    int32_t *out = dst;
    int32_t *const stop = dst + count;
    // A group writes at most 3 (kGroup - 1) + 4 samples from where it starts.
    int32_t *const lastGroup = count > 3 * kGroup ? stop - 3 * kGroup : dst;
    while (out < lastGroup) {
        // Here at least kGroup x kTableBits bits are counted.
        uint32_t j = 0;
        for (; j < kGroup; ++j) {
            const uint64_t *entry = table + (win.w >> (64 - kTableBits));
            const uint64_t e = *entry;
            if (__builtin_expect((e & 0xC0u) == 0, 0)) break;
            store_entry(out, entry);
            out += (e >> 6) & 3u;
            win.w <<= e & 63u;
            win.bits -= static_cast<uint32_t>(e & 63u);
        }
        // A code longer than the looked-up bits, taken alone; one longer
        // than the counted bits is left to the loop below, which refills.
        if (__builtin_expect(j < kGroup, 0)) {
            if (!win.code(out, k, lowShift)) break;
            out[-1] -= static_cast<int32_t>(kBit);
        }
        if (__builtin_expect(win.next > lastNext, 0)) break;
        win.refill(buf);
    }
    // The partition's last codes one at a time on the same window, where a
    // call of the code-at-a-time run would start over from the position:
    // short partitions end here every few dozen codes.
    while (out != stop) {
        if (!win.code(out, k, lowShift)) {
            if (win.next > lastNext) break;
            win.refill(buf);
            if (!win.code(out, k, lowShift)) break;  // longer than a refill holds
        }
        out[-1] -= static_cast<int32_t>(kBit);
    }
    *position = static_cast<uint32_t>(8 * win.next - win.bits);
    const uint32_t n = static_cast<uint32_t>(out - dst);
    unfold_codes(dst, n, 0);
    return n;
}

// Each loop built for the baseline and, where the build has the second
// target, for x86-64-v3 processors: the same code, other instructions.
#define FLACDEC_RICE_LOOPS(Name, Target)                                                                        \
    struct Name {                                                                                               \
        template <uint32_t PerRefill>                                                                           \
        Target FLACDEC_NOINLINE static uint32_t run_n(const uint8_t *buf, uint32_t *pos, uint32_t lastPos,      \
                                                      int32_t *dst, uint32_t count, uint32_t k) {               \
            return rice_run_n<PerRefill>(buf, pos, lastPos, dst, count, k);                                     \
        }                                                                                                       \
        Target FLACDEC_NOINLINE static uint32_t table(const uint8_t *buf, uint32_t *pos, uint32_t lastPos,      \
                                                      int32_t *dst, uint32_t count, uint32_t k) {               \
            return rice_run_table(buf, pos, lastPos, dst, count, k);                                            \
        }                                                                                                       \
    };
FLACDEC_RICE_LOOPS(BaseLoops, )
#if defined(FLACDEC_HAVE_ISA_CLONES)
FLACDEC_RICE_LOOPS(V3Loops, FLACDEC_V3)
#endif
#undef FLACDEC_RICE_LOOPS

template <class Loops>
FLACDEC_INLINE uint32_t rice_run_with(const uint8_t *buf, uint32_t *pos, uint32_t lastPos, int32_t *dst,
                                      uint32_t count, uint32_t k) {
    if (k <= kTableMaxK) return Loops::table(buf, pos, lastPos, dst, count, k);
    if (k <= 5) return Loops::template run_n<5>(buf, pos, lastPos, dst, count, k);
    if (k <= 7) return Loops::template run_n<4>(buf, pos, lastPos, dst, count, k);
    if (k <= 12) return Loops::template run_n<3>(buf, pos, lastPos, dst, count, k);
    return Loops::template run_n<2>(buf, pos, lastPos, dst, count, k);
}

}  // namespace

uint32_t rice_run(const uint8_t *buf, uint32_t *pos, uint32_t lastPos, int32_t *dst, uint32_t count, uint32_t k) {
#if defined(FLACDEC_HAVE_ISA_CLONES)
    if (kCpuKernels.x86v3) return rice_run_with<V3Loops>(buf, pos, lastPos, dst, count, k);
#endif
    return rice_run_with<BaseLoops>(buf, pos, lastPos, dst, count, k);
}

#else
// 32-bit processors: the window is the machine word, so that every shift and
// count is one instruction, and the parameter is a constant of each loop, so
// that the low bits come out by one field extraction and the code's value by
// one shifted add. Codes are unfolded as they are stored: there is no vector
// pass to hand that to.

namespace {

// A code longer than the window holds, from bit `pos`: false, with nothing
// taken, when it would need bytes from beyond lastPos / 8 + 8, or when its
// value does not fit 32 bits (both left to the reader).
FLACDEC_WRAPS bool long_code(const uint8_t *buf, uint32_t &pos, uint32_t lastPos, uint32_t k, uint32_t &folded) {
    uint32_t p = pos, q = 0;
    for (;;) {
        if (p > lastPos) return false;
        const uint32_t v = load_be32(buf + (p >> 3)) << (p & 7);
        const uint32_t avail = 32 - (p & 7);
        const uint32_t z = static_cast<uint32_t>(std::countl_zero(v));
        if (z < avail) {
            q += z;
            p += z + 1;
            break;
        }
        q += avail;
        p += avail;
    }
    if (q > (0xFFFFFFFFu >> k) || (k && p > lastPos)) return false;
    const uint32_t low = k ? static_cast<uint32_t>((load_be64(buf + (p >> 3)) << (p & 7)) >> (64 - k)) : 0;
    pos = p + k;
    folded = (q << k) | low;
    return true;
}

// w holds stream bits from the current position at its top; the first `bits`
// of them (24 to 31 after a refill) are counted, and `next` is the byte after
// the counted ones. Bits below the counted ones are stream bits too, or
// zeros: a refill ORs the same stream bits over them.
struct Window32 {
    uint32_t w;
    int32_t bits;
    uint32_t next;

    FLACDEC_WRAPS FLACDEC_INLINE void refill(const uint8_t *buf) {
        w |= load_be32(buf + next) >> bits;
        next += static_cast<uint32_t>(31 - bits) >> 3;
        bits |= 24;
    }
    // Starts at bit pos; the four bytes at pos / 8 and three after them are read.
    FLACDEC_WRAPS FLACDEC_INLINE void start(const uint8_t *buf, uint32_t pos) {
        w = 0;
        bits = 0;
        next = pos >> 3;
        refill(buf);
        w <<= pos & 7;
        bits -= static_cast<int32_t>(pos & 7);
        refill(buf);
    }
    FLACDEC_WRAPS FLACDEC_INLINE uint32_t position() const { return 8 * next - static_cast<uint32_t>(bits); }

    // One code of parameter K, unfolded into *out, when it fits the counted bits.
    template <uint32_t K>
    FLACDEC_WRAPS FLACDEC_INLINE bool code(int32_t *out) {
        const uint32_t z = static_cast<uint32_t>(std::countl_zero(w));  // 32 for an empty window: never fits
        const int32_t left = bits - static_cast<int32_t>(z + K + 1);
        if (FLACDEC_UNLIKELY(left < 0)) return false;
        const uint32_t t = w << z;  // the stop bit on top; z + K + 1 <= 31 here
        uint32_t f = z;
        if constexpr (K > 0) f = (z << K) | ((t << 1) >> (32 - K));
        w = t << (K + 1);
        bits = left;
        *out = rice_unfold(f);
        return true;
    }
};

// Codes taken per refill: as many of the usual length (K + 2 or 3 bits) as 24 bits hold.
constexpr uint32_t per_refill(uint32_t k) { return k <= 1 ? 6 : k <= 2 ? 5 : k <= 3 ? 4 : k <= 5 ? 3 : k <= 10 ? 2 : 1; }

template <uint32_t K>
FLACDEC_WRAPS uint32_t rice_run32(const uint8_t *buf, uint32_t *position, uint32_t lastPos, int32_t *dst, uint32_t count) {
    constexpr uint32_t kPer = per_refill(K);
    if (*position > lastPos) return 0;
    const uint32_t lastNext = lastPos >> 3;
    int32_t *out = dst;
    int32_t *const stop = dst + count;
    Window32 win;
    win.start(buf, *position);
    for (;;) {
        // Passes of kPer codes and one refill, as many as both the codes left
        // and the bytes allowed (a refill moves `next` by three at most) cover.
        if (win.next > lastNext) break;
        uint32_t passes = static_cast<uint32_t>(stop - out) / kPer;
        const uint32_t byBytes = (lastNext - win.next) / 3 + 1;
        if (byBytes < passes) passes = byBytes;
        if (passes == 0) break;
        bool longCode = false;
        do {
            if (FLACDEC_UNLIKELY(!win.template code<K>(out))) {  // longer than a refill holds
                longCode = true;
                break;
            }
            ++out;
            for (uint32_t j = 1; j < kPer; ++j) {
                if (!win.template code<K>(out)) break;
                ++out;
            }
            win.refill(buf);
        } while (--passes);
        if (longCode) {
            uint32_t pos = win.position(), folded;
            if (!long_code(buf, pos, lastPos, K, folded)) {
                *position = win.position();
                return static_cast<uint32_t>(out - dst);
            }
            *out++ = rice_unfold(folded);
            if (pos > lastPos) {
                *position = pos;
                return static_cast<uint32_t>(out - dst);
            }
            win.start(buf, pos);
        }
    }
    // The last codes one at a time, refilling while the bytes allow.
    while (out != stop) {
        if (win.template code<K>(out)) {
            ++out;
            continue;
        }
        if (win.next > lastNext) break;
        win.refill(buf);
        if (win.template code<K>(out)) {
            ++out;
            continue;
        }
        uint32_t pos = win.position(), folded;
        if (!long_code(buf, pos, lastPos, K, folded)) break;
        *out++ = rice_unfold(folded);
        if (pos > lastPos) {
            *position = pos;
            return static_cast<uint32_t>(out - dst);
        }
        win.start(buf, pos);
    }
    *position = win.position();
    return static_cast<uint32_t>(out - dst);
}

constexpr auto kRiceTables32 = make_tables(true);

// Up to parameter 2: at 3 a ten-bit lookup holds two codes at most, and the
// code-at-a-time run executed fewer instructions (Clang's build measured).
constexpr uint32_t kTableMaxK32 = 2;

// Parameters up to kTableMaxK32: a pass of two lookups, up to three codes
// each, already unfolded, and one refill (24 counted bits or more hold two
// lookups), while the partition has room for what a pass writes; the rest
// by the code-at-a-time run. A code longer than the looked-up bits is taken
// alone and ends the pass.
template <uint32_t K>
FLACDEC_WRAPS uint32_t rice_table32(const uint8_t *buf, uint32_t *position, uint32_t lastPos, int32_t *dst, uint32_t count) {
    if (*position > lastPos) return 0;
    const uint32_t lastNext = lastPos >> 3;
    const uint64_t *const table = kRiceTables32[K].data();
    int32_t *out = dst;
    int32_t *const stop = dst + count;
    Window32 win;
    win.start(buf, *position);
    // A pass writes at most six samples: three from each lookup's start.
    bool longCode = false;
    while (stop - out >= 6 && win.next <= lastNext && !longCode) {
        win.refill(buf);
        for (uint32_t j = 0; j < 2; ++j) {
            const uint64_t e = table[win.w >> (32 - kTableBits)];
            const uint32_t lo = static_cast<uint32_t>(e), hi = static_cast<uint32_t>(e >> 32);
            if (FLACDEC_UNLIKELY((lo & 0xC0u) == 0)) {
                // Longer than the counted bits too: left to the run below.
                if (win.template code<K>(out)) {
                    ++out;
                } else {
                    longCode = true;
                }
                break;
            }
            out[0] = static_cast<int32_t>(lo) >> 16;
            out[1] = static_cast<int16_t>(hi & 0xFFFFu);
            out[2] = static_cast<int32_t>(hi) >> 16;
            out += (lo >> 6) & 3u;
            win.w <<= lo & 63u;
            win.bits -= static_cast<int32_t>(lo & 63u);
        }
    }
    *position = win.position();
    const uint32_t n = static_cast<uint32_t>(out - dst);
    if (n == count) return n;
    return n + rice_run32<K>(buf, position, lastPos, dst + n, count - n);
}

using Run32 = uint32_t (*)(const uint8_t *, uint32_t *, uint32_t, int32_t *, uint32_t);

template <uint32_t K>
constexpr Run32 run32_for() {
    if constexpr (K <= kTableMaxK32) {
        return &rice_table32<K>;
    } else {
        return &rice_run32<K>;
    }
}

template <std::size_t... K>
constexpr std::array<Run32, sizeof...(K)> run32_table(std::index_sequence<K...>) {
    return {run32_for<static_cast<uint32_t>(K)>()...};
}

constexpr auto kRun32 = run32_table(std::make_index_sequence<31>{});

}  // namespace

uint32_t rice_run(const uint8_t *buf, uint32_t *position, uint32_t lastPos, int32_t *dst, uint32_t count, uint32_t k) {
    if (k > 30) return 0;
    return kRun32[k](buf, position, lastPos, dst, count);
}

#endif

}  // namespace flacdec
