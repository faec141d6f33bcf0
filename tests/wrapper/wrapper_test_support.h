// SPDX-License-Identifier: BSD-3-Clause
// Helpers of the wrapper tests: an accounting allocator and a log observer
// installed through the wrapper's seams, and a guarded output buffer.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "flacdec.h"
#include "wrapper/platform_alloc.h"
#include "wrapper/platform_log.h"
#include "wrapper/wrapper_seams.h"

namespace flacdec_test {

// Serves the wrapper's allocations from malloc, fails the one with the
// chosen number (1 = the first), and records every allocation and release.
class AccountingAllocator {
public:
    explicit AccountingAllocator(int failAt = 0) {
        std::lock_guard<std::mutex> lock(mutex());
        state() = State{};
        state().failAt = failAt;
        static const flacdec::Allocator a{&alloc, &release};
        flacdec::set_allocator(&a);
    }
    ~AccountingAllocator() {
        flacdec::set_allocator(nullptr);
        std::lock_guard<std::mutex> lock(mutex());
        for (auto &kv : state().live) std::free(kv.first);
        state().live.clear();
    }
    AccountingAllocator(const AccountingAllocator &) = delete;
    AccountingAllocator &operator=(const AccountingAllocator &) = delete;

    std::vector<size_t> requests() const { return locked().requests; }  // sizes asked for, in order
    size_t live() const { return locked().live.size(); }
    size_t releases() const { return locked().releases; }
    // Releases of pointers this allocator did not hand out or had taken back already.
    size_t bad_releases() const { return locked().badReleases; }

private:
    struct State {
        int failAt = 0;
        std::vector<size_t> requests;
        std::map<void *, size_t> live;
        size_t releases = 0, badReleases = 0;
    };
    static std::mutex &mutex() {
        static std::mutex m;
        return m;
    }
    static State &state() {
        static State s;
        return s;
    }
    static State locked() {
        std::lock_guard<std::mutex> lock(mutex());
        return state();
    }
    static void *alloc(size_t n) {
        std::lock_guard<std::mutex> lock(mutex());
        State &s = state();
        s.requests.push_back(n);
        if (static_cast<int>(s.requests.size()) == s.failAt) return nullptr;
        void *p = std::malloc(n ? n : 1);
        if (p) s.live[p] = n;
        return p;
    }
    static void release(void *p) {
        std::lock_guard<std::mutex> lock(mutex());
        State &s = state();
        ++s.releases;
        auto it = s.live.find(p);
        if (it == s.live.end()) {
            ++s.badReleases;
            return;
        }
        s.live.erase(it);
        std::free(p);
    }
};

struct LogLine {
    int priority;
    std::string tag, text;
};

// Collects the lines the platform layer writes while it is alive.
class LogRecorder {
public:
    LogRecorder() {
        std::lock_guard<std::mutex> lock(mutex());
        lines().clear();
        flacdec::set_log_observer(&observe);
    }
    ~LogRecorder() { flacdec::set_log_observer(nullptr); }
    std::vector<LogLine> taken() const {
        std::lock_guard<std::mutex> lock(mutex());
        return lines();
    }

private:
    static std::mutex &mutex() {
        static std::mutex m;
        return m;
    }
    static std::vector<LogLine> &lines() {
        static std::vector<LogLine> l;
        return l;
    }
    static void observe(int priority, const char *tag, const char *text) {
        std::lock_guard<std::mutex> lock(mutex());
        lines().push_back({priority, tag, text});
    }
};

// Replaces the decoder lifecycle calls the wrapper makes while alive.
class LifecycleOverride {
public:
    explicit LifecycleOverride(const flacdec::DecoderLifecycle &l) : l_(l) { flacdec::set_decoder_lifecycle(&l_); }
    ~LifecycleOverride() { flacdec::set_decoder_lifecycle(nullptr); }

private:
    flacdec::DecoderLifecycle l_;
};

// An output buffer of `room` bytes followed by a guard region, both filled
// with a known byte, with checks that the guard and the bytes after a frame
// are still untouched.
class GuardedBuffer {
public:
    static constexpr size_t kGuard = 4096;
    static constexpr uint8_t kFill = 0xC5;

    explicit GuardedBuffer(uint32_t room) : room_(room), bytes_(room + kGuard, kFill) {}
    uint8_t *data() { return bytes_.data(); }
    uint32_t room() const { return room_; }

    // Restores the fill over what the last call wrote, so that the next
    // call's writes can be told from the previous frame's.
    void refill() {
        std::fill(bytes_.begin(), bytes_.begin() + static_cast<std::ptrdiff_t>(dirty_), kFill);
        dirty_ = 0;
    }
    // True when nothing at or after `end` (up to `window` bytes of the room,
    // and the whole guard) differs from the fill. Marks [0, end) dirty.
    bool untouched_after(size_t end, size_t window = 65536) {
        dirty_ = std::max(dirty_, end);
        const size_t stop = std::min<size_t>(room_, end + window);
        for (size_t i = end; i < stop; ++i)
            if (bytes_[i] != kFill) return false;
        for (size_t i = room_; i < bytes_.size(); ++i)
            if (bytes_[i] != kFill) return false;
        return true;
    }

private:
    uint32_t room_;
    std::vector<uint8_t> bytes_;
    size_t dirty_ = 0;
};

}  // namespace flacdec_test
