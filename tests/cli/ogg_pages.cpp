// SPDX-License-Identifier: BSD-3-Clause
#include "cli/ogg_pages.h"

#include <algorithm>

namespace flacdec_test {

namespace {

// Parses a byte vector into Ogg page records and builds edited copies from them. The editing
// helpers locate pages through ogg_pages and splice whole byte ranges. Where header bytes change,
// the copy is patched first and reseal_page runs last, because the checksum covers header and body
// alike. A record's offsets hold only for the layout it was parsed from, so a page that moves gets
// a new `at` before it is resealed.
uint32_t le32(const OggBytes &b, size_t at) {
    return uint32_t{b[at]} | uint32_t{b[at + 1]} << 8 | uint32_t{b[at + 2]} << 16 | uint32_t{b[at + 3]} << 24;
}

}  // namespace

std::vector<OggPage> ogg_pages(const OggBytes &ogg) {
    std::vector<OggPage> pages;
    size_t at = 0;
    // The fixed header is 27 bytes. Parsing ends quietly at the first position without a whole
    // page, keeping those found before it; the length test must precede the four-byte compare.
    while (at + 27 <= ogg.size() && std::equal(ogg.begin() + static_cast<long>(at),
                                                ogg.begin() + static_cast<long>(at) + 4, "OggS")) {
        const size_t segments = ogg[at + 26];
        if (at + 27 + segments > ogg.size()) break;
        OggPage p;
        p.at = at;
        p.body = at + 27 + segments;
        size_t body = 0;
        for (size_t i = 0; i < segments; ++i) {
            body += ogg[at + 27 + i];
            // A lacing value below 255 ends a packet: 600 bytes are laced 255, 255, 90, and
            // exactly 255 bytes as 255, 0.
            if (ogg[at + 27 + i] < 255) ++p.packetsEnding;
        }
        p.size = 27 + segments + body;
        // Checked before the push, so every returned page lies wholly inside the vector, as the
        // copying helpers need.
        if (at + p.size > ogg.size()) break;
        p.continued = (ogg[at + 5] & 1) != 0;
        p.bos = (ogg[at + 5] & 2) != 0;
        p.eos = (ogg[at + 5] & 4) != 0;
        p.granule = uint64_t{le32(ogg, at + 6)} | uint64_t{le32(ogg, at + 10)} << 32;
        p.serial = le32(ogg, at + 14);
        p.sequence = le32(ogg, at + 18);
        pages.push_back(p);
        at += p.size;
    }
    return pages;
}

void reseal_page(OggBytes &ogg, const OggPage &page) {
    // The old checksum must not feed into the new one.
    std::fill(ogg.begin() + static_cast<long>(page.at) + 22, ogg.begin() + static_cast<long>(page.at) + 26, 0);
    uint32_t crc = 0;
    for (size_t i = page.at; i < page.at + page.size; ++i) {
        crc ^= uint32_t{ogg[i]} << 24;
        // Most significant bit first, from zero and with no final inversion, unlike zlib's CRC-32.
        for (int k = 0; k < 8; ++k) crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
    }
    for (unsigned k = 0; k < 4; ++k) ogg[page.at + 22 + k] = static_cast<uint8_t>(crc >> (8 * k));
}

OggBytes without_page(const OggBytes &ogg, size_t index) {
    // at() throws std::out_of_range when no such page was parsed.
    const OggPage p = ogg_pages(ogg).at(index);
    OggBytes out(ogg.begin(), ogg.begin() + static_cast<long>(p.at));
    out.insert(out.end(), ogg.begin() + static_cast<long>(p.at + p.size), ogg.end());
    return out;
}

OggBytes with_page_twice(const OggBytes &ogg, size_t index) {
    const OggPage p = ogg_pages(ogg).at(index);
    OggBytes out(ogg.begin(), ogg.begin() + static_cast<long>(p.at + p.size));
    out.insert(out.end(), ogg.begin() + static_cast<long>(p.at), ogg.end());
    return out;
}

namespace {

// Pages made by `fill` (which appends a page's segment count, lacing values
// and body to the page header it is given, and says whether the page
// continues a packet) inserted after page `index`, in its logical stream;
// the stream's later pages are renumbered after them.
template <class Fill>
OggBytes with_pages_after(const OggBytes &ogg, size_t index, size_t pages, Fill &&fill) {
    const std::vector<OggPage> all = ogg_pages(ogg);
    const OggPage at = all.at(index);
    OggBytes out(ogg.begin(), ogg.begin() + static_cast<long>(at.at + at.size));
    for (size_t k = 0; k < pages; ++k) {
        OggPage p;
        p.at = out.size();
        // The header of `at`'s page: its serial, granule position 0.
        out.insert(out.end(), ogg.begin() + static_cast<long>(at.at), ogg.begin() + static_cast<long>(at.at) + 26);
        std::fill(out.begin() + static_cast<long>(p.at) + 6, out.begin() + static_cast<long>(p.at) + 14, 0);
        const uint32_t sequence = at.sequence + 1 + static_cast<uint32_t>(k);
        for (unsigned b = 0; b < 4; ++b) out[p.at + 18 + b] = static_cast<uint8_t>(sequence >> (8 * b));
        const bool continued = fill(out, k);
        // Replaces the whole flags byte, so a first- or last-page flag copied from the source
        // header is dropped.
        out[p.at + 5] = continued ? 1 : 0;
        p.size = out.size() - p.at;
        reseal_page(out, p);
    }
    for (size_t i = index + 1; i < all.size(); ++i) {
        OggPage p = all[i];
        const size_t from = p.at;
        p.at = out.size();
        out.insert(out.end(), ogg.begin() + static_cast<long>(from), ogg.begin() + static_cast<long>(from + p.size));
        // Pages of other streams keep their numbers, so their copied checksums still hold.
        if (p.serial != at.serial) continue;
        // With 3 pages inserted after sequence 2, the new ones take 3 to 5 and the old 3 becomes
        // 6.
        const uint32_t sequence = p.sequence + static_cast<uint32_t>(pages);
        for (unsigned b = 0; b < 4; ++b) out[p.at + 18 + b] = static_cast<uint8_t>(sequence >> (8 * b));
        reseal_page(out, p);
    }
    return out;
}

}  // namespace

OggBytes with_packets_after(const OggBytes &ogg, size_t index, const OggBytes &packet, size_t pages) {
    constexpr size_t kPacketsPerPage = 255;
    return with_pages_after(ogg, index, pages, [&](OggBytes &out, size_t) {
        out.push_back(static_cast<uint8_t>(kPacketsPerPage));
        // One lacing value per packet, hence the limit: 255 would mean the packet goes on.
        out.insert(out.end(), kPacketsPerPage, static_cast<uint8_t>(packet.size()));
        for (size_t i = 0; i < kPacketsPerPage; ++i) out.insert(out.end(), packet.begin(), packet.end());
        return false;
    });
}

OggBytes with_open_packet_after(const OggBytes &ogg, size_t index, size_t bytes) {
    constexpr size_t kPageBody = 255 * 255;
    // Whole pages only: 130,050 bytes make 2, and a remainder is dropped.
    return with_pages_after(ogg, index, bytes / kPageBody, [&](OggBytes &out, size_t k) {
        out.push_back(255);
        // With every lacing value 255, no packet ends here.
        out.insert(out.end(), 255, 255);
        out.insert(out.end(), kPageBody, static_cast<uint8_t>(k));
        return k > 0;
    });
}

OggBytes with_serial(const OggBytes &ogg, uint32_t serial) {
    OggBytes out = ogg;
    // Offsets parsed from `ogg` fit `out`, since patching changes no lengths.
    for (const OggPage &p : ogg_pages(ogg)) {
        for (unsigned k = 0; k < 4; ++k) out[p.at + 14 + k] = static_cast<uint8_t>(serial >> (8 * k));
        reseal_page(out, p);
    }
    return out;
}

}  // namespace flacdec_test
