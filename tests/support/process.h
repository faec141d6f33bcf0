// SPDX-License-Identifier: BSD-3-Clause
// Runs a program with an argument vector (no shell, so file names with spaces
// or quotes are only ever arguments) and captures its standard output.
#pragma once

#include <string>
#include <vector>

namespace flacdec_test {

struct ProcessResult {
    int exitCode = -1;      // -1 when the program could not be started or was killed
    std::string output;     // standard output
    std::string errors;     // standard error, when captured
};

// Standard error passes through to the caller's unless `captureErrors`.
ProcessResult run_process(const std::vector<std::string> &argv, const std::string &stdinData = {},
                          bool captureErrors = false);

// True when `program` is found on PATH.
bool program_available(const std::string &program);

}  // namespace flacdec_test
