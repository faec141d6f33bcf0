// SPDX-License-Identifier: BSD-3-Clause
// flacdec started in the background with chosen standard input and output,
// for the tests that signal it while it runs or hand it a particular file
// as standard output.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace flacdec_test {

struct Spawned {
    pid_t pid = -1;
    std::string errorsPath;  // its standard error goes here
};

// `stdinFd`, `stdoutFd`: descriptors the child gets as 0 and 1 (-1: /dev/null).
Spawned spawn_flacdec(const std::vector<std::string> &args, int stdinFd = -1, int stdoutFd = -1);

// The exit code, or -1 when it had not ended after `seconds` (it is then killed),
// or 128 + the signal that ended it.
int wait_exit(const Spawned &s, double seconds);

// Seconds a run of flacdec took, with its exit code.
double timed_run(const std::vector<std::string> &args, int *exitCode);

}  // namespace flacdec_test
