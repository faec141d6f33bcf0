// SPDX-License-Identifier: BSD-3-Clause
#include "ogg_input.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <vector>

#include "flacdec.h"
#include "frame_calls.h"
#include "md5_signature.h"
#include "frame/stream_header_walk.h"
#include "metadata/metadata_chain.h"
#include "pcm_format.h"
#include "seek_range.h"
#include "stream_decoder.h"
#include "stream_header.h"

#ifdef FLACDEC_CLI_OGG
#include <ogg/ogg.h>
#endif

namespace flacdec_cli {

namespace {

#ifdef FLACDEC_CLI_OGG
using Bytes = std::vector<uint8_t>;

// The Ogg mapping's first packet starts with 0x7F "FLAC"; "fLaC" and the
// STREAMINFO block follow its 9 bytes of mapping header.
constexpr uint8_t kMappingId[] = {0x7F, 'F', 'L', 'A', 'C'};
constexpr size_t kMappingHeader = 9;
// Metadata beyond this is refused rather than held in memory.
constexpr size_t kMaxHeader = size_t{256} << 20;
// No frame comes near this (8 channels of 65,536 33-bit samples take about
// 2.1 MiB): an audio packet that grows past it is damage.
constexpr uint64_t kMaxFramePacket = uint64_t{16} << 20;
// The most frames a page can end (one per segment), and the smallest frame
// there is (sync, header, CRC-8, a one-byte subframe, CRC-16): how many
// samples lost pages or damaged bytes could have held bounds the silence put
// in their place.
constexpr uint64_t kMaxFramesPerPage = 255;
constexpr uint64_t kSmallestFrame = 8;
constexpr size_t kReadBytes = 65536;

bool starts_flac_stream(const uint8_t *body, size_t n) {
    return n >= sizeof kMappingId && std::memcmp(body, kMappingId, sizeof kMappingId) == 0;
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

// Damage as the decode loop counts it: a run of refused packets and lost
// pages ends at the next intact frame, which says how many samples it cost.
struct DamageCount {
    bool inRun = false;     // refused packets since the last intact frame
    bool lossOpen = false;  // pages lost or bytes skipped since then
    uint64_t runStart = 0, lossAt = 0;
    uint64_t lostBytes = 0;  // skipped and refused bytes since then
    uint64_t lostPages = 0;  // pages missing from the sequence since then
    std::string reason;      // why the run's first packet failed
    bool any = false;

    // The most samples the loss since the last intact frame could have held.
    bool open() const { return inRun || lossOpen; }
    uint64_t capacity(uint32_t block, uint64_t extraBytes, uint64_t extraPages) const {
        const uint64_t frames = (lostBytes + extraBytes) / kSmallestFrame + (lostPages + extraPages) * kMaxFramesPerPage;
        return frames * (block ? block : 65536);
    }
};

// The input's pages in order, read as they come: no more of the input is
// held than the page being read.
class PageReader {
public:
    PageReader(int fd, const uint8_t *head, size_t headBytes, const volatile int *interrupted)
        : fd_(fd), interrupted_(interrupted) {
        ogg_sync_init(&sync_);
        char *b = headBytes ? ogg_sync_buffer(&sync_, static_cast<long>(headBytes)) : nullptr;
        if (b) {
            std::memcpy(b, head, headBytes);
            ogg_sync_wrote(&sync_, static_cast<long>(headBytes));
            read_ += headBytes;
        } else if (headBytes) {
            error_ = "out of memory for the Ogg pages";
        }
    }
    ~PageReader() { ogg_sync_clear(&sync_); }
    PageReader(const PageReader &) = delete;
    PageReader &operator=(const PageReader &) = delete;

    // The next page and its offset; bytes that are no page (damage) are
    // counted in `skipped` from `skipAt`. False at the input's end or on a
    // read failure (error() not empty).
    bool next(ogg_page &page, uint64_t &pageAt, uint64_t &skipped, uint64_t &skipAt) {
        skipped = 0;
        if (!error_.empty()) return false;
        for (;;) {
            const int n = ogg_sync_pageseek(&sync_, &page);
            if (n > 0) {
                pageAt = at_;
                at_ += static_cast<uint64_t>(n);
                return true;
            }
            if (n < 0) {
                if (skipped == 0) skipAt = at_;
                skipped += static_cast<uint64_t>(-n);
                at_ += static_cast<uint64_t>(-n);
                continue;
            }
            if (end_) return false;
            char *b = ogg_sync_buffer(&sync_, kReadBytes);
            if (!b) {
                error_ = "out of memory for the Ogg pages";
                return false;
            }
            const ssize_t got = ::read(fd_, b, kReadBytes);
            if (got < 0) {
                if (errno == EINTR && !(interrupted_ && *interrupted_)) continue;
                error_ = errno == EINTR ? "interrupted" : std::strerror(errno);
                return false;
            }
            if (got == 0) {
                end_ = true;
                continue;
            }
            ogg_sync_wrote(&sync_, static_cast<long>(got));
            read_ += static_cast<uint64_t>(got);
        }
    }
    uint64_t bytesRead() const { return read_; }
    // Bytes at the end that make no whole page: a cut.
    uint64_t leftover() const { return read_ - at_; }
    const std::string &error() const { return error_; }

private:
    int fd_;
    const volatile int *interrupted_;
    ogg_sync_state sync_{};
    uint64_t at_ = 0, read_ = 0;
    bool end_ = false;
    std::string error_;
};

class OggRun {
public:
    OggRun(const OggRequest &rq, SampleSink *sink, DecodeObserver &obs) : rq_(rq), sink_(sink), obs_(obs) {}
    ~OggRun() {
        if (inStream_) ogg_stream_clear(&stream_);
    }
    OggRun(const OggRun &) = delete;
    OggRun &operator=(const OggRun &) = delete;
    OggOutcome go();

private:
    enum class LinkEnd { Eos, NextLink, InputEnd };
    struct Link {
        long serial = 0;
        int64_t lastSeq = -1;
        uint64_t pages = 0;  // of the link, taken in order
        Bytes header;  // "fLaC" and the blocks, until they are complete
        // The first block of the header not yet seen whole: where the next
        // packet's step over the blocks goes on (0: not stepped, the
        // library's walk decides every packet).
        size_t stepAt = 0;
        bool mapping = false, headerDone = false, audio = false, eos = false;
        bool decoded = false;  // its frames are decoded (the link asked for, or every link)
        bool onTimeline = false;  // its samples go to the output
        StreamHeader h;
        uint64_t pos = 0;  // samples of the link out, silence included
        DamageCount damage;
        bool truncated = false;
        bool passed = false;  // frames before a range were passed over undecoded: no signature to judge
        std::unique_ptr<Md5Signature> md5;
        DecodeReport rep;
    };

    bool decode(const uint8_t *p, size_t n, FrameCall &c);
    void startLink(long serial, uint64_t at);
    void page(ogg_page &page, uint64_t pageAt, uint64_t skipped, uint64_t skipAt);
    void packet(const uint8_t *p, size_t n, uint64_t at);
    void dropLongPacket();
    bool headerPacket(const uint8_t *p, size_t n);
    bool headerMayEnd();
    void headerComplete(size_t size, bool cut = false);
    void frame(const uint8_t *p, size_t n, uint64_t at);
    bool passBeforeRange(const uint8_t *p, size_t n);
    void endLink(LinkEnd how);
    void keepStoppedLink();
    void failure(uint64_t at, const std::string &reason);
    void loss(uint64_t at, uint64_t bytes, uint64_t pages);
    void closeRun(uint64_t gap);
    bool conceal(uint64_t frames);
    bool out(const uint8_t *pcm, uint64_t frames);
    bool outSilence(uint64_t frames);
    bool beginOutput();
    void stop(DecodeStatus s, const std::string &message);
    bool stopped() const { return stop_; }
    StreamHeader outputHeader() const;
    bool toSink(const uint8_t *pcm, uint64_t frames);
    bool silenceToSink(uint64_t frames);
    void finish();

    const OggRequest &rq_;
    SampleSink *sink_;
    DecodeObserver &obs_;
    OggOutcome o_;
    DecodeReport &r_ = o_.report;
    // Sized from each link's STREAMINFO, grown for a frame larger than it says.
    StreamDecoder dec_;
    std::unique_ptr<uint8_t[]> pcm_;
    ogg_stream_state stream_{};
    bool inStream_ = false;
    uint64_t nextStart_ = 0;
    Link link_;
    unsigned count_ = 0;
    bool stop_ = false;
    bool walkOnly_ = false;  // no more frames decoded (--info, or one output refused for mixed links)
    unsigned mixedAt_ = 0;
    LinkFormat mixedFrom_, mixedTo_;  // the first change of format
    // The timeline: r_.samplesOut so far; the range [first_, end_) kept (end_
    // 0: to the end); holdBack_: the last samples held until the input's end
    // shows whether they are in a range that ends before it.
    uint64_t first_ = 0, end_ = 0, written_ = 0;
    uint64_t holdBack_ = 0;
    Bytes held_;
    size_t heldAt_ = 0, heldBytes_ = 0;
    size_t frameBytes_ = 0;
    bool rangeEnded_ = false;
    uint64_t leftover_ = 0;    // bytes after the last whole page
    uint64_t linksTotal_ = 0;  // the links' STREAMINFO lengths together
    bool timelineDamage_ = false;
};

void OggRun::stop(DecodeStatus s, const std::string &message) {
    if (stop_) return;
    stop_ = true;
    r_.status = s;
    r_.message = message;
}

void OggRun::startLink(long serial, uint64_t at) {
    if (inStream_) ogg_stream_clear(&stream_);
    ogg_stream_init(&stream_, static_cast<int>(serial));
    inStream_ = true;
    link_ = Link{};
    link_.serial = serial;
    ++count_;
    link_.decoded = !walkOnly_ && !rq_.control.headerOnly && (rq_.link == 0 || rq_.link == count_);
    link_.onTimeline = (rq_.link == 0 && !o_.mixed) || rq_.link == count_;
    o_.formats.push_back(LinkFormat{at, 0, 0, 0});
}

void OggRun::page(ogg_page &pg, uint64_t pageAt, uint64_t skipped, uint64_t skipAt) {
    // Bytes that were no page, before this one: lost from the link being read.
    if (skipped && inStream_) loss(skipAt, skipped, 0);
    const long serial = ogg_page_serialno(&pg);
    const bool flacStart = ogg_page_bos(&pg) && starts_flac_stream(pg.body, static_cast<size_t>(pg.body_len));
    // A new link once the current one has ended or carried audio: FLAC
    // streams grouped beside the first start together, before any audio,
    // and are passed over.
    if (flacStart && inStream_ && serial != link_.serial && (link_.audio || link_.eos)) {
        if (!link_.eos) loss(pageAt, 0, 0);  // its last pages, with their end-of-stream mark, are lost
        endLink(LinkEnd::NextLink);
    }
    if (stopped()) return;
    if (flacStart && !inStream_) startLink(serial, pageAt);
    if (!inStream_ || serial != link_.serial) return;
    const int64_t seq = static_cast<int64_t>(ogg_page_pageno(&pg));
    // A page again (the same number, or one behind): its packets are out already.
    if (link_.lastSeq >= 0 && seq <= link_.lastSeq) return;
    // Pages missing from the sequence: no more are taken as lost than the
    // link has shown so far (and one), so that a number that jumps far
    // fills no more silence than the input's own pages could have held.
    const uint64_t missing = link_.lastSeq >= 0 ? static_cast<uint64_t>(seq - link_.lastSeq - 1) : 0;
    if (missing) loss(pageAt, 0, std::min<uint64_t>(missing, link_.pages + 1));
    ++link_.pages;
    link_.lastSeq = seq;
    ogg_stream_pagein(&stream_, &pg);
    if (!ogg_page_continued(&pg)) nextStart_ = pageAt;
    ogg_packet pk;
    int got;
    while (!stopped() && (got = ogg_stream_packetout(&stream_, &pk)) != 0) {
        if (got < 0) continue;  // the hole the lost pages left: counted above
        packet(pk.packet, static_cast<size_t>(pk.bytes), nextStart_);
        nextStart_ = pageAt;
    }
    if (!stopped()) dropLongPacket();
    if (ogg_page_eos(&pg) && !stopped()) endLink(LinkEnd::Eos);
}

// libogg holds a packet whole until its last page: one that grows past what
// a frame (or the metadata allowed) can be is let go at once, so that memory
// stays bounded on an input whose packet never ends. Its continuation pages
// are then passed over as they come, and the next packet read as usual.
void OggRun::dropLongPacket() {
    const uint64_t pending = static_cast<uint64_t>(stream_.body_fill - stream_.body_returned);
    if (!link_.headerDone) {
        if (pending + link_.header.size() > kMaxHeader)
            stop(DecodeStatus::NotFlac, "metadata larger than 256 MiB is not supported");
        return;
    }
    if (pending <= kMaxFramePacket) return;
    ogg_stream_reset(&stream_);
    link_.damage.lostBytes += pending;
    failure(nextStart_, "an Ogg packet longer than any frame");
}

void OggRun::loss(uint64_t at, uint64_t bytes, uint64_t pages) {
    if (!link_.headerDone) return;
    DamageCount &d = link_.damage;
    if (!d.inRun && !d.lossOpen) d.lossAt = at;
    d.lossOpen = true;
    d.lostBytes += bytes;
    d.lostPages += pages;
}

void OggRun::failure(uint64_t at, const std::string &reason) {
    DamageCount &d = link_.damage;
    if (!d.inRun) {
        d.inRun = true;
        d.runStart = d.lossOpen ? std::min(d.lossAt, at) : at;
        d.reason = reason;
    }
}

// A run of damage ends: count what it cost, in the link's report and the timeline's.
void OggRun::closeRun(uint64_t gap) {
    DamageCount &d = link_.damage;
    const bool was = d.inRun;
    const uint64_t at = d.inRun ? d.runStart : d.lossAt;
    d.lostBytes = d.lostPages = 0;
    d.lossOpen = d.inRun = false;
    if (!was && gap == 0) return;
    // One line for the run, where it starts: why its first packet failed, or
    // that it is pages lost.
    const uint32_t block = link_.h.maxBlockSize ? link_.h.maxBlockSize : 4096;
    const uint32_t frames = static_cast<uint32_t>(std::min<uint64_t>(
        std::max<uint64_t>(was ? 1 : 0, (gap + block - 1) / block), UINT32_MAX));
    obs_.damagedFrames(at, frames, was ? d.reason : std::string("frames lost: Ogg pages missing or damaged"));
    for (DecodeReport *rep : {&link_.rep, link_.onTimeline ? &r_ : nullptr}) {
        if (!rep) continue;
        if (rep->damagedFrames == 0 && !(rep == &r_ ? timelineDamage_ : d.any)) rep->firstDamageOffset = at;
        rep->damagedFrames = static_cast<uint32_t>(std::min<uint64_t>(uint64_t{rep->damagedFrames} + frames, UINT32_MAX));
    }
    d.any = true;
    if (link_.onTimeline) timelineDamage_ = true;
}

void OggRun::packet(const uint8_t *p, size_t n, uint64_t at) {
    if (!link_.headerDone && !headerPacket(p, n)) return;
    link_.audio = true;
    if (link_.decoded) frame(p, n, at);
}

// Takes a packet of the link's header. True when it is audio instead: the
// blocks before it were complete without it.
bool OggRun::headerPacket(const uint8_t *p, size_t n) {
    Link &l = link_;
    size_t before = 0;
    if (!l.mapping) {
        // The mapping's first packet: the library judges it as codec data.
        // The decoder is sized from the STREAMINFO it holds; the output room
        // comes after, so that it is never held beside the decoder for any
        // stream that reads the first link's STREAMINFO.
        uint32_t err = 0;
        const bool taken = dec_.take(p, static_cast<uint32_t>(n), err);
        if (!dec_.ok()) {
            stop(DecodeStatus::ReadError, "cannot allocate the decoder");
            return false;
        }
        if (!pcm_) pcm_.reset(new uint8_t[kOutputCapacity]);
        if (!taken) {
            stop(DecodeStatus::NotFlac, err == FLACDEC_ERR_NO_STREAM_MARKER
                                            ? "an Ogg FLAC stream whose first packet is not the mapping's header"
                                            : std::string("an Ogg FLAC stream whose mapping header packet holds no "
                                                          "usable STREAMINFO: ") +
                                                  FLACDec_ErrorString(err));
            return false;
        }
        l.mapping = true;
        l.header.assign(p + kMappingHeader, p + n);
        if (l.header.size() >= sizeof flacdec::kStreamMarker &&
            std::memcmp(l.header.data(), flacdec::kStreamMarker, sizeof flacdec::kStreamMarker) == 0)
            l.stepAt = sizeof flacdec::kStreamMarker;
    } else {
        if (l.header.size() + n > kMaxHeader) {
            stop(DecodeStatus::NotFlac, "metadata larger than 256 MiB is not supported");
            return false;
        }
        before = l.header.size();
        l.header.insert(l.header.end(), p, p + n);
    }
    if (!headerMayEnd()) return false;  // the blocks go on in the next packet
    uint32_t needed = 0, err = 0;
    const uint32_t r =
        FLACDec_GetStreamHeaderSize(l.header.data(), static_cast<uint32_t>(l.header.size()), &needed, &err);
    if (r != 0 && err == FLACDEC_ERR_BUFFER) return false;  // the blocks go on in the next packet
    if ((r == 0 && needed >= l.header.size()) || before == 0) {
        headerComplete(r == 0 ? std::min<size_t>(needed, l.header.size()) : l.header.size());
        return false;
    }
    // The walk ends before this packet: it is no block but the first frame
    // (after a header whose last block did not say it was the last).
    headerComplete(before);
    return !stopped();
}

// Whether the header may end with the packet just added, so that the
// library's walk must say where. The walk goes over every block from the
// marker, and a header of many small packets (one block each, as flac writes
// them) walked at each would cost time in the square of its size; so the
// blocks are stepped over once each, from where the last packet's step
// stopped, and the walk is asked only when a block flagged last, or one that
// no sound chain holds, is met. Until then the walk could only say that the
// chain goes on past the bytes there are.
bool OggRun::headerMayEnd() {
    Link &l = link_;
    if (l.stepAt == 0) return true;
    const uint8_t *p = l.header.data();
    const size_t size = l.header.size();
    while (l.stepAt + flacdec::kBlockHeaderBytes <= size) {
        const flacdec::MetadataBlockSpan b = flacdec::block_at(p, l.stepAt);
        // The walk judges such a block by its header alone, whole or not.
        if (flacdec::impossible_block(b.type) && b.header != sizeof flacdec::kStreamMarker) return true;
        if (b.end() > size) return false;
        if (b.last) return true;
        l.stepAt = static_cast<size_t>(b.end());
    }
    return false;
}

// `cut`: the input ended inside the metadata, which is taken up to its last
// whole block.
void OggRun::headerComplete(size_t size, bool cut) {
    Link &l = link_;
    l.headerDone = true;
    uint32_t err = 0;
    if (size < 4 || !dec_.take(l.header.data(), static_cast<uint32_t>(size), err) ||
        !read_stream_header(l.header.data(), size, l.h, cut)) {
        stop(DecodeStatus::NotFlac, "an Ogg FLAC stream whose header packets are unusable");
        return;
    }
    // The stream's values as the decoder took them; the blocks' list for --info.
    FLACDecStreamInfo si{};
    FLACDec_GetStreamInfo(dec_.get(), &si);
    set_stream_info(l.h, si);
    l.rep.header = l.h;
    l.rep.headerRead = true;
    FLACDec_GetMetaData(dec_.get(), &l.rep.tags);
    l.header.clear();
    l.header.shrink_to_fit();
    l.md5 = std::make_unique<Md5Signature>(l.h.bitsPerSample);
    LinkFormat &f = o_.formats.back();
    f.sampleRate = l.h.sampleRate;
    f.channels = l.h.channels;
    f.bitsPerSample = l.h.bitsPerSample;
    if (count_ > 1 && !o_.mixed) {
        const LinkFormat &f0 = o_.formats.front();
        if (f.sampleRate != f0.sampleRate || f.channels != f0.channels || f.bitsPerSample != f0.bitsPerSample) {
            o_.mixed = true;
            mixedAt_ = count_ - 1;
            mixedFrom_ = o_.formats[o_.formats.size() - 2];
            mixedTo_ = f;
            if (rq_.link == 0) {
                l.onTimeline = false;
                // One output cannot hold both: no more is decoded, the walk
                // goes on only to count the links for the message.
                if (rq_.writes) {
                    walkOnly_ = true;
                    l.decoded = false;
                }
            }
        }
    }
    if (!l.onTimeline) return;
    if (!r_.headerRead) {
        r_.header = l.h;
        r_.tags = l.rep.tags;
        r_.headerRead = true;
        if (rq_.knownTotal) r_.header.totalSamples = rq_.knownTotal;
        if (!rq_.control.headerOnly && !beginOutput()) return;
    } else if (rq_.link == 0) {
        // A chained link: one timeline, whose signature no link's is.
        StreamHeader &h = r_.header;
        h.minBlockSize = std::min(h.minBlockSize, l.h.minBlockSize);
        h.maxBlockSize = std::max(h.maxBlockSize, l.h.maxBlockSize);
        h.minFrameSize = h.maxFrameSize = 0;
        h.hasMd5 = false;
        std::fill(std::begin(h.md5), std::end(h.md5), 0);
    }
}

StreamHeader OggRun::outputHeader() const {
    StreamHeader h = r_.header;
    if (r_.ranged) h.totalSamples = end_ > first_ ? end_ - first_ : 0;
    return h;
}

// Opens the output with the first link's header, the range resolved on the
// timeline. From a pipe the length of a chain is not known before its end:
// the range is then resolved as on a stream of unknown length, and a range
// that ends before the end holds its last samples back until the end shows
// where that is.
bool OggRun::beginOutput() {
    frameBytes_ = size_t{r_.header.channels} * pcm_width(r_.header.bitsPerSample);
    const DecodeControl &c = rq_.control;
    if (c.skip.given || c.until.given) {
        std::string why;
        StreamHeader h = r_.header;
        const bool lengthKnown = rq_.knownTotal != 0 || rq_.link != 0;
        SamplePosition until = c.until;
        if (!lengthKnown) {
            h.totalSamples = 0;
            if (until.sign == '-') {
                uint64_t back = until.samples;
                if (!until.inSamples) back = static_cast<uint64_t>(until.seconds * h.sampleRate);
                holdBack_ = back;
                until = SamplePosition{};
            }
        }
        if (!resolve_range(c.skip, until, h, &first_, &end_, why)) {
            stop(DecodeStatus::BadRange, why);
            return false;
        }
        if (holdBack_ > (size_t{64} << 20) / std::max<size_t>(frameBytes_, 1)) {
            stop(DecodeStatus::BadRange, "--until from the end of a chain on a pipe holds at most 64 MiB back");
            return false;
        }
        obs_.range(first_, end_, h.sampleRate);
        r_.ranged = true;
        r_.rangeFirst = first_;
        held_.resize(static_cast<size_t>(holdBack_) * frameBytes_);
    }
    if (sink_ && !sink_->begin(outputHeader())) {
        stop(DecodeStatus::OutputError, "");
        return false;
    }
    return true;
}

bool OggRun::toSink(const uint8_t *pcm, uint64_t frames) {
    return !sink_ || sink_->samples(pcm, static_cast<size_t>(frames));
}

bool OggRun::silenceToSink(uint64_t frames) {
    return !sink_ || sink_->silence(frames);
}

// Samples at the timeline's position: the range's part goes out (through
// the held-back samples, when there are).
bool OggRun::out(const uint8_t *pcm, uint64_t frames) {
    const uint64_t at = r_.samplesOut;
    r_.samplesOut += frames;
    const uint64_t from = std::max(at, first_);
    const uint64_t to = end_ ? std::min(at + frames, end_) : at + frames;
    if (to <= from) return true;
    if (pcm) pcm += static_cast<size_t>(from - at) * frameBytes_;
    uint64_t n = to - from;
    written_ += n;
    if (holdBack_ == 0) return pcm ? toSink(pcm, n) : silenceToSink(n);
    // Through the ring of held samples: what falls out of it goes on.
    const size_t cap = held_.size();
    for (; n > 0; --n) {
        if (heldBytes_ == cap) {
            if (!toSink(held_.data() + heldAt_, 1)) return false;
            heldAt_ = (heldAt_ + frameBytes_) % cap;
            heldBytes_ -= frameBytes_;
        }
        const size_t put = (heldAt_ + heldBytes_) % cap;
        if (pcm) {
            std::memcpy(held_.data() + put, pcm, frameBytes_);
            pcm += frameBytes_;
        } else {
            std::memset(held_.data() + put, 0, frameBytes_);
        }
        heldBytes_ += frameBytes_;
    }
    return true;
}

bool OggRun::outSilence(uint64_t frames) {
    if (holdBack_ == 0) {
        const uint64_t at = r_.samplesOut;
        r_.samplesOut += frames;
        const uint64_t from = std::max(at, first_);
        const uint64_t to = end_ ? std::min(at + frames, end_) : at + frames;
        if (to <= from) return true;
        written_ += to - from;
        return silenceToSink(to - from);
    }
    return out(nullptr, frames);
}

// Silence for lost frames, in pieces so that a signal stops a long gap at once.
bool OggRun::conceal(uint64_t frames) {
    if (frames == 0) return true;
    Link &l = link_;
    if (l.onTimeline) obs_.concealed(r_.samplesOut, frames);
    constexpr uint64_t kPiece = 65536;
    for (uint64_t left = frames; left > 0;) {
        if (rq_.control.interrupted && *rq_.control.interrupted) {
            stop(DecodeStatus::Interrupted, "interrupted");
            return false;
        }
        const uint64_t n = std::min(left, kPiece);
        l.md5->addSilence(static_cast<size_t>(n) * l.h.channels);
        l.rep.silenceSamples += n;
        if (l.onTimeline) {
            if (!outSilence(n)) {
                stop(DecodeStatus::OutputError, "");
                return false;
            }
            r_.silenceSamples += n;
        }
        l.pos += n;
        left -= n;
    }
    return true;
}

// A frame that ends before the range starts, right where the timeline is:
// its place from its header alone, nothing decoded.
bool OggRun::passBeforeRange(const uint8_t *p, size_t n) {
    Link &l = link_;
    if (!r_.ranged || holdBack_ || !l.onTimeline || r_.samplesOut >= first_ || l.damage.open()) return false;
    FLACDecFrameLocation f{};
    uint32_t err = 0;
    if (FLACDec_ProbeFrame(dec_.get(), p, static_cast<uint32_t>(std::min<size_t>(n, UINT32_MAX)), &f, &err) != 0 ||
        f.offset != 0 || f.firstSample != l.pos || r_.samplesOut + f.samples > first_)
        return false;
    l.pos += f.samples;
    r_.samplesOut += f.samples;
    l.passed = true;
    return true;
}

// A frame larger than the link's STREAMINFO says is decoded again, from the
// same byte, on a decoder for any stream. False when none can be made.
bool OggRun::decode(const uint8_t *p, size_t n, FrameCall &c) {
    for (;;) {
        c = decode_call(dec_.get(), p, static_cast<uint32_t>(std::min<size_t>(n, UINT32_MAX)), pcm_.get(),
                        kOutputCapacity, nullptr);
        if (!StreamDecoder::refused(c.result, c.consumed, c.error)) return true;
        if (!dec_.grow(true)) {
            stop(DecodeStatus::ReadError, "cannot allocate the decoder");
            return false;
        }
    }
}

void OggRun::frame(const uint8_t *p, size_t n, uint64_t at) {
    Link &l = link_;
    if (passBeforeRange(p, n)) return;
    FrameCall c;
    if (!decode(p, n, c)) return;
    if (c.result != 0) {
        l.damage.lostBytes += n;
        failure(at, FLACDec_ErrorString(c.error));
        return;
    }
    if (c.crcStatus != FLACDEC_FRAME_CRC_OK) {
        l.damage.lostBytes += n;
        failure(at, "CRC-16 mismatch");
        return;
    }
    if (c.channels != l.h.channels || c.bits != l.h.bitsPerSample) {
        l.damage.lostBytes += n;
        failure(at, "frame format differs from STREAMINFO");
        return;
    }
    const uint64_t first = c.hasFirstSample ? c.firstSample : l.pos;
    uint64_t samples = c.samples, skip = 0;
    // Behind the timeline (a repeated frame): only what it adds goes out.
    if (first < l.pos) {
        if (first + samples <= l.pos) return;
        skip = l.pos - first;
    }
    // Beyond the link's length: not part of it.
    if (l.h.totalSamples && first + samples > l.h.totalSamples) {
        if (first >= l.h.totalSamples) return;
        samples = l.h.totalSamples - first;
    }
    uint64_t gap = 0;
    if (first > l.pos) {
        // As wide as the frame's number says, as far as what was lost (and
        // the frame itself) could have held.
        if (first - l.pos <= l.damage.capacity(l.h.maxBlockSize, n, 0)) gap = first - l.pos;
    }
    closeRun(gap);
    if (!conceal(gap)) return;
    pcm_from_decoder(pcm_.get(), size_t{c.samples} * c.channels, c.bits);
    const uint8_t *pcm = pcm_.get() + static_cast<size_t>(skip) * c.channels * pcm_width(c.bits);
    const uint64_t kept = samples - skip;
    l.md5->addPcm(pcm, static_cast<size_t>(kept) * c.channels);
    l.pos += kept;
    if (l.onTimeline) {
        if (!out(pcm, kept)) {
            stop(DecodeStatus::OutputError, "");
            return;
        }
        obs_.progress(r_.samplesOut, at);
        if (end_ != 0 && r_.samplesOut >= end_ && holdBack_ == 0) {
            rangeEnded_ = true;
            stop(DecodeStatus::Ok, "");
        }
    }
}

// The link is over: a tail that its STREAMINFO counts but no frame brought
// is silence when pages were seen lost (or the next link came without the
// last page's end-of-stream mark), else the link was cut short.
void OggRun::endLink(LinkEnd how) {
    Link &l = link_;
    if (how == LinkEnd::Eos) l.eos = true;
    // The input ends inside the link's metadata, after its STREAMINFO: the
    // link is cut short there, as a native stream cut there is, rather than
    // a stream without STREAMINFO.
    if (how == LinkEnd::InputEnd && l.mapping && !l.headerDone) {
        const uint64_t whole = metadata_end_before_cut(l.header.data(), l.header.size());
        if (whole) headerComplete(static_cast<size_t>(whole), true);
        if (stopped()) return;
    }
    if (inStream_) {
        ogg_stream_clear(&stream_);
        inStream_ = false;
    }
    const bool decodedWhole = l.decoded && l.headerDone && !rangeEnded_;
    if (decodedWhole) {
        const uint64_t total = l.h.totalSamples;
        const uint64_t missing = total > l.pos ? total - l.pos : 0;
        // The input ends inside a page, or after whole pages with nothing
        // lost before: cut short. Damage that reaches the input's end, or a
        // next link that comes without this one's end mark, is lost frames.
        const bool atEnd = how == LinkEnd::InputEnd && !l.eos;
        const bool lost = l.damage.open();
        const bool cutOff = atEnd && (leftover_ > 0 || !lost);
        const bool traced = lost || (how == LinkEnd::NextLink && !l.eos);
        if (missing && !cutOff && traced && missing <= l.damage.capacity(l.h.maxBlockSize, 0, l.eos ? 0 : 1)) {
            closeRun(missing);
            if (!conceal(missing)) return;
        } else {
            closeRun(0);
            // Without a length, a link is cut where its input ends inside a page.
            if (missing || (atEnd && total == 0 && leftover_ > 0)) l.truncated = true;
        }
    }
    DecodeReport &rep = l.rep;
    if (decodedWhole) {
        rep.samplesOut = l.pos;
        l.md5->digest(rep.md5);
        if (l.truncated) rep.status = DecodeStatus::Truncated;
        else if (l.damage.any) rep.status = DecodeStatus::Damaged;
        if (!l.truncated && !l.damage.any && !l.passed && l.h.hasMd5 && std::memcmp(rep.md5, l.h.md5, 16) != 0)
            ++o_.md5Mismatches;
        if (l.onTimeline && l.truncated && r_.status == DecodeStatus::Ok) r_.status = DecodeStatus::Truncated;
        // The timeline's signature is the link's when it is one link (a
        // chain's has none to be compared with): the samples are signed once.
        if (l.onTimeline) std::memcpy(r_.md5, rep.md5, sizeof r_.md5);
    }
    linksTotal_ += l.h.totalSamples;
    // One output for every link keeps no link's own report: memory stays
    // flat on a chain that never ends. The first link's format is what the
    // others are held to, the last one's what the next changes from.
    if (rq_.writes && rq_.link == 0) {
        if (o_.formats.size() > 2) o_.formats.erase(o_.formats.begin() + 1);
    } else if (l.headerDone || l.rep.headerRead) {
        o_.links.push_back(std::move(rep));
    }
    // The next link's timeline starts where this one's length says.
    link_ = Link{};
}

// The link the run stopped in (its header refused, the input unreadable)
// gets the run's failure as its verdict: a chain taken link by link names
// that link instead of ending with the links before it.
void OggRun::keepStoppedLink() {
    if (rq_.writes && rq_.link == 0) return;
    DecodeReport rep = std::move(link_.rep);
    rep.status = r_.status;
    rep.message = r_.message;
    rep.bytesRead = r_.bytesRead;
    o_.links.push_back(std::move(rep));
}

// The held-back samples are the timeline's last: the range ends before them.
void OggRun::finish() {
    if (holdBack_ == 0) return;
    if (r_.samplesOut < holdBack_) {
        stop(DecodeStatus::BadRange, "--until reaches before the stream's start");
        return;
    }
    written_ -= std::min<uint64_t>(written_, heldBytes_ / frameBytes_);
    end_ = r_.samplesOut - holdBack_;
}

OggOutcome OggRun::go() {
    PageReader pages(rq_.fd, rq_.head, rq_.headBytes, rq_.control.interrupted);
    ogg_page pg;
    uint64_t pageAt = 0, skipped = 0, skipAt = 0;
    while (!stopped()) {
        if (rq_.control.interrupted && *rq_.control.interrupted) {
            stop(DecodeStatus::Interrupted, "interrupted");
            break;
        }
        const bool more = pages.next(pg, pageAt, skipped, skipAt);
        if (!more) {
            if (skipped && inStream_) loss(skipAt, skipped, 0);
            break;
        }
        page(pg, pageAt, skipped, skipAt);
    }
    const bool readFailed = !pages.error().empty();
    leftover_ = pages.leftover();
    if (inStream_ && !readFailed && !stopped()) endLink(LinkEnd::InputEnd);
    if (rangeEnded_) {
        stop_ = false;
        r_.status = DecodeStatus::Ok;
    }
    r_.bytesRead = pages.bytesRead();
    o_.linkCount = count_;
    if (o_.mixed) o_.mixedError = change_of(mixedFrom_, mixedTo_, mixedAt_, count_);
    if (readFailed) {
        r_.status = rq_.control.interrupted && *rq_.control.interrupted ? DecodeStatus::Interrupted
                                                                         : DecodeStatus::ReadError;
        r_.message = pages.error();
    }
    // A link still open here is the one the run stopped in.
    if (inStream_ && (readFailed || (stopped() && !rangeEnded_))) keepStoppedLink();
    if (readFailed || stopped()) return std::move(o_);
    if (count_ == 0) {
        r_.status = DecodeStatus::NotFlac;
        r_.message = "no FLAC stream in the Ogg input";
        return std::move(o_);
    }
    if (o_.mixed && rq_.link == 0 && rq_.writes) {
        r_.status = DecodeStatus::NotFlac;
        r_.message = o_.mixedError;
        return std::move(o_);
    }
    if (rq_.link > count_) return std::move(o_);
    if (!r_.headerRead) {
        r_.status = DecodeStatus::NotFlac;
        r_.message = "no STREAMINFO in the Ogg FLAC stream";
        return std::move(o_);
    }
    // The timeline's length: the links' together, as far as they are known.
    if (rq_.link == 0 && !rq_.knownTotal && count_ > 1) r_.header.totalSamples = linksTotal_;
    if (rq_.control.headerOnly) return std::move(o_);
    finish();
    if (stopped()) return std::move(o_);
    if (r_.ranged) {
        // A range resolved before the timeline's length was known.
        const uint64_t length = r_.samplesOut;
        if (!rangeEnded_ && (first_ >= length || (end_ != 0 && end_ > length))) {
            r_.status = DecodeStatus::BadRange;
            r_.message = first_ >= length ? "--skip is beyond the end of the stream"
                                          : "--until is beyond the end of the stream";
            return std::move(o_);
        }
        r_.samplesOut = written_;
    }
    if (r_.status == DecodeStatus::Ok && timelineDamage_) r_.status = DecodeStatus::Damaged;
    if (r_.status == DecodeStatus::Truncated) r_.truncatedAt = r_.bytesRead;
    for (DecodeReport &l : o_.links) {
        l.bytesRead = r_.bytesRead;
        if (l.status == DecodeStatus::Truncated) l.truncatedAt = r_.bytesRead;
    }
    obs_.progress(r_.samplesOut, r_.bytesRead);
    return std::move(o_);
}
#endif

}  // namespace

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

OggOutcome read_ogg(const OggRequest &request, SampleSink *sink, DecodeObserver &observer) {
#ifndef FLACDEC_CLI_OGG
    (void)sink;
    (void)observer;
    (void)request;
    OggOutcome o;
    o.report.status = DecodeStatus::NotFlac;
    o.report.message = "this flacdec was built without Ogg input (Debian: libogg-dev)";
    return o;
#else
    OggRun run(request, sink, observer);
    return run.go();
#endif
}

}  // namespace flacdec_cli
