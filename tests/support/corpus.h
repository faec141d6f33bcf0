// SPDX-License-Identifier: BSD-3-Clause
// Access to the conformance corpus (MANIFEST.tsv and its FLAC files, kept in
// tests/corpus). Tests that need it call corpus_available() and end with
// GTEST_SKIP() << corpus_skip_message(), which records a failure: the corpus
// is never missing from a sound checkout.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace flacdec_test {

struct CorpusEntry {
    std::string file;   // relative to the corpus folder
    std::string md5;    // 32 lower-case hex digits
    uint32_t bits = 0, channels = 0, rate = 0, minBlock = 0, maxBlock = 0;
    uint64_t totalSamples = 0;
};

std::string corpus_dir();
bool corpus_available();
std::string corpus_skip_message();
const std::vector<CorpusEntry> &corpus_manifest();
std::string corpus_path(const CorpusEntry &e);
// The first manifest entry whose file name contains `part`; null if none.
const CorpusEntry *find_corpus_entry(const std::string &part);

std::vector<uint8_t> read_file(const std::string &path);
void write_file(const std::string &path, const std::vector<uint8_t> &data);

// A scratch folder for this test program (created on first use).
std::string temp_dir();

// A name fit for a parameterised test: letters and digits only.
std::string test_name_of(const std::string &s);

}  // namespace flacdec_test
