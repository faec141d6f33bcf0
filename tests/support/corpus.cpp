// SPDX-License-Identifier: BSD-3-Clause
#include "support/corpus.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <gtest/gtest.h>

namespace flacdec_test {

// Locates the conformance files, parses their manifest, and offers the file and scratch-folder
// helpers used around them. The environment variable takes precedence over the compiled-in folder
// and is read again on each call, while the manifest and the scratch folder are worked out on
// first use and then kept for the life of the process. Set the variable before the first manifest
// lookup, or entries and paths may come from different folders.
std::string corpus_dir() {
    if (const char *env = std::getenv("FLACDEC_CORPUS_DIR")) return env;
    return FLACDEC_CORPUS_DIR;
}

bool corpus_available() {
    struct stat st {};
    return stat((corpus_dir() + "/MANIFEST.tsv").c_str(), &st) == 0;
}

// The corpus is part of the source tree (tests/corpus): a test that finds
// it missing fails, so that a broken checkout never passes by skipping.
std::string corpus_skip_message() {
    const std::string text = "conformance corpus not found at " + corpus_dir() +
                             " (tests/corpus of the source tree, or the CMake cache variable FLACDEC_CORPUS_DIR)";
    // Records a non-fatal failure, so control still returns to the caller with the text for its
    // skip message.
    ADD_FAILURE() << text;
    return text;
}

const std::vector<CorpusEntry> &corpus_manifest() {
    // Parsed once, under the language's guarantee for static locals, so references and entry
    // pointers handed out stay valid. If a number fails to parse, the exception leaves the static
    // unset and the next call parses again.
    static const std::vector<CorpusEntry> entries = [] {
        std::vector<CorpusEntry> out;
        std::ifstream in(corpus_dir() + "/MANIFEST.tsv");
        std::string line;
        std::getline(in, line);  // column names
        // A manifest that cannot be opened ends the loop at once and yields an empty list, not an
        // error.
        while (std::getline(in, line)) {
            if (line.empty()) continue;
            std::vector<std::string> col;
            std::stringstream ss(line);
            std::string c;
            while (std::getline(ss, c, '\t')) col.push_back(c);
            // Short rows are dropped before the columns are indexed; columns past the eighth are
            // ignored.
            if (col.size() < 8) continue;
            CorpusEntry e;
            e.file = col[0];
            e.md5 = col[1];
            e.bits = static_cast<uint32_t>(std::stoul(col[2]));
            e.channels = static_cast<uint32_t>(std::stoul(col[3]));
            e.rate = static_cast<uint32_t>(std::stoul(col[4]));
            e.minBlock = static_cast<uint32_t>(std::stoul(col[5]));
            e.maxBlock = static_cast<uint32_t>(std::stoul(col[6]));
            e.totalSamples = std::stoull(col[7]);
            out.push_back(e);
        }
        return out;
    }();
    return entries;
}

std::string corpus_path(const CorpusEntry &e) { return corpus_dir() + "/" + e.file; }

const CorpusEntry *find_corpus_entry(const std::string &part) {
    // Manifest order decides between several matches, and an empty `part` matches the first entry.
    for (const CorpusEntry &e : corpus_manifest())
        if (e.file.find(part) != std::string::npos) return &e;
    return nullptr;
}

std::vector<uint8_t> read_file(const std::string &path) {
    // Opening at the end makes tellg() report the file size, which sizes the buffer before the
    // read starts again from 0.
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) throw std::runtime_error("cannot open " + path);
    std::vector<uint8_t> data(static_cast<size_t>(in.tellg()));
    in.seekg(0);
    in.read(reinterpret_cast<char *>(data.data()), static_cast<std::streamsize>(data.size()));
    return data;
}

void write_file(const std::string &path, const std::vector<uint8_t> &data) {
    std::ofstream out(path, std::ios::binary);
    if (!out) throw std::runtime_error("cannot write " + path);
    out.write(reinterpret_cast<const char *>(data.data()), static_cast<std::streamsize>(data.size()));
}

std::string temp_dir() {
    static const std::string dir = [] {
        std::string cur;
        std::stringstream ss(FLACDEC_TEST_TMP);
        std::string part;
        while (std::getline(ss, part, '/')) {
            if (part.empty()) continue;
            cur += "/" + part;
            // Creates each parent in turn. The result is not checked because existing folders are
            // normal; if the path is unusable, mkdtemp below fails and throws.
            mkdir(cur.c_str(), 0755);
        }
        // A fresh folder per process: process ids come round again, and a
        // file left by an earlier process must never meet a later one.
        std::string pattern = cur + "/" + std::to_string(getpid()) + "-XXXXXX";
        // mkdtemp replaces the six X characters in place, so `pattern` holds the real folder name
        // afterwards.
        if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot make a folder in " + cur);
        return pattern;
    }();
    return dir;
}

std::string test_name_of(const std::string &s) {
    std::string out;
    for (char c : s)
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) out += c;
    // Test names must not be empty, hence the fallback. Different inputs can meet: "a-b" and "ab"
    // both give "ab", so callers need parts that stay distinct.
    return out.empty() ? "x" : out;
}

}  // namespace flacdec_test
