// SPDX-License-Identifier: BSD-3-Clause
// The wrapper's one route to the platform log: Android's log library where
// the build found it, otherwise a logcat-style line on standard error.
#pragma once

namespace flacdec {

// Android's error priority; the only one the wrapper writes at.
inline constexpr int kLogPriorityError = 6;

// Writes `text` under `tag` at error priority.
void log_error(const char *tag, const char *text);

// True when lines go to the Android log library rather than the stand-in.
bool log_uses_android_library();

// Test hook: when set, every line is also handed to the observer (with its
// priority) before it is written. Null removes it.
using LogObserver = void (*)(int priority, const char *tag, const char *text);
void set_log_observer(LogObserver observer);

}  // namespace flacdec
