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

DecodeControl control_of(const Options &o, const struct stat &st) {
    DecodeControl control;
    control.headerOnly = o.info && !o.test;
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

int refuse_input(const Options &o, const std::string &name, int code, const std::string &message) {
    if (o.json)
        std::printf("{\"file\":%s,\"error\":%s,\"exit_code\":%d}\n", json_string(name).c_str(),
                    json_string(message).c_str(), code);
    error_line(message);
    return code;
}

// A chained Ogg stream whose links differ in format has no one timeline:
// -t and --info take it link by link, each link with its own STREAMINFO and
// signature, one verdict or description per link.
int print_links(const Options &o, const std::string &name, const std::string &shown, const OggOutcome &chain) {
    const bool headerOnly = o.info && !o.test;
    const std::string links = std::to_string(chain.linkCount);
    int status = kExitOk;
    for (size_t k = 0; k < chain.links.size(); ++k) {
        const DecodeReport &report = chain.links[k];
        const uint64_t at = k < chain.formats.size() ? chain.formats[k].at : 0;
        const std::string label = shown + " (link " + std::to_string(k + 1) + " of " + links +
                                  ", Ogg page at byte " + std::to_string(at) + ")";
        const Verdict v = verdict_of(report, !headerOnly);
        const bool decoded = report.headerRead && report.status != DecodeStatus::NotFlac &&
                             report.status != DecodeStatus::ReadError;
        if (o.json) {
            std::string object = info_json(name, &report, o.test || v.exitCode != kExitOk ? &v : nullptr);
            const std::string file = "{\"file\":" + json_string(name) + ",";
            if (object.compare(0, file.size(), file) == 0)
                object.insert(file.size(), "\"link\":" + std::to_string(k + 1) + ",\"links\":" + links +
                                               ",\"link_offset\":" + std::to_string(at) + ",");
            std::printf("%s\n", object.c_str());
            if (v.exitCode != kExitOk && !(o.test && decoded && v.exitCode <= kExitTruncated))
                error_line(label + ": " + v.text);
        } else {
            if (o.info && report.headerRead) std::printf("%s", info_text(label, report).c_str());
            if (o.test && decoded) {
                if (!o.quiet || v.exitCode != kExitOk) std::printf("%s: %s\n", label.c_str(), printable(v.text).c_str());
            } else if (v.exitCode != kExitOk) {
                error_line(label + ": " + v.text);
            }
        }
        status = std::max(status, v.exitCode);
    }
    std::fflush(stdout);
    return status;
}

// Decodes, tests or describes one input; returns its exit status.
int process(const Options &o, const std::string &input) {
    const std::string name = display_name(input);   // as it is, for JSON
    const std::string shown = printable(name);        // for the terminal
    const bool writes = !o.test && !o.info;
    auto refuse = [&](int code, const std::string &message) { return refuse_input(o, name, code, message); };

    int fd = STDIN_FILENO;
    struct stat st {};
    if (input != "-") {
        fd = ::open(input.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return refuse(kExitUnreadable, "cannot open '" + input + "': " + std::strerror(errno));
    }
    struct Closer {
        int fd;
        ~Closer() {
            if (fd != STDIN_FILENO) ::close(fd);
        }
    } closer{fd};
    if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) return refuse(kExitUnreadable, "'" + shown + "' is a directory");

    std::unique_ptr<FileSink> sink;
    std::string output;
    if (writes) {
        Container c = Container::Wav;
        output = output_for(o, input);
        if (o.output.empty()) container_for(".wav", o.raw, c);
        else output_container(output, o.raw, c);  // checked when the options were read
        bool special = false;  // an existing device or FIFO
        if (output == "-") {
            if (isatty(STDOUT_FILENO))
                return refuse(kExitOutputError, "will not write audio to a terminal; use -o FILE or redirect");
            // "1<>in.flac" or ">>in.flac": the audio would overwrite or extend its own input.
            struct stat os {};
            if (fstat(STDOUT_FILENO, &os) == 0 && S_ISREG(os.st_mode) && os.st_dev == st.st_dev &&
                os.st_ino == st.st_ino)
                return refuse(kExitOutputError, "standard output is the input itself");
        } else {
            struct stat os {};
            if (::stat(output.c_str(), &os) == 0) {
                special = !S_ISREG(os.st_mode);
                if (os.st_dev == st.st_dev && os.st_ino == st.st_ino)
                    return refuse(kExitOutputError, "'" + output + "' is the input itself");
                // A device or a FIFO holds nothing to lose.
                if (!o.force && S_ISREG(os.st_mode))
                    return refuse(kExitOutputError, "'" + output + "' exists; use -f to overwrite it");
                if (S_ISDIR(os.st_mode)) return refuse(kExitOutputError, "'" + output + "' is a directory");
            }
        }
        sink = std::make_unique<FileSink>(output, c, o.force, special);
    }

    // Ogg FLAC: read packet by packet as it comes, from a file or a pipe. A
    // pipe's first bytes tell its kind; a native stream's are handed to the
    // window.
    uint8_t head[4];
    size_t headBytes = 0;
    bool isOgg = false;
    if (S_ISREG(st.st_mode)) {
        isOgg = is_ogg_input(fd);
    } else {
        std::string e;
        const ssize_t n = read_head(fd, head, sizeof head, &gInterrupted, e);
        if (gInterrupted) return refuse(kExitInterrupted, shown + ": interrupted");
        if (n < 0) return refuse(kExitUnreadable, "cannot read '" + shown + "': " + e);
        headBytes = static_cast<size_t>(n);
        isOgg = is_ogg_head(head, headBytes);
    }
    const std::string oneOutput =
        ": one output cannot hold links of different formats; decode one link at a time with --link=N (-t and "
        "--info take them link by link)";
    const bool ranged = o.skip.given || o.until.given;
    auto noLink = [&](size_t count) {
        return refuse(kExitUsage, shown + ": no link " + std::to_string(o.link) + ": the stream has " +
                                      std::to_string(count) + (count == 1 ? " link" : " links"));
    };
    auto mixedRange = [&](const std::string &why) {
        return refuse(kExitUsage,
                      shown + ": --skip and --until need one timeline (or one link, --link=N), but " + why);
    };
    auto unusable = [&](const DecodeReport &r) {
        if (sink) sink->discard();
        if (r.status == DecodeStatus::Interrupted) return refuse(kExitInterrupted, shown + ": interrupted");
        if (r.status == DecodeStatus::ReadError) return refuse(kExitUnreadable, "cannot read '" + shown + "': " + r.message);
        return refuse(kExitNotFlac, shown + ": " + r.message);
    };
    DecodeReport report;
    unsigned md5Mismatches = 0;
    if (isOgg) {
        uint64_t knownTotal = 0;
        if (S_ISREG(st.st_mode)) {
            // A file's headers first: the links, their formats and the
            // timeline's length, which the output's header and a range need.
            Options walk = o;
            walk.info = true;
            walk.test = false;
            walk.skip = walk.until = SamplePosition{};
            OggRequest request;
            request.fd = fd;
            request.link = o.link;
            request.control = control_of(walk, st);
            Quiet quiet;
            const OggOutcome headers = read_ogg(request, nullptr, quiet);
            if (headers.report.status != DecodeStatus::Ok || gInterrupted) return unusable(headers.report);
            if (o.link > headers.linkCount) return noLink(headers.linkCount);
            if (headers.mixed && o.link == 0) {
                if (writes) return refuse(kExitNotFlac, shown + ": " + headers.mixedError + oneOutput);
                if (ranged) return mixedRange(headers.mixedError);
            }
            knownTotal = headers.report.header.totalSamples;
            if (::lseek(fd, 0, SEEK_SET) != 0)
                return refuse(kExitUnreadable, "cannot read '" + shown + "': " + std::strerror(errno));
        }
        OggOutcome ogg = run_ogg(o, fd, st, shown, sink.get(), head, headBytes, writes, knownTotal);
        if (ogg.mixed && o.link == 0 && !gInterrupted) {
            if (sink) sink->discard();
            if (writes) return refuse(kExitNotFlac, shown + ": " + ogg.mixedError + oneOutput);
            if (ranged) return mixedRange(ogg.mixedError);
            return print_links(o, name, shown, ogg);
        }
        if (o.link > ogg.linkCount) {
            if (sink) sink->discard();
            return noLink(ogg.linkCount);
        }
        if (!ogg.report.headerRead || ogg.report.status == DecodeStatus::NotFlac ||
            ogg.report.status == DecodeStatus::ReadError)
            return unusable(ogg.report);
        report = std::move(ogg.report);
        md5Mismatches = ogg.md5Mismatches;
    } else if (o.link > 1) {
        return refuse(kExitUsage, shown + ": no link " + std::to_string(o.link) + ": not a chained Ogg stream");
    } else {
        report = run_decode(o, fd, st, shown, sink.get(), head, headBytes, writes);
    }
    const bool headerOnly = o.info && !o.test;

    bool outputOk = true;
    if (sink && report.status != DecodeStatus::OutputError) outputOk = sink->finish();
    if (sink && (report.status == DecodeStatus::OutputError || !outputOk)) {
        report.status = DecodeStatus::OutputError;
        report.message = sink->error();
    }
    // --info alone decodes no audio, a range only part of it: no signature to compare.
    // A signal after the last sample still stops the run: its output goes like any interrupted one's.
    if (gInterrupted && report.status != DecodeStatus::Interrupted) {
        report.status = DecodeStatus::Interrupted;
        report.message = "interrupted";
    }
    Verdict v = verdict_of(report, !headerOnly && !report.ranged);
    // The links of a chained Ogg stream carry their own signatures.
    if (md5Mismatches && v.exitCode == kExitOk && !headerOnly && !report.ranged)
        v = {kExitMd5Mismatch, "md5_mismatch", "MD5 mismatch"};

    if (sink) {
        // Concealed damage keeps the output (the stream's length, silence where frames were lost); a
        // signature that does not match removes it, as flac does, and so do the failures.
        const bool failed = v.exitCode == kExitMd5Mismatch || v.exitCode == kExitTruncated ||
                            v.exitCode == kExitUnreadable || v.exitCode == kExitOutputError ||
                            v.exitCode == kExitInterrupted || v.exitCode == kExitNotFlac || v.exitCode == kExitUsage;
        if (failed && !o.keepPartial) {
            sink->discard();
        } else if (!sink->commit()) {
            sink->discard();
            report.status = DecodeStatus::OutputError;
            report.message = sink->error();
            v = verdict_of(report, false);
        }
    }

    if (o.json) {
        std::printf("%s\n", info_json(name, &report, o.test || v.exitCode != kExitOk ? &v : nullptr).c_str());
        const bool verdictOnly = o.test && report.headerRead && v.exitCode <= kExitTruncated;
        if (v.exitCode != kExitOk && !verdictOnly)
            error_line(report.status == DecodeStatus::OutputError ? report.message : shown + ": " + v.text);
    } else {
        if (o.info && report.headerRead) std::printf("%s", info_text(shown, report).c_str());
        const bool decoded = report.headerRead && report.status != DecodeStatus::NotFlac &&
                             report.status != DecodeStatus::ReadError && report.status != DecodeStatus::OutputError;
        std::string text = v.text;
        if (report.status == DecodeStatus::Truncated && report.header.totalSamples > report.samplesOut)
            text += " (" + counted(report.header.totalSamples - report.samplesOut, "sample", "samples") + " lost)";
        if (report.status == DecodeStatus::Damaged && report.damagedFrames > 0)
            text += "; " + counted(report.silenceSamples, "sample", "samples") + " replaced by silence";
        if (o.test && decoded) {
            if (!o.quiet || v.exitCode != kExitOk) std::printf("%s: %s\n", shown.c_str(), printable(v.text).c_str());
        } else if (report.status == DecodeStatus::OutputError) {
            error_line(report.message);
        } else if (!decoded && v.exitCode != kExitOk) {
            error_line(shown + ": " + v.text);
        } else if (!o.info && v.exitCode != kExitOk) {
            std::fprintf(stderr, "%s: %s%s\n", shown.c_str(),
                         report.status == DecodeStatus::Truncated ? "warning: " : "", printable(text).c_str());
        } else if (writes && !o.quiet) {
            std::fprintf(stderr, "%s: ok, %s to %s\n", shown.c_str(),
                         counted(report.samplesOut, "sample", "samples").c_str(),
                         output == "-" ? "standard output" : printable(output).c_str());
        }
    }
    // As flac does: an ok without a signature is an ok of the frames' CRCs alone.
    if (!o.json && !headerOnly && !report.ranged && v.exitCode == kExitOk && report.headerRead &&
        !report.header.hasMd5)
        std::fprintf(stderr, "%s: warning: STREAMINFO holds no MD5 signature (all zero): the decoded audio could not "
                             "be checked against it\n",
                     shown.c_str());
    if (report.trailing && !o.quiet)
        std::fprintf(stderr, "%s: warning: %s%s of trailing data after the stream's last sample, not decoded\n",
                     shown.c_str(), report.trailingUnread ? "at least " : "",
                     counted(report.trailingBytes, "byte", "bytes").c_str());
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
