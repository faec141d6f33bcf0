// SPDX-License-Identifier: BSD-3-Clause
// A window over an input (a file or a pipe): the decoder sees the bytes from
// the current position on, the host advances by what a call consumed. A
// regular file is mapped: the window is the rest of the file, with no copy,
// and the pages behind the position are let go of as it moves on, so that
// the memory held stays flat. Other inputs are read into a buffer that holds
// at least what the window was last asked for; refills read ahead by as
// much again, so that the bytes are moved to the buffer's start only once
// per that many bytes consumed.
// A mapped file that another process cuts short while it is read would kill
// the process with SIGBUS at the first page past its new end: a handler
// installed once maps zeros over the rest of the mapping instead, and the
// window reports the file lost, so that the decode stops at the next check
// with the file's new length (nothing costs the reads themselves a thing).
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
    ~InputWindow();
    InputWindow(const InputWindow &) = delete;
    InputWindow &operator=(const InputWindow &) = delete;

    // Maps the regular file of `size` bytes behind fd (from its start);
    // false when it cannot be mapped (the window then reads it).
    bool map(uint64_t size);
    bool mapped() const { return map_ != nullptr; }
    // The whole mapped file (null unless mapped).
    const uint8_t *mapping() const { return map_; }
    // True once a read of the mapping failed (the file was cut short, or its
    // pages could not be read): from some page on, the window holds zeros,
    // not the file. sizeNow(): the file's length at this moment.
    bool lost() const;
    uint64_t sizeNow() const;

    // Reads until the window holds `want` bytes or the input ends. False on a
    // read error (errorText() says which).
    bool fill(size_t want);
    // Bytes already taken from a pipe (read to tell its kind) come first.
    void preload(const uint8_t *p, size_t n) {
        buffer_.assign(p, p + n);
        start_ = 0;
        end_ = n;
    }
    void advance(size_t n);  // n <= size()
    // Lets go of memory above `capacity` once a large window is done with.
    void shrink(size_t capacity);
    // Moves to `offset` of a seekable input, emptying the window. False on
    // failure (errorText() says why).
    bool reposition(uint64_t offset);
    int fd() const { return fd_; }

    const uint8_t *data() const { return map_ ? map_ + offset_ : buffer_.data() + start_; }
    size_t size() const { return map_ ? static_cast<size_t>(mapSize_ - offset_) : end_ - start_; }
    uint64_t offset() const { return offset_; }  // input offset of data()[0]
    bool atEnd() const { return map_ || ended_; }  // nothing more to read
    uint64_t bytesRead() const { return offset_ + size(); }
    const std::string &errorText() const { return error_; }

private:
    void release_behind();
    int fd_;
    const volatile int *interrupted_;
    std::vector<uint8_t> buffer_;
    size_t start_ = 0, end_ = 0;
    uint64_t offset_ = 0;
    bool ended_ = false;
    std::string error_;
    uint8_t *map_ = nullptr;
    uint64_t mapSize_ = 0;
    uint64_t released_ = 0;  // pages before this offset were let go of
};

}  // namespace flacdec_cli
