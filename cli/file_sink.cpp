// SPDX-License-Identifier: BSD-3-Clause
#include "file_sink.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace flacdec_cli {

// Sends decoded audio to standard output, straight to the target path or, when replacing, to a
// temporary file beside the target. begin() picks the descriptor and opens the writer on it,
// finish() closes both, and commit() then renames the temporary file over the target, which keeps
// its old content until that point. discard() gives the output up, using created_ and writing_ to
// know which file to remove.
bool FileSink::begin(const StreamHeader &h) {
    if (path_ == "-") {
        fd_ = STDOUT_FILENO;
    } else if (replace_ && !direct_) {
        if (!openBeside()) return false;
    } else {
        // O_EXCL checks and creates in one step, so an existing file yields EEXIST and stays
        // untouched.
        fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | (direct_ ? 0 : O_EXCL), 0666);
        if (fd_ < 0) {
            error_ = errno == EEXIST ? "'" + path_ + "' exists; use -f to overwrite it"
                                     : "cannot create '" + path_ + "': " + std::strerror(errno);
            return false;
        }
        // Only a regular file is removed on failure (never a device or a FIFO).
        struct stat st {};
        created_ = fstat(fd_, &st) == 0 && S_ISREG(st.st_mode);
        writing_ = path_;
    }
    const AudioFormat f{h.sampleRate, h.channels, h.bitsPerSample, h.totalSamples};
    writer_ = AudioWriter::open(fd_, container_, f, error_);
    if (!writer_) {
        error_ = "cannot write '" + path_ + "': " + error_;
        return false;
    }
    return true;
}

bool FileSink::finish() {
    if (!writer_) return error_.empty();
    std::string e;
    const bool ok = writer_->close(e);
    writer_.reset();
    if (!ok) error_ = "cannot write '" + path_ + "': " + e;
    if (fd_ >= 0 && fd_ != STDOUT_FILENO) {
        // Closes even after a writer failure, but then keeps the writer's error, which came first.
        if (::close(fd_) != 0 && ok) {
            error_ = "cannot write '" + path_ + "': " + std::strerror(errno);
            fd_ = -1;
            return false;
        }
        fd_ = -1;
    }
    return ok;
}

bool FileSink::commit() {
    // Empty for standard output, equal to path_ when opened directly: neither needs a rename.
    if (writing_.empty() || writing_ == path_) return true;
    if (::rename(writing_.c_str(), path_.c_str()) != 0) {
        error_ = "cannot replace '" + path_ + "': " + std::strerror(errno);
        return false;
    }
    // created_ stays set, so a discard() after this would unlink the finished output.
    writing_ = path_;
    return true;
}

void FileSink::discard() {
    writer_.reset();
    closeFd();
    if (created_) ::unlink(writing_.c_str());
    created_ = false;
}

bool FileSink::openBeside() {
    const size_t slash = path_.find_last_of('/');
    // For "out/a.wav" and process id 41 the first name tried is "out/.a.wav.flacdec-41-0". Sharing
    // the target's directory lets rename() replace it in one step.
    const std::string dir = slash == std::string::npos ? "" : path_.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? path_ : path_.substr(slash + 1);
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
        const std::string name = dir + "." + base + ".flacdec-" + std::to_string(getpid()) + "-" +
                                 std::to_string(attempt);
        fd_ = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd_ >= 0) {
            writing_ = name;
            created_ = true;
            // The replacement keeps the old file's permissions.
            struct stat old {};
            if (::stat(path_.c_str(), &old) == 0 && S_ISREG(old.st_mode)) fchmod(fd_, old.st_mode & 07777);
            return true;
        }
        // Only a name already taken is worth another attempt.
        if (errno != EEXIST) break;
    }
    error_ = "cannot create a file beside '" + path_ + "': " + std::strerror(errno);
    return false;
}

void FileSink::closeFd() {
    if (fd_ >= 0 && fd_ != STDOUT_FILENO) ::close(fd_);
    fd_ = -1;
}

}  // namespace flacdec_cli
