// SPDX-License-Identifier: BSD-3-Clause
#include "wrapper/platform_log.h"

#include <atomic>

#ifndef FLACDEC_HAVE_ANDROID_LOG
#define FLACDEC_HAVE_ANDROID_LOG 0
#endif

#if FLACDEC_HAVE_ANDROID_LOG
#include <android/log.h>
static_assert(ANDROID_LOG_ERROR == flacdec::kLogPriorityError, "the wrapper logs at Android's error priority");
#else
#include <cstdio>
#endif

namespace flacdec {

namespace {
std::atomic<LogObserver> g_observer{nullptr};
}  // namespace

void set_log_observer(LogObserver observer) { g_observer.store(observer, std::memory_order_release); }

bool log_uses_android_library() { return FLACDEC_HAVE_ANDROID_LOG != 0; }

void log_error(const char *tag, const char *text) {
    if (LogObserver observer = g_observer.load(std::memory_order_acquire)) observer(kLogPriorityError, tag, text);
#if FLACDEC_HAVE_ANDROID_LOG
    __android_log_print(ANDROID_LOG_ERROR, tag, "%s", text);
#else
    // Logcat's brief form, one write so that lines of several threads do not mix.
    std::fprintf(stderr, "E %s: %s\n", tag, text);
#endif
}

}  // namespace flacdec
