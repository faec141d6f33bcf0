// SPDX-License-Identifier: BSD-3-Clause
#include "cli/json_reader.h"

#include <cstdlib>

namespace flacdec_test {

namespace {

// Recursive-descent parser that turns text into a Json tree. value looks at the next character and
// hands over to object, array, string, word or number, and the two containers call value again for
// what they hold. The methods share one cursor, i_, which never moves back. A false return refuses
// the text and passes straight up to parse_json, which drops the half-filled tree. end has to
// follow a successful value, to prove that nothing is left over.
class Reader {
public:
    explicit Reader(const std::string &s) : s_(s) {}

    bool value(Json &out, int depth = 0) {
        // Bounds the recursion: the outermost value has depth 0 and each container adds one, so a
        // value inside 64 nested arrays is still read and one inside 65 is refused.
        if (depth > 64) return false;
        space();
        if (i_ >= s_.size()) return false;
        const char c = s_[i_];
        if (c == '{') return object(out, depth);
        if (c == '[') return array(out, depth);
        if (c == '"') {
            out.kind = Json::Kind::String;
            return string(out.text);
        }
        // A word matches as a prefix: "trueish" gives true here and leaves "ish", which the caller
        // then refuses because it is neither a separator, a closing bracket nor the end of the
        // text.
        if (word("true")) return out.kind = Json::Kind::Bool, out.boolean = true, true;
        if (word("false")) return out.kind = Json::Kind::Bool, out.boolean = false, true;
        if (word("null")) return out.kind = Json::Kind::Null, true;
        return number(out);
    }
    bool end() {
        space();
        return i_ == s_.size();
    }

private:
    void space() {
        while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r')) ++i_;
    }
    bool word(const char *w) {
        const std::string t(w);
        // compare stops at the end of the text, so a cut-off "tru" is unequal rather than read
        // past. On a mismatch i_ stays put, which lets value try the next word and then a number
        // from the same place.
        if (s_.compare(i_, t.size(), t) != 0) return false;
        i_ += t.size();
        return true;
    }
    bool digits() {
        const size_t start = i_;
        while (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9') ++i_;
        return i_ > start;
    }
    bool number(Json &out) {
        const size_t start = i_;
        if (i_ < s_.size() && s_[i_] == '-') ++i_;
        // A leading zero ends the integer part. "01" therefore gives 0 and leaves "1" behind for
        // the caller to refuse, while "0.5" goes on to the fraction.
        if (i_ < s_.size() && s_[i_] == '0') {
            ++i_;
        } else if (!digits()) {
            return false;
        }
        if (i_ < s_.size() && s_[i_] == '.') {
            ++i_;
            if (!digits()) return false;
        }
        if (i_ < s_.size() && (s_[i_] == 'e' || s_[i_] == 'E')) {
            ++i_;
            if (i_ < s_.size() && (s_[i_] == '+' || s_[i_] == '-')) ++i_;
            if (!digits()) return false;
        }
        out.kind = Json::Kind::Number;
        out.text = s_.substr(start, i_ - start);
        out.number = std::strtod(out.text.c_str(), nullptr);
        return true;
    }
    // Appends one code point as one to four bytes. U+20AC takes the three-byte branch: 0xE0 | 2,
    // 0x80 | 0x02, 0x80 | 0x2C, giving E2 82 AC.
    static void utf8(std::string &o, unsigned cp) {
        if (cp < 0x80) {
            o += static_cast<char>(cp);
        } else if (cp < 0x800) {
            o += static_cast<char>(0xC0 | (cp >> 6));
            o += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            o += static_cast<char>(0xE0 | (cp >> 12));
            o += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            o += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            o += static_cast<char>(0xF0 | (cp >> 18));
            o += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            o += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            o += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }
    bool hex4(unsigned &v) {
        if (i_ + 4 > s_.size()) return false;
        v = 0;
        for (int k = 0; k < 4; ++k) {
            const char c = s_[i_++];
            v <<= 4;
            if (c >= '0' && c <= '9') v |= static_cast<unsigned>(c - '0');
            else if (c >= 'a' && c <= 'f') v |= static_cast<unsigned>(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F') v |= static_cast<unsigned>(c - 'A' + 10);
            else return false;
        }
        return true;
    }
    bool string(std::string &o) {
        ++i_;  // the opening quote
        while (i_ < s_.size()) {
            // Unsigned, so that bytes of 0x80 and up are copied as they are; as negative chars
            // they would fail the control character test below.
            const unsigned char c = static_cast<unsigned char>(s_[i_++]);
            if (c == '"') return true;
            if (c < 0x20) return false;
            if (c != '\\') {
                o += static_cast<char>(c);
                continue;
            }
            if (i_ >= s_.size()) return false;
            const char e = s_[i_++];
            switch (e) {
            case '"': o += '"'; break;
            case '\\': o += '\\'; break;
            case '/': o += '/'; break;
            case 'b': o += '\b'; break;
            case 'f': o += '\f'; break;
            case 'n': o += '\n'; break;
            case 'r': o += '\r'; break;
            case 't': o += '\t'; break;
            case 'u': {
                unsigned cp = 0;
                if (!hex4(cp)) return false;
                if (cp >= 0xD800 && cp <= 0xDBFF) {
                    unsigned lo = 0;
                    if (!word("\\u") || !hex4(lo) || lo < 0xDC00 || lo > 0xDFFF) return false;
                    // Each half of the pair carries ten bits. D83D DE00 gives 0x10000 + (0x3D <<
                    // 10) + 0x200 = 0x1F600. A half without its partner is refused in the branches
                    // around this.
                    cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
                } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
                    return false;
                }
                utf8(o, cp);
                break;
            }
            default: return false;
            }
        }
        return false;
    }
    bool array(Json &out, int depth) {
        out.kind = Json::Kind::Array;
        ++i_;
        space();
        if (i_ < s_.size() && s_[i_] == ']') return ++i_, true;
        for (;;) {
            Json item;
            if (!value(item, depth + 1)) return false;
            out.items.push_back(std::move(item));
            space();
            if (i_ < s_.size() && s_[i_] == ',') {
                // After a comma the loop demands another value, so "[1,]" fails: no value starts
                // with the bracket.
                ++i_;
                continue;
            }
            return i_ < s_.size() && s_[i_++] == ']';
        }
    }
    bool object(Json &out, int depth) {
        out.kind = Json::Kind::Object;
        ++i_;
        space();
        if (i_ < s_.size() && s_[i_] == '}') return ++i_, true;
        for (;;) {
            space();
            std::string key;
            if (i_ >= s_.size() || s_[i_] != '"' || !string(key)) return false;
            space();
            if (i_ >= s_.size() || s_[i_++] != ':') return false;
            Json v;
            if (!value(v, depth + 1)) return false;
            if (!out.fields.emplace(key, std::move(v)).second) return false;  // no duplicate keys
            space();
            if (i_ < s_.size() && s_[i_] == ',') {
                ++i_;
                continue;
            }
            return i_ < s_.size() && s_[i_++] == '}';
        }
    }

    // Held by reference: the text must outlive the Reader.
    const std::string &s_;
    size_t i_ = 0;
};

}  // namespace

const Json &Json::operator[](const std::string &key) const {
    // One shared Null for every miss. It has no fields of its own, so chained lookups such as
    // j["a"]["b"] stay valid when "a" is missing.
    static const Json none;
    const auto it = fields.find(key);
    return it == fields.end() ? none : it->second;
}

std::optional<Json> parse_json(const std::string &text) {
    Reader r(text);
    Json j;
    if (!r.value(j) || !r.end()) return std::nullopt;
    return j;
}

}  // namespace flacdec_test
