// SPDX-License-Identifier: BSD-3-Clause
// Several input files at once: each is processed in a child process of its
// own (as many at a time as there are CPUs to use), whose messages are held
// and then passed on whole, in the order of the inputs, as if the files had
// been processed one after the other. The exit status is the highest.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace flacdec_cli {

// Runs `one` on every input, `at_once` of them at a time; returns the
// highest status. `stop` is polled: once set, no more inputs are started.
int process_files(const std::vector<std::string> &inputs, unsigned atOnce,
                  const std::function<int(const std::string &)> &one, const volatile int *stop);

}  // namespace flacdec_cli
