// SPDX-License-Identifier: BSD-3-Clause
// flacdec: decodes FLAC files to WAV and other formats, tests them, or
// prints what they hold.
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <sndfile.h>
#include <string>

#include "audio_writer.h"
#include "cpu_budget.h"
#include "decode_loop.h"
#include "exit_codes.h"
#include "file_pool.h"
#include "file_sink.h"
#include "flacdec.h"
#include "header_tap.h"
#include "input_window.h"
#include "manual_text.h"
#include "ogg_input.h"
#include "options.h"
#include "output_names.h"
#include "parallel_decode.h"
#include "progress.h"
#include "report.h"

using namespace flacdec_cli;

namespace {

volatile sig_atomic_t gInterrupted = 0;
pthread_t gMainThread;

// The flag stops every loop; the main thread, which may be waiting in a read
// of a pipe, is woken with the same signal when another thread took it.
void on_signal(int sig) {
    gInterrupted = 1;
    if (!pthread_equal(pthread_self(), gMainThread)) pthread_kill(gMainThread, sig);
}

void error_line(const std::string &text) { std::fprintf(stderr, "flacdec: %s\n", printable(text).c_str()); }

std::string display_name(const std::string &input) { return input == "-" ? "(standard input)" : input; }

// m:ss.sss of a sample position.
std::string clock_time(uint64_t sample, uint32_t rate) {
    const uint64_t ms = rate ? static_cast<uint64_t>(static_cast<double>(sample) * 1000.0 / rate) : 0;
    char buf[48];
    std::snprintf(buf, sizeof buf, "%llu:%02llu.%03llu", static_cast<unsigned long long>(ms / 60000),
                  static_cast<unsigned long long>(ms / 1000 % 60), static_cast<unsigned long long>(ms % 1000));
    return buf;
}

class Reporter final : public DecodeObserver {
public:
    // `oggPages`: the offsets are those of an Ogg input's pages, which damage is reported at.
    Reporter(const Options &o, std::string name, bool showProgress, uint64_t inputBytes, bool oggPages)
        : o_(o), name_(std::move(name)), showProgress_(showProgress), inputBytes_(inputBytes), oggPages_(oggPages) {}
    // The progress line needs the stream's length: it starts once the header is read.
    void start(const StreamHeader &h) {
        bar_ = std::make_unique<Progress>(showProgress_, name_, h.sampleRate, h.totalSamples, inputBytes_);
    }
    void damagedFrames(uint64_t offset, uint32_t frames, const std::string &reason) override {
        if (!o_.verbose) return;
        finish();
        const std::string lost = frames > 1 ? "; " + std::to_string(frames) + " frames lost" : std::string();
        if (oggPages_)
            std::fprintf(stderr, "%s: damaged frame in the Ogg page at byte %llu: %s%s\n", name_.c_str(),
                         static_cast<unsigned long long>(offset), reason.c_str(), lost.c_str());
        else
            std::fprintf(stderr, "%s: damaged frame at byte %llu: %s%s\n", name_.c_str(),
                         static_cast<unsigned long long>(offset), reason.c_str(), lost.c_str());
    }
    void outOfPlace(uint64_t offset, uint64_t first, uint64_t written) override {
        // A warning, printed with -q too; -v names it in the list of damage.
        if (o_.verbose) return;
        finish();
        std::fprintf(stderr,
                     "%s: warning: the frame at byte %llu starts at sample %llu, behind the %s already written: "
                     "skipped\n",
                     name_.c_str(),
                     static_cast<unsigned long long>(offset),
                     static_cast<unsigned long long>(first), counted(written, "sample", "samples").c_str());
    }
    void concealed(uint64_t first, uint64_t samples) override {
        if (!o_.verbose) return;
        finish();
        std::fprintf(stderr, "%s: %s of silence from sample %llu\n", name_.c_str(),
                     counted(samples, "sample", "samples").c_str(), static_cast<unsigned long long>(first));
    }
    void range(uint64_t first, uint64_t end, uint32_t rate) override {
        if (!o_.verbose) return;
        std::fprintf(stderr, "%s: range: samples %llu to %s (%s to %s)\n", name_.c_str(),
                     static_cast<unsigned long long>(first), end ? std::to_string(end).c_str() : "the end",
                     clock_time(first, rate).c_str(), end ? clock_time(end, rate).c_str() : "the end");
    }
    void progress(uint64_t samples, uint64_t bytes) override {
        if (bar_) bar_->update(samples, bytes);
    }
    void finish() {
        if (bar_) bar_->finish();
    }

private:
    const Options &o_;
    std::string name_;
    bool showProgress_;
    uint64_t inputBytes_;
    bool oggPages_;
    std::unique_ptr<Progress> bar_;
};

// --info without -t: the metadata is read, no audio decoded.
bool header_only(const Options &o) { return o.info && !o.test; }

DecodeControl control_of(const Options &o, const struct stat &st) {
    DecodeControl control;
    control.headerOnly = header_only(o);
    control.interrupted = &gInterrupted;
    control.skip = o.skip;
    control.until = o.until;
    if (S_ISREG(st.st_mode)) control.inputSize = static_cast<uint64_t>(st.st_size);
    return control;
}

bool shows_progress(const Options &o, bool writes) {
    return !o.quiet && !o.json && (writes || o.test) && isatty(STDERR_FILENO);
}

// Decodes (or tests, or describes) the native stream at `fd`. `head`: bytes
// already read from a pipe, which the window starts with.
DecodeReport run_decode(const Options &o, int fd, const struct stat &st, const std::string &shown, SampleSink *sink,
                        const uint8_t *head, size_t headBytes, bool writes) {
    InputWindow window(fd, &gInterrupted);
    if (headBytes) window.preload(head, headBytes);
    Reporter reporter(o, shown, shows_progress(o, writes), S_ISREG(st.st_mode) ? static_cast<uint64_t>(st.st_size) : 0,
                      false);
    HeaderTap tap(sink, [&reporter](const StreamHeader &h) { reporter.start(h); });
    DecodeControl control = control_of(o, st);
    control.jobs = o.jobs != 0 ? o.jobs : default_jobs(S_ISREG(st.st_mode) ? control.inputSize : UINT64_MAX);
    DecodeReport report = decode_stream(window, &tap, reporter, control);
    reporter.finish();
    if (o.verbose && report.headerRead && !control.headerOnly) {
        if (control.jobs > 1)
            std::fprintf(stderr, "%s: %s decoded ahead on %u threads\n", shown.c_str(),
                         counted(report.callsAhead, "frame", "frames").c_str(), control.jobs);
        else
            std::fprintf(stderr, "%s: decoded on 1 thread\n", shown.c_str());
    }
    return report;
}

// Reads the Ogg FLAC input at `fd` packet by packet (see ogg_input.h):
// `link` 0 for every link on one timeline, else that link alone;
// `knownTotal` the timeline's length when a walk of the file's headers gave it.
OggOutcome run_ogg(const Options &o, int fd, const struct stat &st, const std::string &shown, SampleSink *sink,
                   const uint8_t *head, size_t headBytes, bool writes, uint64_t knownTotal) {
    Reporter reporter(o, shown, shows_progress(o, writes), S_ISREG(st.st_mode) ? static_cast<uint64_t>(st.st_size) : 0,
                      true);
    HeaderTap tap(sink, [&reporter](const StreamHeader &h) { reporter.start(h); });
    OggRequest request;
    request.fd = fd;
    request.head = head;
    request.headBytes = headBytes;
    request.link = o.link;
    request.writes = writes;
    request.knownTotal = knownTotal;
    request.control = control_of(o, st);
    OggOutcome out = read_ogg(request, &tap, reporter);
    reporter.finish();
    // Packets come one by one from the pages: -j has nothing to decode ahead.
    if (o.verbose && out.report.headerRead && !request.control.headerOnly)
        std::fprintf(stderr, "%s: decoded on 1 thread\n", shown.c_str());
    return out;
}

// What a walk of a file's headers says, before its audio is read.
class Quiet final : public DecodeObserver {
public:
    void damagedFrames(uint64_t, uint32_t, const std::string &) override {}
    void concealed(uint64_t, uint64_t) override {}
    void progress(uint64_t, uint64_t) override {}
};

// One input while it is handled: where it is read from, and what it is.
struct Input {
    Input(const Options &o, const std::string &given)
        : path(given), name(display_name(given)), shown(printable(name)), writes(!o.test && !o.info) {}
    Input(const Input &) = delete;
    Input &operator=(const Input &) = delete;
    ~Input() {
        if (fd >= 0 && fd != STDIN_FILENO) ::close(fd);
    }
    std::string path;   // as given ("-": standard input)
    std::string name;   // as it is, for JSON
    std::string shown;  // for the terminal
    bool writes;        // its audio goes to an output (neither -t nor --info)
    int fd = -1;
    struct stat st {};
    // A pipe's first bytes, read to tell its kind: the decode starts with them.
    uint8_t head[4] = {};
    size_t headBytes = 0;
    bool isOgg = false;
};

// Where an input's audio goes: nothing with -t and --info.
struct Output {
    std::unique_ptr<FileSink> sink;
    std::string path;
};

// What the decode of an input gave.
struct Decoded {
    DecodeReport report;
    unsigned md5Mismatches = 0;  // links of a chain whose audio is not what their signature says
    // A chain whose links differ in format, reported link by link instead.
    std::optional<OggOutcome> chain;
};

// The exit status of an input whose handling has ended; empty while it goes on.
using Outcome = std::optional<int>;

int refuse_input(const Options &o, const Input &in, int code, const std::string &message) {
    if (o.json) std::printf("%s\n", error_json(in.name, message, code).c_str());
    error_line(message);
    return code;
}

// Opens the input; a directory is refused.
Outcome open_input(const Options &o, Input &in) {
    in.fd = STDIN_FILENO;
    if (in.path != "-") {
        in.fd = ::open(in.path.c_str(), O_RDONLY | O_CLOEXEC);
        if (in.fd < 0)
            return refuse_input(o, in, kExitUnreadable, "cannot open '" + in.path + "': " + std::strerror(errno));
    }
    if (fstat(in.fd, &in.st) == 0 && S_ISDIR(in.st.st_mode))
        return refuse_input(o, in, kExitUnreadable, "'" + in.shown + "' is a directory");
    return {};
}

// The output's name and container, refused before any input is read when it
// is the input itself, a terminal, a directory or a file that is not to be
// replaced.
Outcome choose_output(const Options &o, const Input &in, Output &out) {
    Container c = Container::Wav;
    out.path = output_for(o, in.path);
    const std::string &output = out.path;
    if (o.output.empty()) container_for(".wav", o.raw, c);
    else output_container(output, o.raw, c);  // checked when the options were read
    bool special = false;  // an existing device or FIFO
    if (output == "-") {
        if (isatty(STDOUT_FILENO))
            return refuse_input(o, in, kExitOutputError, "will not write audio to a terminal; use -o FILE or redirect");
        // "1<>in.flac" or ">>in.flac": the audio would overwrite or extend its own input.
        struct stat os {};
        if (fstat(STDOUT_FILENO, &os) == 0 && S_ISREG(os.st_mode) && os.st_dev == in.st.st_dev &&
            os.st_ino == in.st.st_ino)
            return refuse_input(o, in, kExitOutputError, "standard output is the input itself");
    } else {
        struct stat os {};
        if (::stat(output.c_str(), &os) == 0) {
            special = !S_ISREG(os.st_mode);
            if (os.st_dev == in.st.st_dev && os.st_ino == in.st.st_ino)
                return refuse_input(o, in, kExitOutputError, "'" + output + "' is the input itself");
            // A device or a FIFO holds nothing to lose.
            if (!o.force && S_ISREG(os.st_mode))
                return refuse_input(o, in, kExitOutputError, "'" + output + "' exists; use -f to overwrite it");
            if (S_ISDIR(os.st_mode)) return refuse_input(o, in, kExitOutputError, "'" + output + "' is a directory");
        }
    }
    out.sink = std::make_unique<FileSink>(output, c, o.force, special);
    return {};
}

// Ogg FLAC: read packet by packet as it comes, from a file or a pipe. A
// pipe's first bytes tell its kind; a native stream's are handed to the
// window.
Outcome tell_kind(const Options &o, Input &in) {
    if (S_ISREG(in.st.st_mode)) {
        in.isOgg = is_ogg_input(in.fd);
        return {};
    }
    std::string e;
    const ssize_t n = read_head(in.fd, in.head, sizeof in.head, &gInterrupted, e);
    if (gInterrupted) return refuse_input(o, in, kExitInterrupted, in.shown + ": interrupted");
    if (n < 0) return refuse_input(o, in, kExitUnreadable, "cannot read '" + in.shown + "': " + e);
    in.headBytes = static_cast<size_t>(n);
    in.isOgg = is_ogg_head(in.head, in.headBytes);
    return {};
}

Outcome refuse_missing_link(const Options &o, const Input &in, size_t count) {
    return refuse_input(o, in, kExitUsage,
                        in.shown + ": no link " + std::to_string(o.link) + ": the stream has " +
                            std::to_string(count) + (count == 1 ? " link" : " links"));
}

// Links of different formats make no one output, and no one timeline for a
// range; -t and --info take them link by link (empty).
Outcome refuse_mixed_links(const Options &o, const Input &in, const std::string &why) {
    if (in.writes)
        return refuse_input(o, in, kExitNotFlac,
                            in.shown + ": " + why +
                                ": one output cannot hold links of different formats; decode one link at a time "
                                "with --link=N (-t and --info take them link by link)");
    if (o.skip.given || o.until.given)
        return refuse_input(o, in, kExitUsage,
                            in.shown + ": --skip and --until need one timeline (or one link, --link=N), but " + why);
    return {};
}

// An Ogg input that gave no stream to report on.
Outcome refuse_unusable(const Options &o, const Input &in, FileSink *sink, const DecodeReport &r) {
    if (sink) sink->discard();
    if (r.status == DecodeStatus::Interrupted)
        return refuse_input(o, in, kExitInterrupted, in.shown + ": interrupted");
    if (r.status == DecodeStatus::ReadError)
        return refuse_input(o, in, kExitUnreadable, "cannot read '" + in.shown + "': " + r.message);
    return refuse_input(o, in, kExitNotFlac, in.shown + ": " + r.message);
}

// A file's headers first: the links, their formats and the timeline's
// length, which the output's header and a range need.
Outcome walk_ogg_headers(const Options &o, const Input &in, FileSink *sink, uint64_t &knownTotal) {
    Options walk = o;
    walk.info = true;
    walk.test = false;
    walk.skip = walk.until = SamplePosition{};
    OggRequest request;
    request.fd = in.fd;
    request.link = o.link;
    request.control = control_of(walk, in.st);
    Quiet quiet;
    const OggOutcome headers = read_ogg(request, nullptr, quiet);
    if (headers.report.status != DecodeStatus::Ok || gInterrupted) return refuse_unusable(o, in, sink, headers.report);
    if (o.link > headers.linkCount) return refuse_missing_link(o, in, headers.linkCount);
    if (headers.mixed && o.link == 0) {
        if (Outcome done = refuse_mixed_links(o, in, headers.mixedError)) return done;
    }
    knownTotal = headers.report.header.totalSamples;
    if (::lseek(in.fd, 0, SEEK_SET) != 0)
        return refuse_input(o, in, kExitUnreadable, "cannot read '" + in.shown + "': " + std::strerror(errno));
    return {};
}

// Ogg input: one timeline (or the link asked for), or a chain whose links
// differ in format, which -t and --info take link by link.
Outcome decode_ogg(const Options &o, const Input &in, FileSink *sink, Decoded &out) {
    uint64_t knownTotal = 0;
    if (S_ISREG(in.st.st_mode)) {
        if (Outcome done = walk_ogg_headers(o, in, sink, knownTotal)) return done;
    }
    OggOutcome ogg = run_ogg(o, in.fd, in.st, in.shown, sink, in.head, in.headBytes, in.writes, knownTotal);
    if (ogg.mixed && o.link == 0 && !gInterrupted) {
        if (sink) sink->discard();
        if (Outcome done = refuse_mixed_links(o, in, ogg.mixedError)) return done;
        out.chain = std::move(ogg);
        return {};
    }
    if (o.link > ogg.linkCount) {
        if (sink) sink->discard();
        return refuse_missing_link(o, in, ogg.linkCount);
    }
    if (!ogg.report.headerRead || ogg.report.status == DecodeStatus::NotFlac ||
        ogg.report.status == DecodeStatus::ReadError)
        return refuse_unusable(o, in, sink, ogg.report);
    out.report = std::move(ogg.report);
    out.md5Mismatches = ogg.md5Mismatches;
    return {};
}

// A native stream: a link other than the first does not exist.
Outcome decode_native(const Options &o, const Input &in, FileSink *sink, Decoded &out) {
    if (o.link > 1)
        return refuse_input(o, in, kExitUsage,
                            in.shown + ": no link " + std::to_string(o.link) + ": not a chained Ogg stream");
    out.report = run_decode(o, in.fd, in.st, in.shown, sink, in.head, in.headBytes, in.writes);
    return {};
}

// Completes the output; a failure to is the report's.
void finish_output(FileSink &sink, DecodeReport &report) {
    bool outputOk = true;
    if (report.status != DecodeStatus::OutputError) outputOk = sink.finish();
    if (report.status == DecodeStatus::OutputError || !outputOk) {
        report.status = DecodeStatus::OutputError;
        report.message = sink.error();
    }
}

// The input's verdict, from its report, a signal and the signatures of its links.
Verdict verdict_for(const Options &o, Decoded &d) {
    DecodeReport &report = d.report;
    const bool headerOnly = header_only(o);
    // --info alone decodes no audio, a range only part of it: no signature to compare.
    // A signal after the last sample still stops the run: its output goes like any interrupted one's.
    if (gInterrupted && report.status != DecodeStatus::Interrupted) {
        report.status = DecodeStatus::Interrupted;
        report.message = "interrupted";
    }
    Verdict v = verdict_of(report, !headerOnly && !report.ranged);
    // The links of a chained Ogg stream carry their own signatures.
    if (d.md5Mismatches && v.exitCode == kExitOk && !headerOnly && !report.ranged)
        v = {kExitMd5Mismatch, "md5_mismatch", "MD5 mismatch"};
    return v;
}

// Concealed damage keeps the output (the stream's length, silence where frames were lost); a
// signature that does not match removes it, as flac does, and so do the failures.
void keep_or_remove_output(const Options &o, FileSink &sink, DecodeReport &report, Verdict &v) {
    const bool failed = v.exitCode == kExitMd5Mismatch || v.exitCode == kExitTruncated ||
                        v.exitCode == kExitUnreadable || v.exitCode == kExitOutputError ||
                        v.exitCode == kExitInterrupted || v.exitCode == kExitNotFlac || v.exitCode == kExitUsage;
    if (failed && !o.keepPartial) {
        sink.discard();
    } else if (!sink.commit()) {
        sink.discard();
        report.status = DecodeStatus::OutputError;
        report.message = sink.error();
        v = verdict_of(report, false);
    }
}

// The verdict and, with --info, the description: a JSON object on standard
// output, lines on standard output (-t, --info) or standard error.
// `label` names the stream on the terminal; `link`: it is that link of the input.
void print_verdict(const Options &o, const Input &in, const std::string &label, const LinkPlace *link,
                   const DecodeReport &report, const Verdict &v, const std::string &output) {
    if (o.json) {
        std::printf("%s\n", info_json(in.name, &report, o.test || v.exitCode != kExitOk ? &v : nullptr, link).c_str());
        const bool verdictOnly = o.test && report.headerRead && v.exitCode <= kExitTruncated;
        if (v.exitCode != kExitOk && !verdictOnly)
            error_line(report.status == DecodeStatus::OutputError ? report.message : label + ": " + v.text);
        return;
    }
    if (o.info && report.headerRead) std::printf("%s", info_text(label, report).c_str());
    const bool decoded = report.headerRead && report.status != DecodeStatus::NotFlac &&
                         report.status != DecodeStatus::ReadError && report.status != DecodeStatus::OutputError;
    std::string text = v.text;
    if (report.status == DecodeStatus::Truncated && report.header.totalSamples > report.samplesOut)
        text += " (" + counted(report.header.totalSamples - report.samplesOut, "sample", "samples") + " lost)";
    if (report.status == DecodeStatus::Damaged && report.damagedFrames > 0)
        text += "; " + counted(report.silenceSamples, "sample", "samples") + " replaced by silence";
    if (o.test && decoded) {
        if (!o.quiet || v.exitCode != kExitOk) std::printf("%s: %s\n", label.c_str(), printable(v.text).c_str());
    } else if (report.status == DecodeStatus::OutputError) {
        error_line(report.message);
    } else if (!decoded && v.exitCode != kExitOk) {
        error_line(label + ": " + v.text);
    } else if (!o.info && v.exitCode != kExitOk) {
        std::fprintf(stderr, "%s: %s%s\n", label.c_str(),
                     report.status == DecodeStatus::Truncated ? "warning: " : "", printable(text).c_str());
    } else if (v.exitCode != kExitOk) {
        // --info alone: the description is on standard output, what its
        // metadata walk found (or, of a link, the input's worst link) here.
        error_line(label + ": " + v.text);
    } else if (in.writes && !o.quiet) {
        std::fprintf(stderr, "%s: ok, %s to %s\n", label.c_str(),
                     counted(report.samplesOut, "sample", "samples").c_str(),
                     output == "-" ? "standard output" : printable(output).c_str());
    }
}

// A chained Ogg stream whose links differ in format has no one timeline:
// -t and --info take it link by link, each link with its own STREAMINFO and
// signature, one verdict or description per link.
int print_links(const Options &o, const Input &in, const OggOutcome &chain) {
    int status = kExitOk;
    for (size_t k = 0; k < chain.links.size(); ++k) {
        const DecodeReport &report = chain.links[k];
        const LinkPlace place{k + 1, chain.linkCount, k < chain.formats.size() ? chain.formats[k].at : 0};
        const std::string label = in.shown + " (link " + std::to_string(place.number) + " of " +
                                  std::to_string(place.count) + ", Ogg page at byte " +
                                  std::to_string(place.offset) + ")";
        const Verdict v = verdict_of(report, !header_only(o));
        print_verdict(o, in, label, &place, report, v, std::string());
        status = std::max(status, v.exitCode);
    }
    std::fflush(stdout);
    return status;
}

// What the verdict leaves unsaid: audio that no signature checked, and
// bytes after the stream that were not decoded.
void warn_unchecked(const Options &o, const Input &in, const DecodeReport &report, const Verdict &v) {
    // As flac does: an ok without a signature is an ok of the frames' CRCs alone.
    if (!o.json && !header_only(o) && !report.ranged && v.exitCode == kExitOk && report.headerRead &&
        !report.header.hasMd5)
        std::fprintf(stderr, "%s: warning: STREAMINFO holds no MD5 signature (all zero): the decoded audio could not "
                             "be checked against it\n",
                     in.shown.c_str());
    // A warning: -q keeps it, as it keeps the others.
    if (report.trailing)
        std::fprintf(stderr, "%s: warning: %s%s of trailing data after the stream's last sample, not decoded\n",
                     in.shown.c_str(), report.trailingUnread ? "at least " : "",
                     counted(report.trailingBytes, "byte", "bytes").c_str());
}

// Decodes, tests or describes one input; returns its exit status.
int process(const Options &o, const std::string &path) {
    Input in(o, path);
    if (Outcome done = open_input(o, in)) return *done;
    Output out;
    if (in.writes) {
        if (Outcome done = choose_output(o, in, out)) return *done;
    }
    if (Outcome done = tell_kind(o, in)) return *done;
    Decoded d;
    if (Outcome done = in.isOgg ? decode_ogg(o, in, out.sink.get(), d) : decode_native(o, in, out.sink.get(), d))
        return *done;
    if (d.chain) return print_links(o, in, *d.chain);
    if (out.sink) finish_output(*out.sink, d.report);
    Verdict v = verdict_for(o, d);
    if (out.sink) keep_or_remove_output(o, *out.sink, d.report, v);
    print_verdict(o, in, in.shown, nullptr, d.report, v, out.path);
    warn_unchecked(o, in, d.report, v);
    std::fflush(stdout);
    return v.exitCode;
}

}  // namespace

int main(int argc, char **argv) {
    const ParseResult parsed = parse_options(argc, argv);
    if (!parsed.ok) {
        error_line(parsed.message);
        std::fprintf(stderr, "Try 'flacdec --help' for more information.\n");
        return kExitUsage;
    }
    const Options &o = parsed.options;
    if (o.help) {
        std::fputs(usage_text().c_str(), stdout);
        return kExitOk;
    }
    if (o.manual) {
        std::fputs(manual_text(), stdout);
        return kExitOk;
    }
    if (o.version) {
        std::printf("flacdec %s (library %s, %s)\n", FLACDEC_VERSION_STRING, FLACDec_GetVersion(),
                    sf_version_string());
        return kExitOk;
    }
    if (!o.output.empty() && o.output != "-") {
        Container c;
        if (!output_container(o.output, o.raw, c)) {
            error_line("cannot tell the output format from '" + o.output +
                       "': use .wav, .w64, .rf64, .aiff, .caf, .raw or --raw");
            return kExitUsage;
        }
    }
    // Outputs that would clash are found before any input is read.
    if (const std::string clash = output_clash(o); !clash.empty()) {
        error_line(clash);
        return kExitUsage;
    }
    std::signal(SIGPIPE, SIG_IGN);
    gMainThread = pthread_self();
    // Without SA_RESTART: a read from a pipe that waits for data returns, so
    // that the partial output is removed at once.
    struct sigaction sa {};
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    // Several files go side by side, a thread's share each, unless one of
    // them is standard input (whose audio may be standard output).
    const unsigned threads = o.jobs != 0 ? o.jobs : usable_cpus();
    const unsigned atOnce = static_cast<unsigned>(std::min<size_t>(threads, o.inputs.size()));
    if (atOnce > 1 && std::find(o.inputs.begin(), o.inputs.end(), "-") == o.inputs.end()) {
        Options each = o;
        each.jobs = std::max(1u, threads / atOnce);
        return process_files(
            o.inputs, atOnce, [&](const std::string &input) { return process(each, input); }, &gInterrupted);
    }
    int status = kExitOk;
    for (const std::string &input : o.inputs) {
        status = std::max(status, process(o, input));
        if (gInterrupted) return kExitInterrupted;
    }
    return status;
}
