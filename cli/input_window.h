// SPDX-License-Identifier: BSD-3-Clause
// A window over an input read in pieces (a file or a pipe): the decoder sees
// the bytes from the current position on, the host advances by what a call
// consumed. The window holds at most the most it was ever asked for: reads
// go ahead to fill the buffer, which keeps that size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace flacdec_cli {

class InputWindow {
public:
    // `interrupted`: a flag a signal handler sets; a read it interrupts fails.
    explicit InputWindow(int fd, const volatile int *interrupted = nullptr) : fd_(fd), interrupted_(interrupted) {}

    // Reads until the window holds `want` bytes or the input ends. False on a
    // read error (errorText() says which).
    bool fill(size_t want);
    void advance(size_t n);  // n <= size()
    // Lets go of memory above `capacity` once a large first window is done with.
    void shrink(size_t capacity);
    // Moves to `offset` of a seekable input, emptying the window. False on
    // failure (errorText() says why).
    bool reposition(uint64_t offset);
    int fd() const { return fd_; }

    const uint8_t *data() const { return buffer_.data() + start_; }
    size_t size() const { return end_ - start_; }
    uint64_t offset() const { return offset_; }  // input offset of data()[0]
    bool atEnd() const { return ended_; }        // nothing more to read
    uint64_t bytesRead() const { return offset_ + size(); }
    const std::string &errorText() const { return error_; }

private:
    int fd_;
    const volatile int *interrupted_;
    std::vector<uint8_t> buffer_;
    size_t start_ = 0, end_ = 0;
    uint64_t offset_ = 0;
    bool ended_ = false;
    std::string error_;
};

}  // namespace flacdec_cli
