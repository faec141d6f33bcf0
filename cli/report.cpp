// SPDX-License-Identifier: BSD-3-Clause
#include "report.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "exit_codes.h"

namespace flacdec_cli {

namespace {

// Turns a decode's report into text for people and JSON for programs. verdict_of reduces the
// status, the damage counters and the MD5 comparison to an exit code, a status word and a
// sentence; info_json can append that verdict to the stream's description, while info_text
// describes the stream alone. Strings out of the metadata pass through printable on their way to
// the terminal and json_string on their way to JSON, and both walk the bytes with utf8_length. No
// state is kept between calls.
std::string hex(const uint8_t *p, size_t n) {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        // High half first, so 0xA7 becomes "a7" and a 16-byte signature 32 digits.
        s += digits[p[i] >> 4];
        s += digits[p[i] & 15];
    }
    return s;
}

// A field filled to its last byte has no terminator, so strnlen stops at 100. Taking the array by
// reference keeps sizeof the array's size and not a pointer's.
std::string tag(const char (&field)[100]) { return std::string(field, strnlen(field, sizeof field)); }

std::string number(uint64_t v) { return std::to_string(v); }

std::string seconds(uint64_t samples, uint32_t rate) {
    char buf[64];
    // A zero rate gives 0.000 instead of a division by zero; 66150 samples at 44100 Hz give 1.500.
    std::snprintf(buf, sizeof buf, "%.3f", rate ? static_cast<double>(samples) / rate : 0.0);
    return buf;
}

// Length of the UTF-8 sequence at p (1 to 4), or 0 when it is not one.
size_t utf8_length(const unsigned char *p, size_t left) {
    // Reads a byte before looking at `left`, so callers must have at least one byte remaining;
    // both loops below do.
    const unsigned c = p[0];
    size_t n;
    uint32_t cp;
    if (c < 0x80) return 1;
    // The lead byte's top bits give the length, its low bits the start of the code point. A stray
    // continuation byte (0x80 to 0xBF) or 0xF8 and above matches no pattern and is refused.
    if ((c & 0xE0) == 0xC0) n = 2, cp = c & 0x1F;
    else if ((c & 0xF0) == 0xE0) n = 3, cp = c & 0x0F;
    else if ((c & 0xF8) == 0xF0) n = 4, cp = c & 0x07;
    else return 0;
    // Must come before the loop: a sequence cut off by the end of the string would otherwise be
    // read past it.
    if (n > left) return 0;
    for (size_t i = 1; i < n; ++i) {
        if ((p[i] & 0xC0) != 0x80) return 0;
        // Each continuation byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
        cp = (cp << 6) | (p[i] & 0x3F);
    }
    // The smallest code point that needs n bytes, indexed by n. It refuses overlong forms: C0 AF
    // decodes to 0x2F, below 0x80. Surrogates and values above 0x10FFFF are refused with them.
    static const uint32_t smallest[5] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < smallest[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return n;
}

}  // namespace

std::string counted(uint64_t n, const char *one, const char *many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

std::string json_string(const std::string &bytes) {
    std::string s = "\"";
    const auto *p = reinterpret_cast<const unsigned char *>(bytes.data());
    size_t i = 0;
    while (i < bytes.size()) {
        const unsigned char c = p[i];
        const size_t n = utf8_length(p + i, bytes.size() - i);
        if (n == 0) {
            s += "\xEF\xBF\xBD";
            // Only one byte is given up, so a valid character right after a broken sequence
            // survives: E2 82 41 becomes two U+FFFD and then "A".
            ++i;
            continue;
        }
        if (n > 1) {
            s.append(bytes, i, n);
        } else if (c == '"' || c == '\\') {
            s += '\\';
            s += static_cast<char>(c);
        } else if (c < 0x20 || c == 0x7F) {
            // JSON forbids raw control characters in strings. The escape is six characters and a
            // terminator, which fits in 8.
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            s += buf;
        } else {
            s += static_cast<char>(c);
        }
        i += n;
    }
    return s + "\"";
}

// The result is for display, not for parsing back: a backslash passes through unchanged, so a real
// newline and the two characters \n look alike.
std::string printable(const std::string &bytes) {
    std::string s;
    const auto *p = reinterpret_cast<const unsigned char *>(bytes.data());
    auto escape = [&s](unsigned char c) {
        char buf[8];
        std::snprintf(buf, sizeof buf, "\\x%02x", c);
        s += buf;
    };
    size_t i = 0;
    while (i < bytes.size()) {
        const unsigned char c = p[i];
        const size_t n = utf8_length(p + i, bytes.size() - i);
        if (n == 0) {
            escape(c);
            ++i;
        } else if (n == 2 && c == 0xC2 && p[i + 1] < 0xA0) {  // U+0080 to U+009F: C1 controls
            // These are valid UTF-8, so the length check lets them through, yet a terminal may act
            // on them: U+009B can open an escape sequence. Both bytes are escaped, giving
            // \xc2\x9b.
            escape(c);
            escape(p[i + 1]);
            i += 2;
        } else if (n > 1) {
            s.append(bytes, i, n);
            i += n;
        } else {
            if (c == '\t') s += "\\t";
            else if (c == '\n') s += "\\n";
            else if (c == '\r') s += "\\r";
            else if (c < 0x20 || c == 0x7F) escape(c);
            else s += static_cast<char>(c);
            ++i;
        }
    }
    return s;
}

Verdict verdict_of(const DecodeReport &r, bool checkMd5) {
    Verdict v;
    switch (r.status) {
    case DecodeStatus::Ok:
        if (checkMd5 && r.header.hasMd5 && std::memcmp(r.md5, r.header.md5, 16) != 0) {
            v = {kExitMd5Mismatch, "md5_mismatch", "MD5 mismatch"};
        } else {
            v = {kExitOk, "ok", "ok"};
        }
        break;
    case DecodeStatus::Damaged: {
        const std::string metadata = "damaged metadata at byte " + number(r.metadataDamageOffset);
        if (r.damagedFrames == 0) {
            // Every frame intact: the signature still tells whether the audio is.
            if (checkMd5 && r.header.hasMd5 && std::memcmp(r.md5, r.header.md5, 16) != 0)
                v = {kExitMd5Mismatch, "md5_mismatch", "MD5 mismatch; " + metadata};
            else
                v = {kExitDamaged, "damaged", metadata};
            break;
        }
        v = {kExitDamaged, "damaged",
             counted(r.damagedFrames, "damaged frame", "damaged frames") +
                 ", first at byte " + number(r.firstDamageOffset) + (r.metadataDamaged ? "; " + metadata : "")};
        break;
    }
    case DecodeStatus::Truncated:
        v = {kExitTruncated, "truncated",
             "truncated at byte " + number(r.truncatedAt) + ": " + number(r.samplesOut) + " of " +
                 (r.header.totalSamples ? number(r.header.totalSamples) : std::string("an unknown number of")) +
                 " samples"};
        break;
    case DecodeStatus::NotFlac: v = {kExitNotFlac, "not_flac", "not a FLAC stream: " + r.message}; break;
    case DecodeStatus::ReadError: v = {kExitUnreadable, "unreadable", "read error: " + r.message}; break;
    case DecodeStatus::OutputError: v = {kExitOutputError, "output_error", "output error: " + r.message}; break;
    case DecodeStatus::Interrupted: v = {kExitInterrupted, "interrupted", "interrupted"}; break;
    case DecodeStatus::BadRange: v = {kExitUsage, "bad_range", r.message}; break;
    }
    return v;
}

std::string info_text(const std::string &name, const DecodeReport &r) {
    const StreamHeader &h = r.header;
    std::string s = name + ":\n";
    auto line = [&s](const char *key, const std::string &value) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "  %-17s", key);
        s += buf;
        s += value;
        s += '\n';
    };
    line("sample rate:", number(h.sampleRate) + " Hz");
    line("channels:", number(h.channels));
    line("bits per sample:", number(h.bitsPerSample));
    line("block size:", h.minBlockSize == h.maxBlockSize
                            ? number(h.maxBlockSize) + " (fixed)"
                            : number(h.minBlockSize) + " to " + number(h.maxBlockSize) + " (variable)");
    line("frame size:", h.minFrameSize && h.maxFrameSize
                            ? number(h.minFrameSize) + " to " + number(h.maxFrameSize) + " bytes"
                            : std::string("unknown"));
    line("total samples:", h.totalSamples ? number(h.totalSamples) + " (" + seconds(h.totalSamples, h.sampleRate) + " s)"
                                          : std::string("unknown"));
    line("MD5 signature:", h.hasMd5 ? hex(h.md5, 16) : std::string("none"));
    uint32_t placeholders = 0;
    const std::vector<MetadataBlock> none;
    const std::vector<MetadataBlock> &blocks = h.blocks ? *h.blocks : none;
    for (const MetadataBlock &b : blocks) placeholders += b.placeholders;
    line("seek points:",
         number(h.seekPoints) + (placeholders ? " (" + counted(placeholders, "placeholder", "placeholders") + ")" : ""));
    for (const MetadataBlock &b : blocks) {
        if (b.type == 4) {
            line("vendor:", printable(b.vendor));
            line("comments:", number(b.comments));
            for (const std::string &c : b.commentList) s += "    " + printable(c) + "\n";
            if (b.comments > b.commentList.size())
                s += "    (" + number(b.comments - b.commentList.size()) + " more not shown)\n";
        } else if (b.type == 6 && !b.malformed) {
            line("picture:", std::string(picture_type_name(b.pictureType)) + " (type " + number(b.pictureType) +
                                 "), " + printable(b.mime) + ", " + number(b.width) + "x" + number(b.height) + ", " +
                                 number(b.depth) + " bits" + (b.colors ? ", " + number(b.colors) + " colours" : "") +
                                 ", " + number(b.dataLength) + " bytes" +
                                 (b.description.empty() ? "" : ", \"" + printable(b.description) + "\""));
        }
    }
    line("metadata blocks:", number(blocks.size()));
    for (size_t i = 0; i < blocks.size(); ++i) {
        const MetadataBlock &b = blocks[i];
        std::string d = std::string(block_type_name(b.type)) + (b.type >= 7 ? " (type " + number(b.type) + ")" : "") +
                        ", " + number(b.length) + " bytes at byte " + number(b.offset);
        if (b.type == 2 && !b.application.empty()) d += ", id " + printable(b.application);
        if (b.type == 3)
            d += ", " + counted(b.seekPoints, "point", "points") + ", " +
                 counted(b.placeholders, "placeholder", "placeholders");
        if (b.type == 4) d += ", " + counted(b.comments, "comment", "comments");
        if (b.type == 5 && !b.malformed)
            d += ", " + counted(b.tracks, "track", "tracks") + (b.cd ? ", CD" : "") +
                 (b.catalog.empty() ? "" : ", catalog " + printable(b.catalog));
        if (b.malformed) d += " (malformed)";
        s += "    " + number(i) + ": " + d + "\n";
    }
    return s;
}

namespace {

// An object of the command's JSON, on one line: the input's name first,
// then each field's name and its value, already written as JSON.
class JsonObject {
public:
    explicit JsonObject(const std::string &name) : s_("{\"file\":" + json_string(name)) {}
    void field(const char *key, const std::string &value) {
        s_ += ",\"";
        s_ += key;
        s_ += "\":";
        s_ += value;
    }
    std::string text() const { return s_ + "}"; }

private:
    std::string s_;
};

}  // namespace

std::string error_json(const std::string &name, const std::string &message, int exitCode) {
    JsonObject o(name);
    o.field("error", json_string(message));
    o.field("exit_code", std::to_string(exitCode));
    return o.text();
}

std::string info_json(const std::string &name, const DecodeReport *r, const Verdict *v, const LinkPlace *link) {
    JsonObject o(name);
    auto field = [&o](const char *key, const std::string &value) { o.field(key, value); };
    auto known = [](uint64_t x) { return x ? number(x) : std::string("null"); };
    auto text = [](const std::string &t) { return t.empty() ? std::string("null") : json_string(t); };
    if (link) {
        field("link", number(link->number));
        field("links", number(link->count));
        field("link_offset", number(link->offset));
    }
    if (r && r->headerRead) {
        const StreamHeader &h = r->header;
        field("sample_rate", number(h.sampleRate));
        field("channels", number(h.channels));
        field("bits_per_sample", number(h.bitsPerSample));
        field("min_block_size", number(h.minBlockSize));
        field("max_block_size", number(h.maxBlockSize));
        field("min_frame_size", known(h.minFrameSize));
        field("max_frame_size", known(h.maxFrameSize));
        field("total_samples", known(h.totalSamples));
        field("duration_seconds", h.totalSamples ? seconds(h.totalSamples, h.sampleRate) : std::string("null"));
        field("md5", h.hasMd5 ? json_string(hex(h.md5, 16)) : std::string("null"));
        field("seek_points", number(h.seekPoints));
        std::string blocks = "[", comments = "[", pictures = "[", vendor = "null";
        uint32_t placeholders = 0;
        if (h.blocks) {
            for (const MetadataBlock &b : *h.blocks) {
                if (blocks.size() > 1) blocks += ",";
                blocks += "{\"type\":" + json_string(block_type_name(b.type)) + ",\"type_code\":" + number(b.type) +
                          ",\"offset\":" + number(b.offset) + ",\"length\":" + number(b.length);
                if (b.type == 2) blocks += ",\"application_id\":" + json_string(b.application);
                if (b.type == 3)
                    blocks += ",\"points\":" + number(b.seekPoints) + ",\"placeholders\":" + number(b.placeholders);
                if (b.type == 4) blocks += ",\"comments\":" + number(b.comments);
                if (b.type == 5)
                    blocks += ",\"tracks\":" + number(b.tracks) + ",\"cd\":" + (b.cd ? "true" : "false") +
                              ",\"catalog\":" + json_string(b.catalog);
                blocks += std::string(",\"malformed\":") + (b.malformed ? "true" : "false") + "}";
                placeholders += b.placeholders;
                if (b.type == 4) {
                    vendor = json_string(b.vendor);
                    for (const std::string &c : b.commentList) {
                        if (comments.size() > 1) comments += ",";
                        comments += json_string(c);
                    }
                }
                if (b.type == 6 && !b.malformed) {
                    if (pictures.size() > 1) pictures += ",";
                    pictures += "{\"type\":" + number(b.pictureType) + ",\"type_name\":" +
                                json_string(picture_type_name(b.pictureType)) + ",\"mime_type\":" +
                                json_string(b.mime) + ",\"description\":" + json_string(b.description) +
                                ",\"width\":" + number(b.width) + ",\"height\":" + number(b.height) +
                                ",\"depth\":" + number(b.depth) + ",\"colors\":" + number(b.colors) +
                                ",\"size\":" + number(b.dataLength) + "}";
                }
            }
        }
        field("seek_placeholders", number(placeholders));
        field("vendor", vendor);
        field("comments", comments + "]");
        field("pictures", pictures + "]");
        field("metadata_blocks", blocks + "]");
        field("tags", "{\"artist\":" + text(tag(r->tags.artist)) + ",\"title\":" + text(tag(r->tags.title)) +
                          ",\"album\":" + text(tag(r->tags.album)) + ",\"year\":" + known(r->tags.year) +
                          ",\"genre\":" + text(tag(r->tags.genre)) + ",\"track_number\":" +
                          known(r->tags.trackNumber) + "}");
    }
    if (v) {
        field("verdict", json_string(v->text));
        field("status", json_string(v->status));
        field("exit_code", number(static_cast<uint64_t>(v->exitCode)));
        if (r && r->headerRead && r->status != DecodeStatus::NotFlac) {
            field("decoded_samples", number(r->samplesOut - r->silenceSamples));
            field("concealed_samples", number(r->silenceSamples));
            field("damaged_frames", number(r->damagedFrames));
            field("first_damage_offset", r->damagedFrames ? number(r->firstDamageOffset) : std::string("null"));
            field("damaged_metadata_offset", r->metadataDamaged ? number(r->metadataDamageOffset) : std::string("null"));
            field("md5_checked", r->status == DecodeStatus::Ok && r->header.hasMd5 ? "true" : "false");
        }
    }
    return o.text();
}

}  // namespace flacdec_cli
