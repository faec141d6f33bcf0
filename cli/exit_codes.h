// SPDX-License-Identifier: BSD-3-Clause
// The tool's exit statuses. Per input they rise with severity, so that the
// status of a run over several inputs is the largest of theirs.
#pragma once

namespace flacdec_cli {

enum ExitCode : int {
    kExitOk = 0,
    kExitDamaged = 1,       // decoded; damaged frames were concealed with silence
    kExitUsage = 2,         // bad options or arguments; nothing was read
    kExitMd5Mismatch = 3,   // decoded completely, but not to the stream's MD5 signature
    kExitTruncated = 4,     // the input ends before the stream does
    kExitNotFlac = 5,       // not a FLAC stream, or no usable STREAMINFO
    kExitUnreadable = 6,    // the input cannot be opened or read (missing, a directory, no permission)
    kExitOutputError = 7,   // the output exists (without -f), cannot be created or written
    kExitInterrupted = 130, // stopped by a signal
};

}  // namespace flacdec_cli
