// SPDX-License-Identifier: BSD-3-Clause
// Decoding throughput of flacdec beside libFLAC, FFmpeg and dr_flac (each
// when built in), on whole FLAC files held in memory, in two host patterns.
//
//   bench_decode [options] FILE.flac...
//     --repeat N          timed runs per decoder, pattern and file (default 7)
//     --patterns LIST     frame,window (default both)
//     --backends LIST     flacdec and any of libFLAC,FFmpeg,dr_flac (default all built in),
//                         flacdec-interleaved (only when named)
//     --window BYTES      the window pattern's window (default 1048576)
//     --json              print the results as JSON instead of the tables
//     --json=PATH         write the JSON to PATH as well as printing the tables
//     --label TEXT        a note on the machine, kept in the JSON
//
// Every decoder's output is first checked equal to flacdec's, sample by
// sample, in both patterns; a decoder that differs is not timed and the
// program exits with 1. Times are ns per channel-sample of the whole decode
// plus the interleave into playback order, each run one whole file; runs of
// the decoders alternate, so that load on the machine falls on all alike.
// The tables give min and median and each peer's time over flacdec's.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <sched.h>

#include "backend.h"
#include "stream.h"

namespace bench {

namespace {

// Runs the benchmark from the command line. parse fills Options, run picks the backends and gives
// each file to run_workload, which prepares every backend, takes flacdec's output as the
// reference, checks each decoder against it and times those that pass. Results travel as a
// WorkloadResult holding a grid of Cells by pattern and backend, where a status other than "ok"
// keeps a cell out of the timing. print_tables and to_json turn the finished grid into text. Index
// 0 is flacdec throughout, and names, backends and cell rows share one order.
struct Options {
    int repeat = 7;
    std::vector<Pattern> patterns{Pattern::Frame, Pattern::Window};
    std::vector<std::string> backends;  // empty: all
    size_t window = 1 << 20;
    bool jsonOnly = false;
    std::string jsonPath, label;
    std::vector<std::string> files;
};

// Empty items are dropped: "frame,,window" gives two items and an empty string gives none.
std::vector<std::string> split(const std::string &s) {
    std::vector<std::string> out;
    std::stringstream in(s);
    for (std::string item; std::getline(in, item, ',');)
        if (!item.empty()) out.push_back(item);
    return out;
}

bool parse(int argc, char **argv, Options &o) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Takes the next argument as the option's value and steps past it. With none left it
        // returns false, so the chain falls through to the branch for unknown options and parse
        // fails.
        auto value = [&](std::string &v) {
            if (i + 1 >= argc) return false;
            v = argv[++i];
            return true;
        };
        std::string v;
        if (a == "--repeat" && value(v)) {
            // Text that is not a number reads as 0 and so becomes one run.
            o.repeat = std::max(1, std::atoi(v.c_str()));
        } else if (a == "--patterns" && value(v)) {
            // The given list replaces the default and keeps its order, so "window,frame" runs
            // windows first. A list with no items leaves patterns empty, which the final check
            // rejects.
            o.patterns.clear();
            for (const std::string &p : split(v)) {
                if (p == "frame") o.patterns.push_back(Pattern::Frame);
                else if (p == "window") o.patterns.push_back(Pattern::Window);
                else return false;
            }
        } else if (a == "--backends" && value(v)) {
            o.backends = split(v);
        } else if (a == "--window" && value(v)) {
            // The floor of 64 also covers text without digits, which reads as 0.
            o.window = std::max<size_t>(std::strtoull(v.c_str(), nullptr, 10), 64);
        } else if (a == "--json") {
            o.jsonOnly = true;
        } else if (a.rfind("--json=", 0) == 0) {
            // Drops the 7 characters of the prefix. jsonOnly stays as it was, so the tables are
            // still printed; with both forms given, the JSON goes to stdout and to the file.
            o.jsonPath = a.substr(7);
        } else if (a == "--label" && value(v)) {
            o.label = v;
        } else if (a.rfind("--", 0) == 0) {
            return false;
        } else {
            // Whatever does not start with two dashes is taken as a file name, even if it starts
            // with one.
            o.files.push_back(a);
        }
    }
    return !o.files.empty() && !o.patterns.empty();
}

// The stream's own sample values, interleaved: what every decoder must give.
class CollectSink final : public Sink {
public:
    // out is held by reference, so the caller's vector must outlive the sink.
    CollectSink(Layout l, uint32_t channels, std::vector<int32_t> &out) : l_(l), ch_(channels), out_(out) {}
    // frames counts samples per channel: a stereo call with 4096 frames appends 8192 values.
    void put(const void *p, uint32_t frames) override {
        const size_t n = size_t{frames} * ch_;
        for (size_t i = 0; i < n; ++i) out_.push_back(sample(p, i));
    }
    // Undoes the layout, so that decoders with different widths and shifts can be compared: it
    // reads the i-th stored value and shifts it down to the stream's scale, keeping the sign. A
    // 24-bit sample of -3 stored with shift 8 is -768 and comes back as -3. memcpy avoids any
    // demand on the alignment of p.
    int32_t sample(const void *p, size_t i) const {
        if (l_.width == 2) {
            int16_t v;
            std::memcpy(&v, static_cast<const uint8_t *>(p) + 2 * i, 2);
            return int32_t{v} >> l_.shift;
        }
        int32_t v;
        std::memcpy(&v, static_cast<const uint8_t *>(p) + 4 * i, 4);
        return v >> l_.shift;
    }

private:
    Layout l_;
    uint32_t ch_;
    std::vector<int32_t> &out_;
};

// Compares a decode with the reference while it arrives, without storing it. reader_ is used only
// for its sample method, so dummy_ stays empty. want_ is a reference and must stay alive and
// unchanged during the decode.
class CheckSink final : public Sink {
public:
    CheckSink(Layout l, uint32_t channels, const std::vector<int32_t> &want)
        : reader_(l, channels, dummy_), ch_(channels), want_(want) {}
    void put(const void *p, uint32_t frames) override {
        const size_t n = size_t{frames} * ch_;
        // at_ runs on across calls, and the loop stops at the first difference, so error_
        // describes that one.
        for (size_t i = 0; i < n && error_.empty(); ++i, ++at_) {
            const int32_t got = reader_.sample(p, i);
            // The bounds test comes first: output longer than the reference is reported, and want_
            // is not read past its end. In stereo, position 7 is named as sample 3 of channel 1,
            // both counted from 0.
            if (at_ >= want_.size() || got != want_[at_]) {
                error_ = "differs at sample " + std::to_string(at_ / ch_) + " of channel " +
                         std::to_string(at_ % ch_) + ": " + std::to_string(got) + " where flacdec gives " +
                         (at_ < want_.size() ? std::to_string(want_[at_]) : std::string("nothing"));
            }
        }
    }
    // Meant to be asked after the decode, because put cannot know that no more samples will come;
    // output that is too short shows only here.
    std::string verdict() const {
        if (!error_.empty()) return error_;
        if (at_ != want_.size())
            return "ends after " + std::to_string(at_) + " of " + std::to_string(want_.size()) + " samples";
        return {};
    }

private:
    std::vector<int32_t> dummy_;
    CollectSink reader_;
    uint32_t ch_;
    const std::vector<int32_t> &want_;
    size_t at_ = 0;
    std::string error_;
};

// Keeps the interleaved output alive without reading it.
class NullSink final : public Sink {
public:
    // The empty asm takes the address and declares memory as touched, so the compiler must assume
    // the samples are read and cannot drop the work that wrote them. It adds no instruction of its
    // own.
    void put(const void *p, uint32_t) override { asm volatile("" : : "r"(p) : "memory"); }
};

struct Cell {
    std::string status = "ok";  // or why it was not timed
    std::vector<double> ns;     // per channel-sample, one per run
    // min and median need at least one run, so callers test timed first.
    double min() const { return *std::min_element(ns.begin(), ns.end()); }
    double median() const {
        // Sorts a copy, because ns keeps the order of the runs for the JSON. Runs of 4, 1, 3 and 2
        // give 2.5; runs of 3, 1 and 2 give 2.
        std::vector<double> v = ns;
        std::sort(v.begin(), v.end());
        const size_t m = v.size() / 2;
        return v.size() % 2 ? v[m] : (v[m - 1] + v[m]) / 2;
    }
    // Both tests are needed: a cell that fails in a later round already has times, and one whose
    // workload stopped early is "ok" without any.
    bool timed() const { return status == "ok" && !ns.empty(); }
};

struct WorkloadResult {
    std::string name;
    uint32_t rate = 0, bits = 0, channels = 0, block = 0;
    // Counts samples over all channels together; every time is divided by this number.
    uint64_t channelSamples = 0;
    size_t fileBytes = 0;
    // Speaks for the whole file. When it is not "ok", the tables print it in place of the row's
    // cells.
    std::string status = "ok";
    std::vector<std::vector<Cell>> cells;  // [pattern][backend]
};

// Without a prefix this returns the first line. With one it returns what follows the colon and one
// space in the first line that starts with it, so "model name : X" gives "X". The result is empty
// if the file cannot be read or no line matches.
std::string read_line(const char *path, const char *prefix = nullptr) {
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
        if (!prefix) return line;
        if (line.rfind(prefix, 0) == 0) {
            const size_t colon = line.find(':');
            return colon == std::string::npos ? line : line.substr(colon + 2);
        }
    }
    return {};
}

// Lists the CPUs this process may run on, so that pinning is visible in the results: a process
// held to CPUs 2 and 3 gives "2,3".
std::string cpus_allowed() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) return "?";
    std::string out;
    for (int c = 0; c < CPU_SETSIZE; ++c)
        if (CPU_ISSET(c, &set)) {
            if (!out.empty()) out += ',';
            out += std::to_string(c);
        }
    return out;
}

std::string utc_now() {
    const std::time_t t = std::time(nullptr);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", std::gmtime(&t));
    return buf;
}

std::string json_string(const std::string &s) {
    std::string out = "\"";
    for (const char c : s) {
        if (c == '"' || c == '\\') out += '\\';
        if (static_cast<unsigned char>(c) < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

std::string fixed(double v, int digits = 2) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.*f", digits, v);
    return buf;
}

#if defined(__x86_64__)
constexpr const char *kArch = "x86-64";
#elif defined(__aarch64__)
constexpr const char *kArch = "aarch64";
#elif defined(__arm__)
constexpr const char *kArch = "armhf";
#else
constexpr const char *kArch = "unknown";
#endif

struct Machine {
    // loadAfter is filled once all files are done, the others before the first.
    std::string date, cpu, cpus, loadBefore, loadAfter;
};

// Writes one Markdown table per pattern with a row per file. The peer loops start at 1, because
// column 0 is flacdec, the base of the ratios.
void print_tables(const Options &o, const std::vector<std::string> &names, const std::vector<WorkloadResult> &results,
                  const Machine &m) {
    for (size_t pi = 0; pi < o.patterns.size(); ++pi) {
        const Pattern p = o.patterns[pi];
        std::printf("\n%s: ns per channel-sample (decode plus interleave), min / median of %d runs;\n"
                    "ratio: the peer's time over flacdec's (min / median)\n\n",
                    p == Pattern::Frame ? "One frame per call" : "Windows advanced by consumed", o.repeat);
        std::string head = "| workload | flacdec |", rule = "|---|---:|";
        for (size_t b = 1; b < names.size(); ++b) {
            head += " " + names[b] + " | ratio |";
            rule += "---:|---:|";
        }
        if (names.size() > 1) {
            head += " fastest peer |";
            rule += "---|";
        }
        std::printf("%s\n%s\n", head.c_str(), rule.c_str());
        std::vector<double> spreads;
        for (const WorkloadResult &w : results) {
            std::string line = "| " + w.name + " |";
            if (w.status != "ok") {
                std::printf("%s %s |\n", line.c_str(), w.status.c_str());
                continue;
            }
            const Cell &ours = w.cells[pi][0];
            const bool haveOurs = ours.timed();
            line += haveOurs ? " " + fixed(ours.min()) + " / " + fixed(ours.median()) + " |" : " " + ours.status + " |";
            // The spread says how far the median lies above the best run: min 2.0 and median 2.1
            // give 0.05, printed as 5.0%.
            if (haveOurs) spreads.push_back(ours.median() / ours.min() - 1);
            double best = 0;
            std::string bestName;
            for (size_t b = 1; b < names.size(); ++b) {
                const Cell &c = w.cells[pi][b];
                if (!c.timed()) {
                    // An untimed peer still fills its two columns, so the ones after it stay in
                    // place.
                    line += " " + c.status + " | |";
                    continue;
                }
                spreads.push_back(c.median() / c.min() - 1);
                line += " " + fixed(c.min()) + " / " + fixed(c.median()) + " |";
                // Min is divided by min and median by median. A peer at 3.00 against flacdec at
                // 2.00 shows 1.50, so above 1 the peer is slower. Without a flacdec time the ratio
                // cell stays empty.
                line += haveOurs ? " " + fixed(c.min() / ours.min()) + " / " + fixed(c.median() / ours.median()) + " |"
                                 : " |";
                // The empty name marks that no peer was seen yet, so the starting 0 in best is not
                // compared.
                if (bestName.empty() || c.min() < best) {
                    best = c.min();
                    bestName = names[b];
                }
            }
            if (names.size() > 1)
                line += bestName.empty() || !haveOurs ? " |" : " " + fixed(best / ours.min()) + " " + bestName + " |";
            std::printf("%s\n", line.c_str());
        }
        if (!spreads.empty()) {
            std::sort(spreads.begin(), spreads.end());
            // With an even count this index is the upper of the two middle values, unlike
            // Cell::median, which averages them.
            std::printf("\nSpread of runs (median over min, less 1): median %.1f%%, worst %.1f%%\n",
                        100 * spreads[spreads.size() / 2], 100 * spreads.back());
        }
    }
    std::printf("\n%s, %s, CPUs %s; load average before %s, after %s\n", m.date.c_str(), m.cpu.c_str(),
                m.cpus.c_str(), m.loadBefore.c_str(), m.loadAfter.c_str());
}

// Writes the JSON by hand. Free text goes through json_string, and separators are written before
// every item but the first, so none is left at the end of a list.
std::string to_json(const Options &o, const std::vector<std::string> &names, const std::vector<std::string> &skipped,
                    const std::vector<WorkloadResult> &results, const Machine &m) {
    std::ostringstream j;
    j << "{\n  \"label\": " << json_string(o.label) << ",\n  \"date\": " << json_string(m.date)
      << ",\n  \"arch\": " << json_string(kArch) << ",\n  \"cpu\": " << json_string(m.cpu)
      << ",\n  \"cpus_allowed\": " << json_string(m.cpus) << ",\n  \"load_before\": " << json_string(m.loadBefore)
      << ",\n  \"load_after\": " << json_string(m.loadAfter) << ",\n  \"compiler\": " << json_string(__VERSION__)
      << ",\n  \"repeat\": " << o.repeat << ",\n  \"window\": " << o.window << ",\n  \"unit\": \"ns per channel-sample\""
      << ",\n  \"backends\": [";
    for (size_t b = 0; b < names.size(); ++b) j << (b ? ", " : "") << json_string(names[b]);
    j << "],\n  \"skipped\": [";
    for (size_t b = 0; b < skipped.size(); ++b) j << (b ? ", " : "") << json_string(skipped[b]);
    j << "],\n  \"workloads\": [";
    for (size_t wi = 0; wi < results.size(); ++wi) {
        const WorkloadResult &w = results[wi];
        j << (wi ? "," : "") << "\n    {\"name\": " << json_string(w.name) << ", \"rate\": " << w.rate
          << ", \"bits\": " << w.bits << ", \"channels\": " << w.channels << ", \"block\": " << w.block
          << ", \"channel_samples\": " << w.channelSamples << ", \"file_bytes\": " << w.fileBytes
          << ", \"status\": " << json_string(w.status) << ",\n     \"results\": [";
        // Patterns and backends are flattened into one array, so one flag has to span both loops
        // to place the commas.
        bool first = true;
        for (size_t pi = 0; pi < w.cells.size(); ++pi) {
            for (size_t b = 0; b < names.size(); ++b) {
                const Cell &c = w.cells[pi][b];
                j << (first ? "" : ",") << "\n      {\"pattern\": \"" << to_string(o.patterns[pi])
                  << "\", \"backend\": " << json_string(names[b]) << ", \"status\": " << json_string(c.status);
                first = false;
                // Numbers appear only for timed cells. When a workload stops early, its cells can
                // read "ok" without numbers, and the workload's own status gives the reason.
                if (c.timed()) {
                    j << ", \"min\": " << fixed(c.min(), 4) << ", \"median\": " << fixed(c.median(), 4) << ", \"runs\": [";
                    for (size_t r = 0; r < c.ns.size(); ++r) j << (r ? ", " : "") << fixed(c.ns[r], 4);
                    j << "]";
                }
                j << "}";
            }
        }
        j << "]}";
    }
    j << "\n  ]\n}\n";
    return j.str();
}

// Times one whole decode with nothing else between the clock readings, on a clock that does not
// jump when the system time is set. 10 ms over 5,000,000 channel-samples give 2 ns. A failure
// returns -1, which no real time can be.
double run_once(Backend &b, Pattern p, uint64_t channelSamples, std::string &why) {
    NullSink sink;
    const auto t0 = std::chrono::steady_clock::now();
    const bool ok = b.decode(p, sink, why);
    const auto t1 = std::chrono::steady_clock::now();
    if (!ok) return -1;
    return std::chrono::duration<double, std::nano>(t1 - t0).count() / static_cast<double>(channelSamples);
}

// Works in a fixed order: load, prepare, make the reference, check, then time. Backends keep a
// pointer to s, which lives only for this call, so they must be prepared again before they decode
// another file.
WorkloadResult run_workload(const Options &o, const std::string &path, std::vector<std::unique_ptr<Backend>> &backends) {
    WorkloadResult w;
    Stream s;
    std::string why;
    w.cells.assign(o.patterns.size(), std::vector<Cell>(backends.size()));
    if (!load_stream(path, s, why)) {
        // The stream was not loaded, so the name comes from the path: "a/b.flac" gives "b.flac",
        // and a path without a slash is used whole.
        const size_t slash = path.find_last_of('/');
        w.name = path.substr(slash == std::string::npos ? 0 : slash + 1);
        w.status = why;
        return w;
    }
    w.name = s.name;
    w.rate = s.rate;
    w.bits = s.bits;
    w.channels = s.channels;
    w.block = s.maxBlock;
    w.channelSamples = s.channelSamples();
    w.fileBytes = s.size;
    std::fprintf(stderr, "%s: %u Hz, %u bits, %u channels, block %u, %.1f s\n", s.name.c_str(), s.rate, s.bits,
                 s.channels, s.maxBlock, static_cast<double>(s.frames) / s.rate);

    // prepare serves all patterns at once, so its failure marks the backend in every row.
    auto fail_all = [&](size_t b, const std::string &status) {
        for (auto &row : w.cells) row[b].status = status;
    };
    for (size_t b = 0; b < backends.size(); ++b) {
        why.clear();
        if (!backends[b]->prepare(s, o.window, why)) fail_all(b, "failed: " + why);
    }
    // Without flacdec there is no reference, so the file is given up even if peers are ready. The
    // first row is enough to look at, because fail_all marks them all.
    if (w.cells[0][0].status != "ok") {
        w.status = "flacdec " + w.cells[0][0].status;
        return w;
    }
    // flacdec's own output is the reference; it must be the whole stream.
    std::vector<int32_t> want;
    want.reserve(s.channelSamples());
    {
        CollectSink collect(backends[0]->layout(), s.channels, want);
        // The window pattern makes the reference even when only frame was asked for. Comparing the
        // size with the stream's own count keeps a short decode from becoming the measure for the
        // others.
        if (!backends[0]->decode(Pattern::Window, collect, why) || want.size() != s.channelSamples()) {
            w.status = "flacdec: " + (why.empty() ? "decodes " + std::to_string(want.size()) + " samples" : why);
            return w;
        }
    }
    for (size_t pi = 0; pi < o.patterns.size(); ++pi) {
        // b starts at 0, so flacdec is decoded again and checked against its own reference in each
        // chosen pattern.
        for (size_t b = 0; b < backends.size(); ++b) {
            Cell &c = w.cells[pi][b];
            if (c.status != "ok") continue;
            CheckSink check(backends[b]->layout(), s.channels, want);
            why.clear();
            // A decode error is reported before the verdict, since a decode that stopped early
            // would also come up short.
            if (!backends[b]->decode(o.patterns[pi], check, why)) c.status = "failed: " + why;
            else if (!(why = check.verdict()).empty()) c.status = "mismatch: " + why;
            if (c.status != "ok")
                std::fprintf(stderr, "  %s, %s: %s\n", backends[b]->name(), to_string(o.patterns[pi]),
                             c.status.c_str());
        }
    }
    want = {};
    // One untimed run each, then the rounds, each decoder in turn.
    for (int r = -1; r < o.repeat; ++r) {
        for (size_t pi = 0; pi < o.patterns.size(); ++pi) {
            for (size_t k = 0; k < backends.size(); ++k) {
                // The starting decoder moves on by one each round: with 3 backends the untimed
                // round runs 0, 1, 2, the next 1, 2, 0 and the one after 2, 0, 1. r + 1 keeps the
                // value from being negative before the cast.
                const size_t b = (k + static_cast<size_t>(r + 1)) % backends.size();
                Cell &c = w.cells[pi][b];
                if (c.status != "ok") continue;
                const double ns = run_once(*backends[b], o.patterns[pi], s.channelSamples(), why);
                // A failure in any round, the untimed one included, changes the status and so
                // takes the cell out of the rounds that follow.
                if (ns < 0) c.status = "failed: " + why;
                else if (r >= 0) c.ns.push_back(ns);
            }
        }
    }
    return w;
}

}  // namespace

// Returns 2 for wrong usage, 1 when a file or a cell failed or the JSON could not be written, and
// 0 otherwise.
int run(int argc, char **argv) {
    Options o;
    if (!parse(argc, argv, o)) {
        std::fprintf(stderr,
                     "usage: bench_decode [--repeat N] [--patterns frame,window] [--backends LIST] "
                     "[--window BYTES] [--json | --json=PATH] [--label TEXT] FILE.flac...\n");
        return 2;
    }
    std::vector<std::string> skipped;
    std::vector<std::unique_ptr<Backend>> backends = make_backends(skipped);
    {
        std::vector<std::unique_ptr<Backend>> chosen;
        for (auto &b : backends) {
            // An opt-in backend is left out unless a list names it, and a list matches exact
            // names. chosen is empty only for the first backend, so "--backends libFLAC" keeps
            // flacdec and libFLAC; this relies on the order of make_backends.
            const bool wanted = o.backends.empty()
                                    ? !b->opt_in()
                                    : std::find(o.backends.begin(), o.backends.end(), b->name()) != o.backends.end();
            if (wanted || chosen.empty()) chosen.push_back(std::move(b));  // flacdec always: the reference
        }
        backends = std::move(chosen);
    }
    // Notes go to stderr, so stdout holds nothing but the JSON when that is asked for.
    for (const std::string &s : skipped) std::fprintf(stderr, "skipped %s\n", s.c_str());
    std::vector<std::string> names;
    // Taken after the choice, so that names and backends agree index by index.
    for (auto &b : backends) names.push_back(b->name());

    Machine m;
    m.date = utc_now();
    m.cpu = read_line("/proc/cpuinfo", "model name");
    m.cpus = cpus_allowed();
    m.loadBefore = read_line("/proc/loadavg");
    std::vector<WorkloadResult> results;
    bool clean = true;
    for (const std::string &f : o.files) {
        results.push_back(run_workload(o, f, backends));
        const WorkloadResult &w = results.back();
        if (w.status != "ok") clean = false;
        // A single failed cell is enough for exit code 1, even when the file as a whole is "ok".
        for (const auto &row : w.cells)
            for (const Cell &c : row)
                if (c.status != "ok") clean = false;
    }
    m.loadAfter = read_line("/proc/loadavg");

    const std::string json = to_json(o, names, skipped, results, m);
    if (o.jsonOnly) {
        std::fputs(json.c_str(), stdout);
    } else {
        print_tables(o, names, results, m);
    }
    if (!o.jsonPath.empty()) {
        std::ofstream out(o.jsonPath);
        out << json;
        // Testing after the write catches a failed open as well, because the stream stays in its
        // failed state.
        if (!out) {
            std::fprintf(stderr, "cannot write %s\n", o.jsonPath.c_str());
            return 1;
        }
    }
    return clean ? 0 : 1;
}

}  // namespace bench

int main(int argc, char **argv) { return bench::run(argc, argv); }
