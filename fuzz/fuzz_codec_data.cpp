// SPDX-License-Identifier: BSD-3-Clause
// Fuzz target: FLACDec_SetCodecData in each form a container stores
// STREAMINFO in, then the stream's frames alone, against the decode of the
// whole stream from its marker. The input is a stream: its header, cut out
// as the bare STREAMINFO body, the STREAMINFO block (with the blocks after
// it), the marker and the blocks, those with bytes after the last block, or
// the Ogg mapping's first packet (the last byte picks), is given as codec
// data to an instance whose memory holds 0xFF bytes, which then decodes the
// frames from the header's end with no stream-information flag. Where the
// stream's metadata is sound and the codec data taken, the stream
// information, the tags (forms with the blocks after STREAMINFO) and every
// frame call after the first must be the plain decode's, byte for byte; the
// first must deliver the same frame. Codec data that is refused leaves the
// instance as it was; inputs with no stream header give their first bytes
// (as many as the first byte says) as codec data, the rest as frames, and
// must keep the call contract.
#include <algorithm>
#include <cstring>
#include <vector>

#include "fuzz_host.h"

namespace {

constexpr uint32_t kMarkerBody = 8;  // "fLaC" and STREAMINFO's block header

std::vector<uint8_t> codec_data_form(const uint8_t *data, uint32_t header, uint32_t size, uint32_t form) {
    std::vector<uint8_t> c;
    switch (form) {
    case 0: c.assign(data + kMarkerBody, data + kMarkerBody + 34); break;
    case 1: c.assign(data + 4, data + header); break;
    case 2: c.assign(data, data + header); break;
    case 3: c.assign(data, data + std::min(size, header + 16)); break;  // what follows is ignored
    default:
        c = {0x7F, 'F', 'L', 'A', 'C', 1, 0, 0, 1};
        c.insert(c.end(), data, data + header);
        break;
    }
    return c;
}

bool same_stream_info(const FLACDecStreamInfo &a, const FLACDecStreamInfo &b) {
    return a.minBlockSize == b.minBlockSize && a.maxBlockSize == b.maxBlockSize &&
           a.minFrameSize == b.minFrameSize && a.maxFrameSize == b.maxFrameSize && a.sampleRate == b.sampleRate &&
           a.channels == b.channels && a.bitsPerSample == b.bitsPerSample && a.totalSamples == b.totalSamples &&
           std::memcmp(a.md5, b.md5, sizeof a.md5) == 0;
}

bool same_tags(const FLACDecMetaData &a, const FLACDecMetaData &b) {
    return !std::strcmp(a.artist, b.artist) && !std::strcmp(a.title, b.title) && !std::strcmp(a.album, b.album) &&
           !std::strcmp(a.genre, b.genre) && a.year == b.year && a.trackNumber == b.trackNumber;
}

// Codec data given: taken, or refused with a code and nothing changed.
bool give_codec_data(FLACDecInstance *in, const uint8_t *codec, uint32_t size) {
    FLACDecStreamInfo before{}, after{};
    FLACDec_GetStreamInfo(in, &before);
    uint32_t err = 0xDEADBEEF;
    if (FLACDec_SetCodecData(in, codec, size, &err) == 0) {
        FUZZ_CHECK(err == FLACDEC_SUCCESS);
        return true;
    }
    FUZZ_CHECK(err != FLACDEC_SUCCESS);
    FLACDec_GetStreamInfo(in, &after);
    FUZZ_CHECK(std::memcmp(&before, &after, sizeof before) == 0);
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2 || size > 0x7FFFFFFF) return 0;
    static fuzz::Decoder plain(0x00), coded(0xFF);
    const uint32_t n = static_cast<uint32_t>(size);
    fuzz::HostOptions options;
    options.capacity = fuzz::capacity_for(data, size);
    static fuzz::Run a, b;
    a.clear();
    b.clear();
    coded.start();

    uint32_t header = 0, err = 0;
    const bool sound = FLACDec_GetStreamHeaderSize(data, n, &header, &err) == 0 && err == FLACDEC_SUCCESS &&
                       size >= kMarkerBody + 34 && std::memcmp(data, "fLaC", 4) == 0 && (data[4] & 0x7F) == 0;
    if (!sound) {
        const uint32_t split = std::min<uint32_t>(data[0], n);
        if (give_codec_data(coded.instance(), data, split))
            fuzz::run_host(coded, data + split, size - split, options, b);
        return 0;
    }

    const std::vector<uint8_t> codec = codec_data_form(data, header, n, data[size - 1] % 5);
    const bool taken = give_codec_data(coded.instance(), codec.data(), static_cast<uint32_t>(codec.size()));
    plain.start();
    fuzz::run_host(plain, data, size, options, a);
    FLACDecStreamInfo streamed{}, given{};
    FLACDec_GetStreamInfo(plain.instance(), &streamed);
    FLACDec_GetStreamInfo(coded.instance(), &given);
    if (!taken) {
        // Refused codec data holds values a stream's STREAMINFO may not have
        // either: no frame of the stream was delivered.
        for (const fuzz::Call &c : a.calls) FUZZ_CHECK(c.result != 0);
        return 0;
    }
    if (!a.calls.empty() && a.calls[0].result == 0) FUZZ_CHECK(same_stream_info(streamed, given));
    if (data[size - 1] % 5 != 0) {
        FLACDecMetaData x, y;
        FLACDec_GetMetaData(plain.instance(), &x);
        FLACDec_GetMetaData(coded.instance(), &y);
        FUZZ_CHECK(same_tags(x, y));
    }
    // A plain run with no call stopped before a first frame that looks
    // large, which the coded run (its input has no header to find it after)
    // would decode.
    if (a.calls.empty()) return 0;
    fuzz::run_host(coded, data + header, size - header, options, b);
    if (a.calls[0].result != 0) return 0;
    // The first call also read the metadata: it consumed the header more.
    FUZZ_CHECK(!b.calls.empty());
    fuzz::Call first = a.calls[0];
    FUZZ_CHECK(first.consumed >= header);
    first.consumed -= header;
    FUZZ_CHECK(first == b.calls[0]);
    a.calls.erase(a.calls.begin());
    b.calls.erase(b.calls.begin());
    fuzz::require_same(a, b, "codec data against the stream's own header");
    return 0;
}
