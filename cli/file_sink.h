// SPDX-License-Identifier: BSD-3-Clause
// The output file of one input, written through AudioWriter.
#pragma once

#include <memory>
#include <string>

#include "audio_writer.h"
#include "sample_sink.h"

namespace flacdec_cli {

// Opens the output when the stream is known to decode, so that a bad input
// never touches it. A file that replaces another (-f) is written beside it
// and renamed over it only once everything went well: the old file survives
// every failure and interrupt.
class FileSink final : public SampleSink {
public:
    FileSink(std::string path, Container c, bool replace, bool direct)
        : path_(std::move(path)), container_(c), replace_(replace), direct_(direct) {}
    ~FileSink() override { closeFd(); }

    bool begin(const StreamHeader &h) override;
    bool samples(const uint8_t *s, size_t frames) override { return check(writer_->write(s, frames)); }
    bool silence(uint64_t frames) override { return check(writer_->writeSilence(frames)); }

    // Completes the file; a replacement then takes the old file's place.
    bool finish();
    // The output is kept: a replacement is renamed over the old file.
    bool commit();
    void discard();
    const std::string &error() const { return error_; }

private:
    // A new file in the target's folder, under a name no other file has.
    bool openBeside();
    bool check(bool ok) {
        if (!ok) error_ = "cannot write '" + path_ + "': " + writer_->errorText();
        return ok;
    }
    void closeFd();
    std::string path_;
    Container container_;
    bool replace_;       // -f: an existing file may be replaced
    bool direct_;        // a device or a FIFO: written in place
    std::string writing_;  // the file being written (path_ itself, or the one beside it)
    int fd_ = -1;
    bool created_ = false;
    std::unique_ptr<AudioWriter> writer_;
    std::string error_;
};

}  // namespace flacdec_cli
