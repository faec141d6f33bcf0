// SPDX-License-Identifier: BSD-3-Clause
#include "file_pool.h"

#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <map>

#include "exit_codes.h"

namespace flacdec_cli {

namespace {

// Forks a child per input, up to a limit at once, with its output captured in files held in memory
// or temporary. Children may end in any order, but the parent copies their output on strictly by
// input index, so a finished child waits for those before it. Where no child can be started, the
// input runs in the parent itself.
struct Child {
    pid_t pid = -1;
    int out = -1, err = -1;  // its standard output and error, held in memory
    bool done = false;
    int status = kExitOk;
};

// Copies what the child wrote to `fd` onto `to`.
void pass_on(int fd, int to) {
    // An input processed in the parent has no held files (both are -1), as its output has already
    // gone out directly.
    if (fd < 0) return;
    ::lseek(fd, 0, SEEK_SET);
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        for (ssize_t w = 0; w < n;) {
            const ssize_t k = ::write(to, buf + w, static_cast<size_t>(n - w));
            if (k < 0 && errno == EINTR) continue;
            if (k <= 0) return;
            w += k;
        }
    }
    ::close(fd);
}

int held_file(const char *name) {
    const int fd = ::memfd_create(name, MFD_CLOEXEC);
    if (fd >= 0) return fd;
    FILE *f = std::tmpfile();  // where memfd_create is missing
    return f ? ::dup(::fileno(f)) : -1;
}

}  // namespace

int process_files(const std::vector<std::string> &inputs, unsigned atOnce,
                  const std::function<int(const std::string &)> &one, const volatile int *stop) {
    std::vector<Child> children(inputs.size());
    std::map<pid_t, size_t> running;
    size_t next = 0, shown = 0;
    bool forwarded = false;
    int status = kExitOk;
    // Text still buffered at the fork would be copied into each child and printed again.
    std::fflush(stdout);
    std::fflush(stderr);
    while (shown < inputs.size()) {
        while (next < inputs.size() && running.size() < atOnce && !(stop && *stop)) {
            Child &c = children[next];
            c.out = held_file("flacdec-stdout");
            c.err = held_file("flacdec-stderr");
            const pid_t pid = c.out >= 0 && c.err >= 0 ? ::fork() : -1;
            if (pid == 0) {
                ::dup2(c.out, STDOUT_FILENO);
                ::dup2(c.err, STDERR_FILENO);
                const int code = one(inputs[next]);
                // _exit skips stdio's own flush, so buffered text would be lost without these
                // calls.
                std::fflush(stdout);
                std::fflush(stderr);
                ::_exit(code);
            }
            if (pid > 0) {
                running[pid] = next++;
                continue;
            }
            // No child to be had: this input is processed here, once the
            // ones before it are out.
            if (c.out >= 0) ::close(c.out);
            if (c.err >= 0) ::close(c.err);
            c.out = c.err = -1;
            // Running now would print ahead of earlier inputs. Input `next` stays unstarted and is
            // tried again on a later pass.
            if (!running.empty() || shown != next) break;
            c.status = one(inputs[next]);
            c.done = true;
            ++next;
        }
        // Pass on everything finished, in order.
        while (shown < next && children[shown].done) {
            Child &c = children[shown];
            pass_on(c.out, STDOUT_FILENO);
            pass_on(c.err, STDERR_FILENO);
            status = std::max<int>(status, c.status);
            ++shown;
        }
        if (shown == inputs.size()) break;
        if (stop && *stop && !forwarded) {
            // A signal sent to this process alone reaches the children too.
            for (const auto &[pid, index] : running) ::kill(pid, SIGTERM);
            forwarded = true;
        }
        if (running.empty()) {
            if (stop && *stop) break;  // nothing more is started
            // Everything started has been shown, so go back and start the next input.
            continue;
        }
        int ws = 0;
        const pid_t pid = ::waitpid(-1, &ws, 0);
        if (pid < 0) {
            // A signal may have set `stop`: the next pass forwards it to the children before
            // waiting again.
            if (errno == EINTR) continue;
            break;
        }
        const auto it = running.find(pid);
        if (it == running.end()) continue;
        Child &c = children[it->second];
        c.done = true;
        // A child killed by a signal counts as 128 plus its number: signal 9 gives 137, which
        // outranks kExitInterrupted (130).
        c.status = WIFEXITED(ws) ? WEXITSTATUS(ws) : WIFSIGNALED(ws) ? 128 + WTERMSIG(ws) : kExitOutputError;
        running.erase(it);
    }
    if (stop && *stop) status = std::max<int>(status, kExitInterrupted);
    return status;
}

}  // namespace flacdec_cli
