// SPDX-License-Identifier: BSD-3-Clause
#include "input_window.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace flacdec_cli {

bool InputWindow::fill(size_t want) {
    if (size() >= want || ended_) return true;
    // Move the window to the buffer's start only when the room behind it is
    // short: moving it on every call costs a window's bytes per frame.
    if (start_ > 0 && buffer_.size() - start_ < want) {
        std::memmove(buffer_.data(), buffer_.data() + start_, size());
        end_ -= start_;
        start_ = 0;
    }
    if (buffer_.size() - start_ < want) buffer_.resize(start_ + want);
    // Read ahead by a whole buffer's room, so that refills are rare.
    const size_t target = std::max(start_ + want, buffer_.size());
    while (end_ - start_ < want) {
        const ssize_t n = ::read(fd_, buffer_.data() + end_, target - end_);
        if (n < 0) {
            if (errno == EINTR && !(interrupted_ && *interrupted_)) continue;
            error_ = std::strerror(errno);
            return false;
        }
        if (n == 0) {
            ended_ = true;
            break;
        }
        end_ += static_cast<size_t>(n);
    }
    return true;
}

void InputWindow::advance(size_t n) {
    start_ += n;
    offset_ += n;
    if (start_ == end_) start_ = end_ = 0;
}

bool InputWindow::reposition(uint64_t offset) {
    if (::lseek(fd_, static_cast<off_t>(offset), SEEK_SET) < 0) {
        error_ = std::strerror(errno);
        return false;
    }
    start_ = end_ = 0;
    offset_ = offset;
    ended_ = false;
    return true;
}

void InputWindow::shrink(size_t capacity) {
    if (buffer_.size() <= capacity || size() > capacity) return;
    std::vector<uint8_t> smaller(capacity);
    std::memcpy(smaller.data(), data(), size());
    end_ = size();
    start_ = 0;
    buffer_.swap(smaller);
}

}  // namespace flacdec_cli
