// SPDX-License-Identifier: BSD-3-Clause
// flacdec: decodes FLAC files to WAV and other formats, tests them, or
// prints what they hold.
#include <fcntl.h>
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
#include "decode_loop.h"
#include "exit_codes.h"
#include "file_pool.h"
#include "flacdec.h"
#include "input_window.h"
#include "ogg_input.h"
#include "options.h"
#include "parallel_decode.h"
#include "progress.h"
#include "report.h"

using namespace flacdec_cli;

namespace {

volatile sig_atomic_t gInterrupted = 0;

void on_signal(int) { gInterrupted = 1; }

void error_line(const std::string &text) { std::fprintf(stderr, "flacdec: %s\n", text.c_str()); }

std::string display_name(const std::string &input) { return input == "-" ? "(standard input)" : input; }

// IN.flac -> IN.wav; a name without .flac gets the extension added.
std::string derived_output(const std::string &input, Container c) {
    std::string base = input;
    const size_t slash = base.find_last_of('/');
    const size_t dot = base.find_last_of('.');
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash) && dot > 0 &&
        strcasecmp(base.c_str() + dot, ".flac") == 0)
        base.resize(dot);
    return base + container_extension(c);
}

class Reporter final : public DecodeObserver {
public:
    Reporter(const Options &o, std::string name, bool showProgress, uint64_t inputBytes)
        : o_(o), name_(std::move(name)), showProgress_(showProgress), inputBytes_(inputBytes) {}
    // The progress line needs the stream's length: it starts once the header is read.
    void start(const StreamHeader &h) {
        bar_ = std::make_unique<Progress>(showProgress_, name_, h.sampleRate, h.totalSamples, inputBytes_);
    }
    void damagedFrame(uint64_t offset, const std::string &reason) override {
        if (!o_.verbose) return;
        finish();
        std::fprintf(stderr, "%s: damaged frame at byte %llu: %s\n", name_.c_str(),
                     static_cast<unsigned long long>(offset), reason.c_str());
    }
    void concealed(uint64_t first, uint64_t samples) override {
        if (!o_.verbose) return;
        finish();
        std::fprintf(stderr, "%s: %llu samples of silence from sample %llu\n", name_.c_str(),
                     static_cast<unsigned long long>(samples), static_cast<unsigned long long>(first));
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
    std::unique_ptr<Progress> bar_;
};

// Starts the progress line, then hands on to the output (if any).
class HeaderTap final : public SampleSink {
public:
    HeaderTap(SampleSink *inner, Reporter &reporter) : inner_(inner), reporter_(reporter) {}
    bool begin(const StreamHeader &h) override {
        reporter_.start(h);
        return inner_ ? inner_->begin(h) : true;
    }
    bool samples(const uint8_t *s, size_t n) override { return inner_ ? inner_->samples(s, n) : true; }
    bool silence(uint64_t n) override { return inner_ ? inner_->silence(n) : true; }

private:
    SampleSink *inner_;
    Reporter &reporter_;
};

// Opens the output when the stream is known to decode, so that a bad input
// never touches it.
class FileSink final : public SampleSink {
public:
    FileSink(std::string path, Container c, bool force) : path_(std::move(path)), container_(c), force_(force) {}
    ~FileSink() override { closeFd(); }

    bool begin(const StreamHeader &h) override {
        if (path_ == "-") {
            fd_ = STDOUT_FILENO;
        } else {
            fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | (force_ ? O_TRUNC : O_EXCL), 0666);
            if (fd_ < 0) {
                error_ = errno == EEXIST ? "'" + path_ + "' exists; use -f to overwrite it"
                                         : "cannot create '" + path_ + "': " + std::strerror(errno);
                return false;
            }
            // Only a regular file is removed on failure (never a device or a FIFO).
            struct stat st {};
            created_ = fstat(fd_, &st) == 0 && S_ISREG(st.st_mode);
        }
        const AudioFormat f{h.sampleRate, h.channels, h.bitsPerSample, h.totalSamples};
        writer_ = AudioWriter::open(fd_, container_, f, error_);
        if (!writer_) {
            error_ = "cannot write '" + path_ + "': " + error_;
            return false;
        }
        return true;
    }
    bool samples(const uint8_t *s, size_t frames) override { return check(writer_->write(s, frames)); }
    bool silence(uint64_t frames) override { return check(writer_->writeSilence(frames)); }

    bool finish() {
        if (!writer_) return error_.empty();
        std::string e;
        const bool ok = writer_->close(e);
        writer_.reset();
        if (!ok) error_ = "cannot write '" + path_ + "': " + e;
        if (fd_ >= 0 && fd_ != STDOUT_FILENO) {
            if (::close(fd_) != 0 && ok) {
                error_ = "cannot write '" + path_ + "': " + std::strerror(errno);
                fd_ = -1;
                return false;
            }
            fd_ = -1;
        }
        return ok;
    }
    void discard() {
        writer_.reset();
        closeFd();
        if (created_) ::unlink(path_.c_str());
        created_ = false;
    }
    bool created() const { return created_; }
    const std::string &error() const { return error_; }

private:
    bool check(bool ok) {
        if (!ok) error_ = "cannot write '" + path_ + "': " + writer_->errorText();
        return ok;
    }
    void closeFd() {
        if (fd_ >= 0 && fd_ != STDOUT_FILENO) ::close(fd_);
        fd_ = -1;
    }
    std::string path_;
    Container container_;
    bool force_;
    int fd_ = -1;
    bool created_ = false;
    std::unique_ptr<AudioWriter> writer_;
    std::string error_;
};

// Decodes, tests or describes one input; returns its exit status.
int process(const Options &o, const std::string &input) {
    const std::string name = display_name(input);
    const bool writes = !o.test && !o.info;
    auto refuse = [&](int code, const std::string &message) {
        if (o.json) std::printf("{\"file\":%s,\"error\":%s,\"exit_code\":%d}\n", json_string(name).c_str(),
                                json_string(message).c_str(), code);
        error_line(message);
        return code;
    };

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
    if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) return refuse(kExitUnreadable, "'" + name + "' is a directory");

    std::unique_ptr<FileSink> sink;
    std::string output;
    if (writes) {
        Container c = Container::Wav;
        output = !o.output.empty() ? o.output : input == "-" ? "-" : "";
        if (output.empty()) {
            container_for(".wav", o.raw, c);
            output = derived_output(input, c);
            if (!o.outputDir.empty()) {
                const size_t slash = output.find_last_of('/');
                output = o.outputDir + "/" + (slash == std::string::npos ? output : output.substr(slash + 1));
            }
        } else {
            container_for(output, o.raw, c);  // checked when the options were read
        }
        bool special = false;  // an existing device or FIFO
        if (output == "-") {
            if (isatty(STDOUT_FILENO))
                return refuse(kExitOutputError, "will not write audio to a terminal; use -o FILE or redirect");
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
        sink = std::make_unique<FileSink>(output, c, o.force || special);
    }

    // Ogg FLAC: the native stream its packets carry, read from here on as a
    // .flac file is.
    NativeStream ogg;
    struct NativeCloser {
        NativeStream &s;
        ~NativeCloser() {
            if (s.fd >= 0) ::close(s.fd);
        }
    } nativeCloser{ogg};
    if (is_ogg_input(fd)) {
        ogg = ogg_to_native(fd);
        if (ogg.fd < 0) {
            return refuse(kExitNotFlac, name + ": " + ogg.error);
        }
        fd = ogg.fd;
        if (fstat(fd, &st) != 0) return refuse(kExitUnreadable, "'" + name + "': " + std::strerror(errno));
    }

    InputWindow window(fd, &gInterrupted);
    const bool showProgress = !o.quiet && !o.json && (writes || o.test) && isatty(STDERR_FILENO);
    Reporter reporter(o, name, showProgress, S_ISREG(st.st_mode) ? static_cast<uint64_t>(st.st_size) : 0);
    HeaderTap tap(sink.get(), reporter);
    DecodeControl control;
    control.headerOnly = o.info && !o.test;
    control.interrupted = &gInterrupted;
    control.skip = o.skip;
    control.until = o.until;
    if (S_ISREG(st.st_mode)) control.inputSize = static_cast<uint64_t>(st.st_size);
    control.jobs = o.jobs != 0 ? o.jobs : default_jobs(S_ISREG(st.st_mode) ? control.inputSize : UINT64_MAX);
    DecodeReport report = decode_stream(window, &tap, reporter, control);
    reporter.finish();
    if (o.verbose && report.headerRead && !control.headerOnly) {
        if (control.jobs > 1)
            std::fprintf(stderr, "%s: %llu frames decoded ahead on %u threads\n", name.c_str(),
                         static_cast<unsigned long long>(report.callsAhead), control.jobs);
        else
            std::fprintf(stderr, "%s: decoded on 1 thread\n", name.c_str());
    }

    bool outputOk = true;
    if (sink && report.status != DecodeStatus::OutputError) outputOk = sink->finish();
    if (sink && (report.status == DecodeStatus::OutputError || !outputOk)) {
        report.status = DecodeStatus::OutputError;
        report.message = sink->error();
    }
    // --info alone decodes no audio, a range only part of it: no signature to compare.
    Verdict v = verdict_of(report, !control.headerOnly && !report.ranged);
    // The links of a chained Ogg stream carry their own signatures.
    if (ogg.md5Mismatches && v.exitCode == kExitOk && !control.headerOnly && !report.ranged)
        v = {kExitMd5Mismatch, "md5_mismatch", "MD5 mismatch"};

    if (sink) {
        const bool failed = v.exitCode == kExitTruncated || v.exitCode == kExitUnreadable ||
                            v.exitCode == kExitOutputError || v.exitCode == kExitInterrupted;
        if (failed && !o.keepPartial) sink->discard();
    }

    if (o.json) {
        std::printf("%s\n", info_json(name, &report, o.test || v.exitCode != kExitOk ? &v : nullptr).c_str());
        const bool verdictOnly = o.test && report.headerRead && v.exitCode <= kExitTruncated;
        if (v.exitCode != kExitOk && !verdictOnly)
            error_line(report.status == DecodeStatus::OutputError ? report.message : name + ": " + v.text);
    } else {
        if (o.info && report.headerRead) std::printf("%s", info_text(name, report).c_str());
        const bool decoded = report.headerRead && report.status != DecodeStatus::NotFlac &&
                             report.status != DecodeStatus::ReadError && report.status != DecodeStatus::OutputError;
        std::string text = v.text;
        if (report.status == DecodeStatus::Truncated && report.header.totalSamples > report.samplesOut)
            text += " (" + std::to_string(report.header.totalSamples - report.samplesOut) + " samples lost)";
        if (report.status == DecodeStatus::Damaged)
            text += "; " + std::to_string(report.silenceSamples) + " samples replaced by silence";
        if (o.test && decoded) {
            std::printf("%s: %s\n", name.c_str(), v.text.c_str());
        } else if (report.status == DecodeStatus::OutputError) {
            error_line(report.message);
        } else if (!decoded && v.exitCode != kExitOk) {
            error_line(name + ": " + v.text);
        } else if (!o.info && v.exitCode != kExitOk) {
            std::fprintf(stderr, "%s: %s%s\n", name.c_str(),
                         report.status == DecodeStatus::Truncated ? "warning: " : "", text.c_str());
        } else if (writes && !o.quiet) {
            std::fprintf(stderr, "%s: ok, %llu samples to %s\n", name.c_str(),
                         static_cast<unsigned long long>(report.samplesOut),
                         output == "-" ? "standard output" : output.c_str());
        }
    }
    if (report.trailing && !o.quiet)
        std::fprintf(stderr, "%s: warning: %s%llu bytes of trailing data after the stream's last sample, not decoded\n",
                     name.c_str(), report.trailingUnread ? "at least " : "",
                     static_cast<unsigned long long>(report.trailingBytes));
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
    if (o.version) {
        std::printf("flacdec %s (library %s, %s)\n", FLACDEC_VERSION_STRING, FLACDec_GetVersion(),
                    sf_version_string());
        return kExitOk;
    }
    if (!o.output.empty() && o.output != "-") {
        Container c;
        if (!container_for(o.output, o.raw, c)) {
            error_line("cannot tell the output format from '" + o.output +
                       "': use .wav, .w64, .rf64, .aiff, .caf, .raw or --raw");
            return kExitUsage;
        }
    }
    std::signal(SIGPIPE, SIG_IGN);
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
