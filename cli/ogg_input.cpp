// SPDX-License-Identifier: BSD-3-Clause
#include "ogg_input.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <vector>

#include "flacdec.h"
#include "md5_signature.h"

#ifdef FLACDEC_CLI_OGG
#include <ogg/ogg.h>
#endif

namespace flacdec_cli {

namespace {

using Bytes = std::vector<uint8_t>;

// The Ogg mapping's first packet: 0x7F "FLAC", major and minor version, the
// count of header packets after it, "fLaC", then the STREAMINFO block.
constexpr size_t kMappingBytes = 13;
constexpr size_t kStreamInfoBlockAt = kMappingBytes;
constexpr size_t kStreamInfoBody = 34;
constexpr size_t kBlockHeaderBytes = 4;
constexpr uint8_t kLastBlockFlag = 0x80;
constexpr uint8_t kSeekTableType = 3;
// A frame sync code and a header with a reserved block-size code.
constexpr uint8_t kLostFrames[] = {0xFF, 0xF8, 0x09, 0x18, 0x00, 0x00, 0x00, 0x00};

uint32_t be(const uint8_t *p, unsigned n) {
    uint32_t v = 0;
    for (unsigned i = 0; i < n; ++i) v = v << 8 | p[i];
    return v;
}

bool is_frame(const uint8_t *p, size_t n) { return n >= 2 && p[0] == 0xFF && (p[1] & 0xFE) == 0xF8; }

// FLAC's header CRC-8 (polynomial 0x07) and frame CRC-16 (0x8005).
struct CrcTables {
    std::array<uint8_t, 256> crc8{};
    std::array<uint16_t, 256> crc16{};
    CrcTables() {
        for (unsigned i = 0; i < 256; ++i) {
            unsigned c8 = i, c16 = i << 8;
            for (int k = 0; k < 8; ++k) {
                c8 = (c8 & 0x80) ? ((c8 << 1) ^ 0x07) & 0xFF : (c8 << 1) & 0xFF;
                c16 = (c16 & 0x8000) ? ((c16 << 1) ^ 0x8005) & 0xFFFF : (c16 << 1) & 0xFFFF;
            }
            crc8[i] = static_cast<uint8_t>(c8);
            crc16[i] = static_cast<uint16_t>(c16);
        }
    }
};
const CrcTables &crc_tables() {
    static const CrcTables t;
    return t;
}
uint8_t crc8(const uint8_t *p, size_t n) {
    uint8_t c = 0;
    for (size_t i = 0; i < n; ++i) c = crc_tables().crc8[c ^ p[i]];
    return c;
}
uint16_t crc16(const uint8_t *p, size_t n) {
    uint16_t c = 0;
    for (size_t i = 0; i < n; ++i) c = static_cast<uint16_t>((c << 8) ^ crc_tables().crc16[(c >> 8) ^ p[i]]);
    return c;
}

// What a frame header says about where it sits and how long it is.
struct FrameHeader {
    size_t numberAt = 4, numberBytes = 0, tailBytes = 0;  // tails: block size and rate codes' bytes
    uint32_t blockSize = 0;
    uint64_t number = 0;    // the frame's number, or its first sample's with variable block sizes
    bool variable = false;
};

bool parse_frame_header(const uint8_t *p, size_t n, FrameHeader &h) {
    if (!is_frame(p, n) || n < 6) return false;
    const unsigned blockCode = p[2] >> 4, rateCode = p[2] & 15;
    const uint8_t lead = p[4];
    unsigned len = 1;
    if (lead >= 0x80) {
        if ((lead & 0xE0) == 0xC0) len = 2;
        else if ((lead & 0xF0) == 0xE0) len = 3;
        else if ((lead & 0xF8) == 0xF0) len = 4;
        else if ((lead & 0xFC) == 0xF8) len = 5;
        else if ((lead & 0xFE) == 0xFC) len = 6;
        else if (lead == 0xFE) len = 7;
        else return false;
    }
    h.numberBytes = len;
    size_t at = 4 + len;
    const size_t blockTail = blockCode == 6 ? 1 : blockCode == 7 ? 2 : 0;
    const size_t rateTail = rateCode == 12 ? 1 : (rateCode == 13 || rateCode == 14) ? 2 : 0;
    h.tailBytes = blockTail + rateTail;
    if (at + h.tailBytes + 1 + 2 > n) return false;
    if (blockCode == 0) return false;
    // Only a header its CRC-8 vouches for places a frame on the timeline.
    if (crc8(p, at + h.tailBytes) != p[at + h.tailBytes]) return false;
    h.variable = (p[1] & 1) != 0;
    h.number = len == 1 ? lead : lead & ((1u << (7 - len)) - 1);
    for (unsigned i = 1; i < len; ++i) h.number = h.number << 6 | (p[4 + i] & 0x3F);
    if (blockCode == 1) h.blockSize = 192;
    else if (blockCode <= 5) h.blockSize = 576u << (blockCode - 2);
    else if (blockCode <= 7) h.blockSize = be(p + at, static_cast<unsigned>(blockTail)) + 1;
    else h.blockSize = 256u << (blockCode - 8);
    return true;
}

// The frame's first sample; `nominal`: the stream's block size, which
// numbers the frames of a fixed-block-size stream.
uint64_t first_sample(const FrameHeader &h, uint32_t nominal) { return h.variable ? h.number : h.number * nominal; }

// FLAC's coded number, up to 36 bits.
void put_coded_number(Bytes &out, uint64_t v) {
    if (v < 0x80) {
        out.push_back(static_cast<uint8_t>(v));
        return;
    }
    unsigned bytes = v < 0x800 ? 2 : v < 0x10000 ? 3 : v < 0x200000 ? 4 : v < 0x4000000 ? 5 : v < 0x80000000 ? 6 : 7;
    const uint8_t leads[8] = {0, 0, 0xC0, 0xE0, 0xF0, 0xF8, 0xFC, 0xFE};
    const unsigned leadBits = bytes == 7 ? 0 : 7 - bytes;
    out.push_back(static_cast<uint8_t>(leads[bytes] | ((v >> (6 * (bytes - 1))) & ((1u << leadBits) - 1))));
    for (unsigned i = bytes - 1; i-- > 0;) out.push_back(static_cast<uint8_t>(0x80 | ((v >> (6 * i)) & 0x3F)));
}

// The frame as a variable-block-size frame starting at `sample`: the header
// coded anew with its CRC-8, the body as it was, a new CRC-16.
void renumber_frame(const uint8_t *p, size_t n, const FrameHeader &h, uint64_t sample, Bytes &out) {
    const size_t start = out.size();
    out.push_back(0xFF);
    out.push_back(0xF9);
    out.push_back(p[2]);
    out.push_back(p[3]);
    put_coded_number(out, sample);
    const size_t tailAt = h.numberAt + h.numberBytes;
    out.insert(out.end(), p + tailAt, p + tailAt + h.tailBytes);
    out.push_back(crc8(out.data() + start, out.size() - start));
    const size_t bodyAt = tailAt + h.tailBytes + 1;
    out.insert(out.end(), p + bodyAt, p + n - 2);
    const uint16_t c = crc16(out.data() + start, out.size() - start);
    out.push_back(static_cast<uint8_t>(c >> 8));
    out.push_back(static_cast<uint8_t>(c));
}

// Each chained link's audio against its own STREAMINFO signature, which the
// joined stream cannot carry: the link decoded here once more, its samples
// signed as FLAC signs them. A link with damage is not judged (the decode
// reports the damage).
class LinkCheck {
public:
    // The instance at the alignment of its channel buffers.
    LinkCheck() {
        uint32_t size = 0, err = 0;
        FLACDec_GetInstanceSize(&size, &err);
        in_ = static_cast<FLACDecInstance *>(std::aligned_alloc(kInstanceAlign, (size + kInstanceAlign - 1) /
                                                                                    kInstanceAlign * kInstanceAlign));
        if (in_) FLACDec_Create(in_, &err);
    }
    ~LinkCheck() { std::free(in_); }
    LinkCheck(const LinkCheck &) = delete;
    LinkCheck &operator=(const LinkCheck &) = delete;
    void begin(const Bytes &streamInfoBlock) {
        uint32_t err = 0;
        active_ = false;
        if (!in_) return;
        FLACDec_Init(in_, &err);
        active_ = FLACDec_SetCodecData(in_, streamInfoBlock.data(), static_cast<uint32_t>(streamInfoBlock.size()),
                                       &err) == 0;
        FLACDecStreamInfo si{};
        FLACDec_GetStreamInfo(in_, &si);
        std::memcpy(expected_, si.md5, 16);
        active_ = active_ && std::any_of(si.md5, si.md5 + 16, [](uint8_t b) { return b != 0; });
        bits_ = si.bitsPerSample;
        FLACDec_SetOutputLayout(in_, FLACDEC_LAYOUT_INTERLEAVED);
        out_.resize(FLACDEC_OUTPUT_BYTES_PER_CHANNEL * 8);
        md5_.reset();
    }
    void frame(const uint8_t *p, size_t n) {
        if (!active_) return;
        uint32_t used = 0, size = static_cast<uint32_t>(out_.size()), samples = 0, err = 0;
        if (FLACDec_DecodeFrame(in_, p, static_cast<uint32_t>(n), &used, out_.data(), &size, &samples, &err,
                                nullptr) != 0 ||
            FLACDec_GetFrameCrcStatus(in_) != FLACDEC_FRAME_CRC_OK) {
            active_ = false;
            return;
        }
        const unsigned width = bits_ <= 16 ? 2 : 4, shift = width == 2 ? 16 - bits_ : 24 - bits_;
        const unsigned bytes = (bits_ + 7) / 8;
        const size_t count = size / width;
        pcm_.resize(count * bytes);
        for (size_t i = 0; i < count; ++i) {
            int32_t v;
            if (width == 2) {
                int16_t s16;
                std::memcpy(&s16, out_.data() + 2 * i, 2);
                v = s16 >> shift;
            } else {
                std::memcpy(&v, out_.data() + 4 * i, 4);
                v >>= shift;
            }
            for (unsigned k = 0; k < bytes; ++k) pcm_[i * bytes + k] = static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * k));
        }
        md5_.add(pcm_.data(), pcm_.size());
    }
    // True when the link was judged and its audio is not what its signature says.
    bool mismatch() {
        if (!active_) return false;
        active_ = false;
        uint8_t got[16];
        md5_.digest(got);
        return std::memcmp(got, expected_, 16) != 0;
    }

private:
    static constexpr size_t kInstanceAlign = 64;
    std::vector<uint8_t> out_, pcm_;
    FLACDecInstance *in_ = nullptr;
    bool active_ = false;
    unsigned bits_ = 16;
    uint8_t expected_[16] = {};
    Md5 md5_;
};

struct Link {
    Bytes streamInfoBlock;       // header and body, from the mapping packet
    std::vector<Bytes> headers;  // the metadata blocks of the header packets
    uint64_t end = 0;            // the sample after its last frame's (frames lost within it kept)
    bool audioSeen = false;
    LinkFormat format;
    // Pages lost before its first frame: lost frames when that frame does not start at sample 0.
    bool lostAhead = false;
    size_t lostBytes = 0;
    uint64_t lostAt = 0;
    uint32_t nominal() const {
        return streamInfoBlock.size() < kBlockHeaderBytes + kStreamInfoBody
                   ? 0
                   : be(streamInfoBlock.data() + kBlockHeaderBytes + 2, 2);
    }
};

// The mapping's first packet, checked: its STREAMINFO block, or false.
bool mapping_packet(const uint8_t *p, size_t n, Bytes &streamInfoBlock) {
    if (n < kMappingBytes + kBlockHeaderBytes + kStreamInfoBody || p[5] != 1 || std::memcmp(p + 9, "fLaC", 4) != 0 ||
        (p[kStreamInfoBlockAt] & 0x7F) != 0)
        return false;
    streamInfoBlock.assign(p + kStreamInfoBlockAt, p + n);
    return true;
}

LinkFormat format_of(const Bytes &streamInfoBlock, uint64_t at) {
    LinkFormat f;
    f.at = at;
    const uint8_t *si = streamInfoBlock.data() + kBlockHeaderBytes;
    f.sampleRate = be(si + 10, 3) >> 4;
    f.channels = ((si[12] >> 1) & 7) + 1;
    f.bitsPerSample = (((si[12] & 1u) << 4) | (si[13] >> 4)) + 1;
    return f;
}

// "link 2 of 3 (Ogg page at byte 4242) changes the sample rate from 44100 to 48000 Hz"
std::string change_of(const LinkFormat &from, const LinkFormat &to, unsigned index, size_t count) {
    std::vector<std::string> changes;
    auto change = [&](const char *what, unsigned a, unsigned b, const char *unit) {
        if (a != b) changes.push_back(std::string(what) + " from " + std::to_string(a) + " to " + std::to_string(b) + unit);
    };
    change("the sample rate", from.sampleRate, to.sampleRate, " Hz");
    change("the channels", from.channels, to.channels, "");
    change("the bits per sample", from.bitsPerSample, to.bitsPerSample, "");
    std::string s = "link " + std::to_string(index + 1) + " of " + std::to_string(count) + " (Ogg page at byte " +
                    std::to_string(to.at) + ") changes ";
    for (size_t i = 0; i < changes.size(); ++i)
        s += (i == 0 ? "" : i + 1 == changes.size() ? " and " : ", ") + changes[i];
    return s;
}

#ifdef FLACDEC_CLI_OGG
// Every packet of the FLAC logical streams, one after another: f(link,
// index, data, size, at), `at` the input offset of the Ogg page the packet
// starts on; a gap in a stream's packets (pages lost or damaged) as f(link,
// index, nullptr, the bytes the pages lost held, where the loss starts).
// Returns false with `error` on a read failure; `inputSize` is the bytes read.
// A `stop` that turns true ends the walk early.
template <class F>
bool walk_packets(int fd, F &&f, std::string &error, uint64_t *inputSize = nullptr, const bool *stop = nullptr) {
    if (::lseek(fd, 0, SEEK_SET) < 0) {
        error = std::strerror(errno);
        return false;
    }
    ogg_sync_state sync;
    ogg_stream_state stream;
    ogg_sync_init(&sync);
    bool inStream = false, ok = true;
    long serial = 0;
    int link = -1;
    uint64_t index = 0, skipped = 0;
    // at: the sync's offset; the stream's last page's end; where the bytes
    // skipped since then start; the page the next packet starts on.
    uint64_t at = 0, streamEnd = 0, skipStart = 0, nextStart = 0;
    // A link's last pages lost: no later page of it tells of the gap.
    auto lostTail = [&] {
        if (skipped && index > 0) f(static_cast<unsigned>(link), index, nullptr, static_cast<size_t>(skipped), skipStart);
        skipped = 0;
    };
    while (!(stop && *stop)) {
        char *buffer = ogg_sync_buffer(&sync, 65536);
        const ssize_t got = ::read(fd, buffer, 65536);
        if (got < 0) {
            if (errno == EINTR) continue;
            error = std::strerror(errno);
            ok = false;
            break;
        }
        ogg_sync_wrote(&sync, got);
        ogg_page page;
        int out;
        while ((out = ogg_sync_pageseek(&sync, &page)) != 0) {
            if (out < 0) {
                if (skipped == 0) skipStart = at;
                skipped += static_cast<uint64_t>(-out);
                at += static_cast<uint64_t>(-out);
                continue;
            }
            const uint64_t pageAt = at;
            at += static_cast<uint64_t>(out);
            const long s = ogg_page_serialno(&page);
            const bool flacStart = ogg_page_bos(&page) && page.body_len >= 5 && page.body[0] == 0x7F &&
                                   std::memcmp(page.body + 1, "FLAC", 4) == 0;
            // A link cut before its last page is followed by the next one's
            // first: a new link once the current one is past its headers
            // (streams grouped side by side start together, before any audio).
            if (inStream && flacStart && s != serial && index > 1) {
                lostTail();
                ogg_stream_clear(&stream);
                inStream = false;
            }
            if (!inStream && flacStart) {
                ogg_stream_init(&stream, static_cast<int>(s));
                inStream = true;
                serial = s;
                ++link;
                index = 0;
                skipped = 0;
            }
            if (!inStream || s != serial) continue;
            ogg_stream_pagein(&stream, &page);
            if (!ogg_page_continued(&page)) nextStart = pageAt;
            ogg_packet packet;
            int r;
            // -1: a gap in the packets.
            while ((r = ogg_stream_packetout(&stream, &packet)) != 0) {
                if (r == 1) {
                    f(static_cast<unsigned>(link), index++, packet.packet, static_cast<size_t>(packet.bytes),
                      nextStart);
                } else if (index > 0) {
                    f(static_cast<unsigned>(link), index, nullptr, static_cast<size_t>(skipped),
                      skipped ? skipStart : streamEnd);
                }
                nextStart = pageAt;
                skipped = 0;
            }
            streamEnd = at;
            if (ogg_page_eos(&page)) {
                ogg_stream_clear(&stream);
                inStream = false;
            }
        }
        if (got == 0) break;
    }
    if (inputSize) *inputSize = at + static_cast<uint64_t>(sync.fill - sync.returned);
    if (inStream) {
        if (ok) lostTail();
        ogg_stream_clear(&stream);
    }
    ogg_sync_clear(&sync);
    return ok;
}
#endif

int temporary_file(std::string &error) {
    const char *dir = std::getenv("TMPDIR");
    std::string d = dir && *dir ? dir : "/tmp";
#ifdef O_TMPFILE
    const int fd = ::open(d.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0) return fd;
#endif
    std::string path = d + "/flacdec-ogg-XXXXXX";
    const int t = ::mkstemp(path.data());
    if (t < 0) {
        error = "cannot make a temporary file in " + d + ": " + std::strerror(errno);
        return -1;
    }
    ::unlink(path.c_str());
    return t;
}

bool write_all(int fd, const uint8_t *p, size_t n, std::string &error) {
    size_t done = 0;
    while (done < n) {
        const ssize_t w = ::write(fd, p + done, n - done);
        if (w < 0) {
            if (errno == EINTR) continue;
            error = std::string("cannot write the temporary file: ") + std::strerror(errno);
            return false;
        }
        done += static_cast<size_t>(w);
    }
    return true;
}

// A native stream being written to its temporary file, with the Ogg page
// each of its pieces came from.
class NativeWriter {
public:
    explicit NativeWriter(NativeStream &s) : s_(s) {}
    bool open() {
        s_.fd = temporary_file(s_.error);
        return s_.fd >= 0;
    }
    Bytes &buffer() { return buffer_; }
    // The next bytes of `buffer()` came from the page at `inputAt`.
    void mark(uint64_t inputAt) { s_.offsets.add(written_ + buffer_.size(), inputAt); }
    void flush_if_full() {
        if (buffer_.size() >= (1u << 20)) flush();
    }
    // The first "fLaC", STREAMINFO (as `streamInfo` has it) and the link's
    // other blocks but its SEEKTABLE, whose offsets do not point into the
    // native stream (ranges are found by bisection instead); the last-block
    // flag on the last one alone.
    void header(const Bytes &streamInfo, const std::vector<Bytes> &others) {
        std::vector<const Bytes *> blocks = {&streamInfo};
        for (const Bytes &b : others)
            if (b.size() >= kBlockHeaderBytes && (b[0] & 0x7F) != kSeekTableType) blocks.push_back(&b);
        mark(0);
        buffer_.insert(buffer_.end(), {'f', 'L', 'a', 'C'});
        for (size_t i = 0; i < blocks.size(); ++i) {
            const size_t at = buffer_.size();
            buffer_.insert(buffer_.end(), blocks[i]->begin(), blocks[i]->end());
            buffer_[at] = static_cast<uint8_t>((buffer_[at] & 0x7F) | (i + 1 == blocks.size() ? kLastBlockFlag : 0));
        }
    }
    // Frames lost in the Ogg layer: a frame header the decoder refuses, and
    // as many bytes as the lost pages held, stand in for them, so that the
    // command reports damage there and fills the gap up to the next frame's
    // first sample.
    void lost(size_t n, uint64_t inputAt) {
        mark(inputAt);
        buffer_.insert(buffer_.end(), std::begin(kLostFrames), std::end(kLostFrames));
        if (n > sizeof kLostFrames) buffer_.insert(buffer_.end(), n - sizeof kLostFrames, 0);
        flush_if_full();
    }
    // Writes what is left and rewinds; false (the fd closed) on failure.
    bool finish(uint64_t inputSize) {
        flush();
        s_.offsets.end(written_, inputSize);
        if (ok_ && ::lseek(s_.fd, 0, SEEK_SET) == 0) return true;
        if (s_.error.empty()) s_.error = std::strerror(errno);
        ::close(s_.fd);
        s_.fd = -1;
        return false;
    }
    bool ok() const { return ok_; }

private:
    void flush() {
        if (ok_) ok_ = write_all(s_.fd, buffer_.data(), buffer_.size(), s_.error);
        written_ += buffer_.size();
        buffer_.clear();
    }
    NativeStream &s_;
    Bytes buffer_;
    uint64_t written_ = 0;
    bool ok_ = true;
};

}  // namespace

void InputOffsets::add(uint64_t native, uint64_t input) {
    if (!marks_.empty() && marks_.back().first == native) {
        marks_.back().second = input;
        return;
    }
    marks_.emplace_back(native, input);
}

uint64_t InputOffsets::input_of(uint64_t native) const {
    if (native >= nativeSize_) return inputSize_;
    auto it = std::upper_bound(marks_.begin(), marks_.end(), native,
                               [](uint64_t v, const std::pair<uint64_t, uint64_t> &m) { return v < m.first; });
    return it == marks_.begin() ? 0 : std::prev(it)->second;
}

bool is_ogg_head(const uint8_t *head, size_t n) { return n >= 4 && std::memcmp(head, "OggS", 4) == 0; }

bool is_ogg_input(int fd) {
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
    uint8_t head[4] = {};
    const bool ogg = ::pread(fd, head, 4, 0) == 4 && is_ogg_head(head, 4);
    return ogg && ::lseek(fd, 0, SEEK_SET) == 0;
}

ssize_t read_head(int fd, uint8_t *out, size_t n, const volatile int *interrupted, std::string &error) {
    size_t got = 0;
    while (got < n) {
        const ssize_t r = ::read(fd, out + got, n - got);
        if (r < 0) {
            if (errno == EINTR && !(interrupted && *interrupted)) continue;
            error = std::strerror(errno);
            return -1;
        }
        if (r == 0) break;
        got += static_cast<size_t>(r);
    }
    return static_cast<ssize_t>(got);
}

int spool_input(int fd, const uint8_t *head, size_t n, const volatile int *interrupted, std::string &error) {
    const int t = temporary_file(error);
    if (t < 0) return -1;
    bool ok = write_all(t, head, n, error);
    std::vector<uint8_t> buffer(1u << 20);
    while (ok) {
        const ssize_t r = ::read(fd, buffer.data(), buffer.size());
        if (r < 0) {
            if (errno == EINTR && !(interrupted && *interrupted)) continue;
            error = std::strerror(errno);
            ok = false;
        } else if (r == 0) {
            break;
        } else {
            ok = write_all(t, buffer.data(), static_cast<size_t>(r), error);
        }
    }
    if (ok && ::lseek(t, 0, SEEK_SET) == 0) return t;
    if (error.empty()) error = std::strerror(errno);
    ::close(t);
    return -1;
}

NativeStream ogg_to_native(int fd) {
    NativeStream out;
#ifndef FLACDEC_CLI_OGG
    (void)fd;
    out.error = "this flacdec was built without Ogg input (Debian: libogg-dev)";
    return out;
#else
    // First pass: each link's header and length.
    std::vector<Link> links;
    std::string bad;
    auto scan = [&](unsigned link, uint64_t index, const uint8_t *p, size_t n, uint64_t at) {
        if (link >= links.size()) links.resize(link + 1);
        Link &l = links[link];
        if (!p) return;
        if (index == 0) {
            if (!mapping_packet(p, n, l.streamInfoBlock)) {
                if (bad.empty()) bad = "an Ogg FLAC stream whose first packet is not the mapping's header";
                return;
            }
            l.format = format_of(l.streamInfoBlock, at);
            return;
        }
        FrameHeader h;
        if (!l.audioSeen && !is_frame(p, n)) {
            l.headers.emplace_back(p, p + n);
            return;
        }
        l.audioSeen = true;
        if (parse_frame_header(p, n, h)) l.end = std::max(l.end, first_sample(h, l.nominal()) + h.blockSize);
    };
    if (!walk_packets(fd, scan, out.error)) return out;
    if (links.empty()) {
        out.error = "no FLAC stream in the Ogg input";
        return out;
    }
    if (!bad.empty() || links[0].streamInfoBlock.size() < kBlockHeaderBytes + kStreamInfoBody) {
        out.error = bad.empty() ? "no STREAMINFO in the Ogg FLAC stream" : bad;
        return out;
    }
    // Chained links must carry the same kind of audio: rate, channels, width.
    const uint8_t *si0 = links[0].streamInfoBlock.data() + kBlockHeaderBytes;
    uint32_t minBlock = be(si0, 2), maxBlock = be(si0 + 2, 2);
    uint64_t total = 0;
    std::vector<uint64_t> base;  // each link's first sample on the joined timeline
    out.links = static_cast<unsigned>(links.size());
    for (size_t k = 0; k < links.size(); ++k) {
        const Link &l = links[k];
        if (l.streamInfoBlock.size() < kBlockHeaderBytes + kStreamInfoBody) {
            out.error = "a chained Ogg FLAC link without STREAMINFO";
            return out;
        }
        out.formats.push_back(l.format);
        const uint8_t *si = l.streamInfoBlock.data() + kBlockHeaderBytes;
        if (!out.mixed && (std::memcmp(si + 10, si0 + 10, 3) != 0 || (si[13] & 0xF0) != (si0[13] & 0xF0))) {
            out.mixed = true;
            out.error = change_of(links[k - 1].format, l.format, static_cast<unsigned>(k), links.size());
        }
        minBlock = std::min(minBlock, be(si, 2));
        maxBlock = std::max(maxBlock, be(si + 2, 2));
        base.push_back(total);
        // As far as its frames reach: a link whose last pages were lost is
        // followed at once by the next one's first sample.
        total += l.end;
    }
    if (out.mixed) return out;
    const bool chained = links.size() > 1;

    Bytes streamInfo = links[0].streamInfoBlock;
    if (chained) {
        uint8_t *si = streamInfo.data() + kBlockHeaderBytes;
        si[0] = static_cast<uint8_t>(minBlock >> 8);
        si[1] = static_cast<uint8_t>(minBlock);
        si[2] = static_cast<uint8_t>(maxBlock >> 8);
        si[3] = static_cast<uint8_t>(maxBlock);
        std::fill(si + 4, si + 10, 0);  // frame sizes: renumbering changes them
        si[13] = static_cast<uint8_t>((si[13] & 0xF0) | ((total >> 32) & 0x0F));
        for (unsigned k = 0; k < 4; ++k) si[14 + k] = static_cast<uint8_t>(total >> (24 - 8 * k));
        std::fill(si + 18, si + 34, 0);  // the signature of one link is not the whole's
    }
    NativeWriter w(out);
    if (!w.open()) return out;
    // The native header: the first link's blocks.
    w.header(streamInfo, links[0].headers);

    // Second pass: the frames, renumbered onto one timeline when chained.
    std::vector<bool> audio(links.size(), false);
    LinkCheck check;
    auto emit = [&](unsigned link, uint64_t index, const uint8_t *p, size_t n, uint64_t at) {
        if (chained && index == 0 && p) {
            if (link > 0 && check.mismatch()) ++out.md5Mismatches;
            check.begin(links[link].streamInfoBlock);
        }
        if (!w.ok() || index == 0) return;
        Link &l = links[link];
        if (!p) {
            if (audio[link]) w.lost(n, at);
            else l.lostAhead = true, l.lostBytes = n, l.lostAt = at;
            return;
        }
        if (!audio[link] && !is_frame(p, n)) return;  // a header packet
        FrameHeader h;
        const bool parsed = parse_frame_header(p, n, h);
        if (!audio[link] && l.lostAhead && parsed && first_sample(h, l.nominal()) > 0) w.lost(l.lostBytes, l.lostAt);
        audio[link] = true;
        if (chained) check.frame(p, n);
        w.mark(at);
        if (chained && parsed) {
            renumber_frame(p, n, h, base[link] + first_sample(h, l.nominal()), w.buffer());
        } else {
            w.buffer().insert(w.buffer().end(), p, p + n);
        }
        w.flush_if_full();
    };
    uint64_t inputSize = 0;
    const bool read = walk_packets(fd, emit, out.error, &inputSize);
    if (chained && check.mismatch()) ++out.md5Mismatches;
    if (!w.finish(inputSize) || !read) {
        if (out.fd >= 0) ::close(out.fd);
        out.fd = -1;
    }
    return out;
#endif
}

bool for_each_link(int fd, const std::function<bool(unsigned, NativeStream &)> &each, std::string &error) {
#ifndef FLACDEC_CLI_OGG
    (void)fd;
    (void)each;
    error = "this flacdec was built without Ogg input (Debian: libogg-dev)";
    return false;
#else
    // One link at a time: its temporary file is read by `each` once the
    // link's last packet is in, and closed before the next link starts.
    struct Current {
        NativeStream stream;
        std::unique_ptr<NativeWriter> writer;
        Link link;
        bool usable = false;
    };
    std::unique_ptr<Current> cur;
    unsigned count = 0;
    bool stopped = false;
    auto header = [](Current &c) {
        if (!c.link.audioSeen) c.writer->header(c.link.streamInfoBlock, c.link.headers);
        c.link.audioSeen = true;
    };
    auto close_link = [&](uint64_t inputSize) {
        if (!cur) return;
        if (cur->usable) {
            header(*cur);
            cur->writer->finish(inputSize);
        }
        if (!stopped) stopped = !each(count - 1, cur->stream);
        if (cur->stream.fd >= 0) ::close(cur->stream.fd);
        cur.reset();
    };
    auto emit = [&](unsigned link, uint64_t index, const uint8_t *p, size_t n, uint64_t at) {
        if (stopped) return;
        if (index == 0 && p) {
            close_link(at);
            if (stopped) return;
            cur = std::make_unique<Current>();
            ++count;
            (void)link;
            cur->stream.links = 1;
            cur->writer = std::make_unique<NativeWriter>(cur->stream);
            if (!mapping_packet(p, n, cur->link.streamInfoBlock)) {
                cur->stream.error = "an Ogg FLAC stream whose first packet is not the mapping's header";
                return;
            }
            cur->link.format = format_of(cur->link.streamInfoBlock, at);
            cur->stream.formats.push_back(cur->link.format);
            cur->usable = cur->writer->open();
            return;
        }
        if (!cur || !cur->usable || !cur->writer->ok()) return;
        NativeWriter &w = *cur->writer;
        Link &l = cur->link;
        if (!p) {
            if (l.audioSeen) w.lost(n, at);
            else l.lostAhead = true, l.lostBytes = n, l.lostAt = at;
            return;
        }
        if (!l.audioSeen && !is_frame(p, n)) {
            l.headers.emplace_back(p, p + n);
            return;
        }
        FrameHeader h;
        const bool lostFirst = !l.audioSeen && l.lostAhead && parse_frame_header(p, n, h) && first_sample(h, l.nominal()) > 0;
        header(*cur);
        if (lostFirst) w.lost(l.lostBytes, l.lostAt);
        w.mark(at);
        w.buffer().insert(w.buffer().end(), p, p + n);
        w.flush_if_full();
    };
    uint64_t inputSize = 0;
    const bool read = walk_packets(fd, emit, error, &inputSize, &stopped);
    if (!read) {
        if (cur && cur->stream.fd >= 0) ::close(cur->stream.fd);
        return false;
    }
    close_link(inputSize);
    if (count == 0) error = "no FLAC stream in the Ogg input";
    return count > 0;
#endif
}
}  // namespace flacdec_cli
