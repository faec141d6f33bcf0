// SPDX-License-Identifier: BSD-3-Clause
#include "input_window.h"

#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>

namespace flacdec_cli {

namespace {

// Mapped pages behind the position are let go of in steps of this size.
constexpr uint64_t kReleaseStep = uint64_t{2} << 20;

// The one mapping of the process that a SIGBUS is taken for (a second
// window reads instead), and whether one came. Atomics: the handler runs on
// whichever thread read the page, the decode loop's or a worker's.
std::atomic<uint8_t *> gMapped{nullptr};
std::atomic<size_t> gMappedSize{0};
std::atomic<bool> gLost{false};
struct sigaction gBefore;  // SIGBUS's disposition before ours

void on_sigbus(int sig, siginfo_t *info, void *context) {
    uint8_t *const start = gMapped.load();
    const size_t size = gMappedSize.load();
    uint8_t *const at = static_cast<uint8_t *>(info->si_addr);
    if (start && at >= start && at < start + size) {
        // Zeros from the page that failed to the mapping's end: the read
        // that faulted goes on, and no later one faults again.
        const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
        uint8_t *const from = start + static_cast<size_t>(at - start) / page * page;
        if (::mmap(from, static_cast<size_t>(start + size - from), PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED,
                   -1, 0) != MAP_FAILED) {
            gLost.store(true);
            return;
        }
    }
    // Not a page of the input: as before this handler (the read faults again).
    if ((gBefore.sa_flags & SA_SIGINFO) && gBefore.sa_sigaction) {
        gBefore.sa_sigaction(sig, info, context);
        return;
    }
    ::sigaction(SIGBUS, &gBefore, nullptr);
}

void install_sigbus_handler() {
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction sa {};
        sa.sa_sigaction = on_sigbus;
        sa.sa_flags = SA_SIGINFO;
        sigemptyset(&sa.sa_mask);
        ::sigaction(SIGBUS, &sa, &gBefore);
    });
}

}  // namespace

InputWindow::~InputWindow() {
    if (!map_) return;
    gMappedSize.store(0);
    gMapped.store(nullptr);
    ::munmap(map_, static_cast<size_t>(mapSize_));
}

bool InputWindow::lost() const { return map_ && gLost.load(); }

uint64_t InputWindow::sizeNow() const {
    struct stat st {};
    return ::fstat(fd_, &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

bool InputWindow::map(uint64_t size) {
    if (map_ || size == 0 || size > SIZE_MAX / 2 || gMapped.load()) return false;
    install_sigbus_handler();
    void *p = ::mmap(nullptr, static_cast<size_t>(size), PROT_READ, MAP_PRIVATE, fd_, 0);
    if (p == MAP_FAILED) return false;
    uint8_t *none = nullptr;
    if (!gMapped.compare_exchange_strong(none, static_cast<uint8_t *>(p))) {
        ::munmap(p, static_cast<size_t>(size));
        return false;
    }
    gLost.store(false);
    gMappedSize.store(static_cast<size_t>(size));
    ::madvise(p, static_cast<size_t>(size), MADV_SEQUENTIAL);
    map_ = static_cast<uint8_t *>(p);
    mapSize_ = size;
    buffer_.clear();
    buffer_.shrink_to_fit();
    start_ = end_ = 0;
    return true;
}

void InputWindow::release_behind() {
    // Keep a step behind the position: a caller may still look a little back.
    if (offset_ < released_ + 2 * kReleaseStep) return;
    const uint64_t page = static_cast<uint64_t>(::sysconf(_SC_PAGESIZE));
    const uint64_t to = (offset_ - kReleaseStep) / page * page;
    if (to > released_) {
        ::madvise(map_ + released_, static_cast<size_t>(to - released_), MADV_DONTNEED);
        released_ = to;
    }
}

bool InputWindow::fill(size_t want) {
    if (map_ || size() >= want || ended_) return true;
    // Room for the window and as much again: the bytes move to the buffer's
    // start only when the window cannot grow to `want` where it is, once per
    // `want` bytes consumed.
    if (buffer_.size() < 2 * want) buffer_.resize(2 * want);
    if (buffer_.size() - start_ < want) {
        std::memmove(buffer_.data(), buffer_.data() + start_, size());
        end_ -= start_;
        start_ = 0;
    }
    while (end_ - start_ < want) {
        const ssize_t n = ::read(fd_, buffer_.data() + end_, buffer_.size() - end_);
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
    offset_ += n;
    if (map_) {
        release_behind();
        return;
    }
    start_ += n;
    if (start_ == end_) start_ = end_ = 0;
}

bool InputWindow::reposition(uint64_t offset) {
    if (map_) {
        offset_ = std::min(offset, mapSize_);
        return true;
    }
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
    if (map_ || buffer_.size() <= capacity || size() > capacity) return;
    std::vector<uint8_t> smaller(capacity);
    std::memcpy(smaller.data(), data(), size());
    end_ = size();
    start_ = 0;
    buffer_.swap(smaller);
}

}  // namespace flacdec_cli
