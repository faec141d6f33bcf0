// SPDX-License-Identifier: BSD-3-Clause
#include "support/flac_encoder.h"

#include <unistd.h>

#include <atomic>

#include "common/big_endian.h"
#include "support/corpus.h"
#include "support/md5.h"
#include "support/process.h"

namespace flacdec_test {

// Drives the `flac` and `metaflac` command-line tools for tests and reads the metadata at the
// front of a FLAC file held in memory. Both tool wrappers choose a fresh scratch path, build an
// argument list and hand it to one shared runner, which turns the outcome into bytes or a message.
// The metadata reader needs neither tool and works on the bytes alone.
bool flac_available() { return program_available("flac"); }
bool metaflac_available() { return program_available("metaflac"); }

std::string flac_skip_message() {
    return "the `flac` encoder is not on PATH (Debian package flac); round trips need it";
}
std::string metaflac_skip_message() {
    return "`metaflac` is not on PATH (Debian package flac); metadata edits need it";
}

std::string unique_temp_path(const std::string &suffix) {
    // Atomic and shared by all calls, so concurrent callers in one process still get different
    // names; only the name is made here, not the file.
    static std::atomic<unsigned> counter{0};
    return temp_dir() + "/f" + std::to_string(counter++) + suffix;
}

namespace {

std::string command_line(const std::vector<std::string> &argv) {
    std::string s;
    for (const std::string &a : argv) s += (s.empty() ? "" : " ") + a;
    return s;
}

// Runs a tool that writes `path`, then takes the file's bytes and removes it.
EncodeResult run_and_collect(const std::vector<std::string> &argv, const std::string &stdinData,
                             const std::string &path) {
    EncodeResult r;
    const ProcessResult p = run_process(argv, stdinData);
    // A failed tool may leave a partial file behind, so it is removed on this path too.
    if (p.exitCode != 0) {
        r.message = command_line(argv) + " exited with " + std::to_string(p.exitCode);
        unlink(path.c_str());
        return r;
    }
    try {
        r.flac = read_file(path);
        // Reached only if read_file did not throw; otherwise the message carries the reason.
        r.ok = true;
    } catch (const std::exception &e) {
        r.message = command_line(argv) + ": " + e.what();
    }
    unlink(path.c_str());
    return r;
}

}  // namespace

EncodeResult encode_flac(const Pcm &pcm, const std::vector<std::string> &options) {
    const std::vector<uint8_t> wav = wav_bytes(pcm);
    const std::string out = unique_temp_path(".flac");
    std::vector<std::string> argv = {"flac", "--silent", "--force"};
    argv.insert(argv.end(), options.begin(), options.end());
    // The caller's options come before these; the final "-" makes flac read the WAV from standard
    // input.
    argv.insert(argv.end(), {"-o", out, "-"});
    return run_and_collect(argv, std::string(wav.begin(), wav.end()), out);
}

EncodeResult edit_with_metaflac(const std::vector<uint8_t> &flac, const std::vector<std::string> &options) {
    const std::string path = unique_temp_path(".flac");
    write_file(path, flac);
    std::vector<std::string> argv = {"metaflac"};
    argv.insert(argv.end(), options.begin(), options.end());
    // metaflac edits in place, so this one path is both its input and the file collected
    // afterwards.
    argv.push_back(path);
    return run_and_collect(argv, {}, path);
}

std::optional<FlacFileFacts> read_flac_facts(const std::vector<uint8_t> &f) {
    if (f.size() < 8 || f[0] != 'f' || f[1] != 'L' || f[2] != 'a' || f[3] != 'C') return std::nullopt;
    FlacFileFacts facts;
    size_t pos = 4;
    for (;;) {
        if (pos + 4 > f.size()) return std::nullopt;
        MetadataBlock b;
        b.offset = pos;
        b.last = (f[pos] & 0x80) != 0;
        b.type = f[pos] & 0x7F;
        b.length = flacdec::be(f.data() + pos + 1, 3);
        // Steps over the 4-byte header and the body: a 34-byte first block at 4 moves pos to 42.
        // Ending exactly at the end of the input is accepted.
        pos += 4 + b.length;
        if (pos > f.size()) return std::nullopt;
        facts.blocks.push_back(b);
        if (b.last) break;
    }
    const MetadataBlock &si = facts.blocks.front();
    // The reads below reach byte 34 of the body, where the 16-byte MD5 at 18 ends.
    if (si.type != 0 || si.length < 34) return std::nullopt;
    const uint8_t *p = f.data() + si.offset + 4;
    // The fields are laid out here on their own, as a check on the library's
    // reader; only the byte order comes from the library.
    auto be = [p](uint32_t at, uint32_t n) { return flacdec::be<uint64_t>(p + at, n); };
    facts.minBlock = static_cast<uint32_t>(be(0, 2));
    facts.maxBlock = static_cast<uint32_t>(be(2, 2));
    facts.minFrame = static_cast<uint32_t>(be(4, 3));
    facts.maxFrame = static_cast<uint32_t>(be(7, 3));
    // For 44100 Hz, stereo, 16 bits, the top 20 bits hold 44100, the next 3 hold 1 and the next 5
    // hold 15.
    const uint64_t packed = be(10, 8);  // rate 20, channels-1 3, bits-1 5, total 36
    facts.rate = static_cast<uint32_t>(packed >> 44);
    facts.channels = static_cast<uint32_t>((packed >> 41) & 7) + 1;
    facts.bits = static_cast<uint32_t>((packed >> 36) & 31) + 1;
    facts.totalSamples = packed & 0xFFFFFFFFFull;
    facts.md5 = to_hex(p + 18, 16);
    facts.firstFrame = pos;
    return facts;
}

}  // namespace flacdec_test
