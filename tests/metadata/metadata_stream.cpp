// SPDX-License-Identifier: BSD-3-Clause
#include "metadata/metadata_stream.h"

#include <cstring>
#include <ostream>

namespace flacdec_test {

// Assembles metadata streams bit by bit, runs them through the decoder and computes the tags a
// walk should leave behind. Bodies are built first as plain byte vectors, and put_block then sets
// a header before each, so a test can declare a length that disagrees with the bytes.
// search_and_walk feeds the finished stream to a fixture and keeps both return codes.
// expected_tags works from the comment texts alone and never calls the decoder.
std::vector<uint8_t> streaminfo_body(const StreamInfoFields &f) {
    BitWriter w;
    w.bits(f.minBlock, 16).bits(f.maxBlock, 16).bits(f.minFrame, 24).bits(f.maxFrame, 24);
    // Channels and width are stored minus one, so 16 bits go out as 15. The two rows make 80 + 64
    // = 144 bits, which starts the digest on a byte boundary.
    w.bits(f.rate, 20).bits(f.channels - 1, 3).bits((f.bits - 1) & 31u, 5).bits(f.totalSamples, 36);
    for (uint8_t b : f.md5) w.byte(b);
    return w.take();
}

std::vector<uint8_t> vorbis_body(const std::vector<std::string> &comments, const std::string &vendor) {
    BitWriter w;
    w.le32(static_cast<uint32_t>(vendor.size())).text(vendor).le32(static_cast<uint32_t>(comments.size()));
    for (const std::string &c : comments) w.le32(static_cast<uint32_t>(c.size())).text(c);
    return w.take();
}

void put_block(BitWriter &w, bool last, uint32_t type, const std::vector<uint8_t> &body, int64_t length) {
    // A negative length declares the body's real size. Any other value is written as given while
    // the body still goes out whole.
    w.bit(last ? 1 : 0).bits(type, 7).bits(length < 0 ? body.size() : static_cast<uint64_t>(length), 24);
    w.bytes(body);
}

std::vector<uint8_t> marker_bytes() { return {'f', 'L', 'a', 'C'}; }

std::vector<uint8_t> decoy_bytes(size_t n) {
    // Every fourth byte starts 0x80 0x00 0x00 0x00, a header with the
    // last-block flag: a walk that lands inside ends before the blocks after it.
    std::vector<uint8_t> v(n, 0);
    for (size_t i = 0; i < n; i += 4) v[i] = 0x80;
    return v;
}

WalkResult search_and_walk(ReaderFixture &f, std::vector<uint8_t> input) {
    f.start(std::move(input));
    WalkResult r;
    r.searchResult = FLACDec_SearchStreamSync(f.get(), &r.error);
    // After a failed search the walk is not run and walkResult keeps its 99.
    if (r.searchResult == 0) r.walkResult = FLACDec_ParseMetaData(f.get(), &r.error);
    return r;
}

Tags expected_tags(const std::vector<std::string> &comments) {
    Tags t;
    // Takes the first run of digits: "2004-05-12" gives 2004, "3/12" gives 3, and no digit at all
    // gives 0.
    auto number = [](const std::string &v) {
        const size_t first = v.find_first_of("0123456789");
        if (first == std::string::npos) return 0u;
        const size_t end = v.find_first_not_of("0123456789", first);
        uint32_t n = 0;
        for (char c : v.substr(first, end == std::string::npos ? std::string::npos : end - first))
            n = n * 10u + static_cast<uint32_t>(c - '0');
        return n;
    };
    for (const std::string &c : comments) {
        // The hundred bytes include the field name, so "TITLE=" leaves room for 94 bytes of value.
        const std::string head = c.substr(0, 100);  // a value is cut at the hundredth byte
        auto value_of = [&](const std::string &upper, const std::string &lower, std::string *out) {
            if (head.rfind(upper, 0) != 0 && head.rfind(lower, 0) != 0) return false;
            *out = head.substr(upper.size());
            return true;
        };
        std::string v;
        if (value_of("ARTIST=", "artist=", &v)) t.artist = v;
        else if (value_of("TITLE=", "title=", &v)) t.title = v;
        else if (value_of("ALBUM=", "album=", &v)) t.album = v;
        else if (value_of("DATE=", "date=", &v)) t.year = number(v);
        else if (value_of("GENRE=", "genre=", &v)) t.genre = v;
        else if (value_of("TRACKNUMBER=", "tracknumber=", &v)) t.trackNumber = number(v);
    }
    return t;
}

}  // namespace flacdec_test
