// SPDX-License-Identifier: BSD-3-Clause
#include "input_window.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace flacdec_cli {

bool InputWindow::fill(size_t want) {
    if (size() >= want || ended_) return true;
    if (start_ > 0) {  // keep the window at the buffer's start
        std::memmove(buffer_.data(), buffer_.data() + start_, size());
        end_ -= start_;
        start_ = 0;
    }
    if (buffer_.size() < want) buffer_.resize(want);
    while (end_ < want) {
        const ssize_t n = ::read(fd_, buffer_.data() + end_, want - end_);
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

void InputWindow::shrink(size_t capacity) {
    if (buffer_.size() <= capacity || size() > capacity) return;
    std::vector<uint8_t> smaller(capacity);
    std::memcpy(smaller.data(), data(), size());
    end_ = size();
    start_ = 0;
    buffer_.swap(smaller);
}

}  // namespace flacdec_cli
