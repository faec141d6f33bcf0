// SPDX-License-Identifier: BSD-3-Clause
// A strict JSON reader (RFC 8259) for the tool's --json output: rejects
// anything that is not one well-formed value, so a test that reads a field
// also proves the whole line parses.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace flacdec_test {

struct Json {
    enum class Kind { Null, Bool, Number, String, Array, Object } kind = Kind::Null;
    bool boolean = false;
    double number = 0;
    std::string text;  // String: decoded to UTF-8; Number: as written
    std::vector<Json> items;
    std::map<std::string, Json> fields;

    const Json &operator[](const std::string &key) const;  // a Null for a missing key
    bool isNull() const { return kind == Kind::Null; }
};

// nullopt unless `text` is exactly one JSON value (surrounding whitespace allowed).
std::optional<Json> parse_json(const std::string &text);

}  // namespace flacdec_test
