// SPDX-License-Identifier: BSD-3-Clause
#include "cli/spawned.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "support/flac_encoder.h"

// Starts the program without waiting for it, then polls for its end against a deadline.
// spawn_flacdec returns the pid and the path that collects standard error; wait_exit takes that
// and reaps the child, so it is called once for a Spawned. timed_run joins the two and measures
// the whole span.
extern char **environ;

namespace flacdec_test {

Spawned spawn_flacdec(const std::vector<std::string> &args, int stdinFd, int stdoutFd) {
    Spawned s;
    s.errorsPath = unique_temp_path(".stderr");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    if (stdinFd >= 0) posix_spawn_file_actions_adddup2(&fa, stdinFd, 0);
    else posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    if (stdoutFd >= 0) posix_spawn_file_actions_adddup2(&fa, stdoutFd, 1);
    else posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, s.errorsPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<std::string> argv = {FLACDEC_CLI_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char *> cargs;
    // These pointers lead into argv's strings, so argv must not change before the spawn.
    for (std::string &a : argv) cargs.push_back(a.data());
    cargs.push_back(nullptr);
    // posix_spawn returns an error number instead of setting -1, so a failed start is marked here
    // for wait_exit to see.
    if (posix_spawn(&s.pid, cargs[0], &fa, nullptr, cargs.data(), environ) != 0) s.pid = -1;
    posix_spawn_file_actions_destroy(&fa);
    return s;
}

int wait_exit(const Spawned &s, double seconds) {
    if (s.pid < 0) return -1;
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (;;) {
        int status = 0;
        const pid_t r = waitpid(s.pid, &status, WNOHANG);
        // waitpid gives 0 while the child still runs. A child ended by SIGTERM, signal 15, yields
        // 143.
        if (r == s.pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        if (std::chrono::steady_clock::now() > until) {
            kill(s.pid, SIGKILL);
            // Blocks until the killed child is reaped, so that no zombie stays behind.
            waitpid(s.pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

double timed_run(const std::vector<std::string> &args, int *exitCode) {
    // The result includes process start-up and up to about one 5 ms polling pause.
    const auto start = std::chrono::steady_clock::now();
    *exitCode = wait_exit(spawn_flacdec(args), 600);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace flacdec_test
