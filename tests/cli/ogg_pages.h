// SPDX-License-Identifier: BSD-3-Clause
// A small Ogg page editor for the Ogg input's tests: the pages of a file
// from their headers, and copies with pages dropped, repeated, renumbered or
// altered, each page's checksum made again as Ogg computes it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace flacdec_test {

using OggBytes = std::vector<uint8_t>;

struct OggPage {
    size_t at = 0, size = 0;  // the page's offset and length in the file
    size_t body = 0;          // offset of its body
    uint32_t serial = 0, sequence = 0;
    uint64_t granule = 0;
    bool bos = false, eos = false, continued = false;
    unsigned packetsEnding = 0;  // packets whose last segment is on this page
};

std::vector<OggPage> ogg_pages(const OggBytes &ogg);

// The page's checksum (polynomial 0x04C11DB7, the field itself as zeros) made again.
void reseal_page(OggBytes &ogg, const OggPage &page);

// The file without page `index` (the others as they are).
OggBytes without_page(const OggBytes &ogg, size_t index);

// The file with page `index` twice, one copy right after the other.
OggBytes with_page_twice(const OggBytes &ogg, size_t index);

// The file with `pages` pages after page `index`, each of 255 copies of
// `packet` (shorter than 255 bytes), in that page's logical stream; its later
// pages are renumbered after them.
OggBytes with_packets_after(const OggBytes &ogg, size_t index, const OggBytes &packet, size_t pages);

// The file with pages after page `index` that carry the start of one
// packet of `bytes` bytes (a multiple of 65,025) and never its end, in that
// page's logical stream; its later pages are renumbered after them.
OggBytes with_open_packet_after(const OggBytes &ogg, size_t index, size_t bytes);

// Every page given `serial`, resealed.
OggBytes with_serial(const OggBytes &ogg, uint32_t serial);

}  // namespace flacdec_test
