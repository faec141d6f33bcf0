// SPDX-License-Identifier: BSD-3-Clause
#include "support/process.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>

// Runs a child process with its standard streams on pipes and gathers what it prints. Once the
// child is spawned, a single poll loop feeds its stdin and drains its outputs until these reach
// end of file, and only then is the child reaped, so large output cannot stall it on a full pipe.
// A separate PATH search tells whether a program can be run.
extern char **environ;

namespace flacdec_test {

ProcessResult run_process(const std::vector<std::string> &argv, const std::string &stdinData,
                          bool captureErrors) {
    ProcessResult result;
    int outPipe[2], inPipe[2], errPipe[2] = {-1, -1};
    if (pipe(outPipe) != 0) return result;
    if (pipe(inPipe) != 0 || (captureErrors && pipe(errPipe) != 0)) {
        close(outPipe[0]);
        close(outPipe[1]);
        return result;
    }
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, inPipe[0], 0);
    posix_spawn_file_actions_adddup2(&fa, outPipe[1], 1);
    // The child must not keep a write end of its own stdin, or it would never see end of file
    // there.
    posix_spawn_file_actions_addclose(&fa, inPipe[1]);
    posix_spawn_file_actions_addclose(&fa, outPipe[0]);
    if (captureErrors) {
        posix_spawn_file_actions_adddup2(&fa, errPipe[1], 2);
        posix_spawn_file_actions_addclose(&fa, errPipe[0]);
    }
    std::vector<char *> args;
    for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    // While the parent still held a write end of an output pipe, read would not return 0 and the
    // loop below would not finish.
    close(inPipe[0]);
    close(outPipe[1]);
    if (captureErrors) close(errPipe[1]);
    if (rc != 0) {
        close(inPipe[1]);
        close(outPipe[0]);
        if (captureErrors) close(errPipe[0]);
        return result;
    }
    // Feed stdin and drain stdout together so that neither side blocks.
    size_t written = 0;
    if (stdinData.empty()) {
        close(inPipe[1]);
        inPipe[1] = -1;
    } else {
        // Only the parent's write end becomes non-blocking; the child's stdin is a separate open
        // file and is unaffected.
        fcntl(inPipe[1], F_SETFL, O_NONBLOCK);
    }
    char buf[65536];
    bool outOpen = true, errOpen = captureErrors;
    while (outOpen || errOpen) {
        pollfd fds[3];
        int n = 0, outIndex = -1, errIndex = -1, inIndex = -1;
        if (outOpen) {
            outIndex = n;
            fds[n++] = {outPipe[0], POLLIN, 0};
        }
        if (errOpen) {
            errIndex = n;
            fds[n++] = {errPipe[0], POLLIN, 0};
        }
        if (inPipe[1] >= 0) {
            inIndex = n;
            fds[n++] = {inPipe[1], POLLOUT, 0};
        }
        if (poll(fds, static_cast<nfds_t>(n), -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (inIndex >= 0 && (fds[inIndex].revents & (POLLOUT | POLLERR | POLLHUP))) {
            const ssize_t w = write(inPipe[1], stdinData.data() + written, stdinData.size() - written);
            if (w > 0) written += static_cast<size_t>(w);
            // A full pipe (EAGAIN) keeps the position for the next round; other errors count the
            // input as all written, which closes the pipe just below.
            if (w < 0 && errno != EAGAIN) written = stdinData.size();
            if (written >= stdinData.size()) {
                close(inPipe[1]);
                inPipe[1] = -1;
            }
        }
        auto drain = [&](int index, int fd, std::string &into, bool &open) {
            // At end of file poll may report POLLHUP alone; read must still run to return 0 and
            // clear the flag, or the loop would spin.
            if (index < 0 || !(fds[index].revents & (POLLIN | POLLHUP | POLLERR))) return;
            const ssize_t r = read(fd, buf, sizeof buf);
            if (r > 0) {
                into.append(buf, static_cast<size_t>(r));
            } else if (r == 0 || errno != EINTR) {
                open = false;
            }
        };
        drain(outIndex, outPipe[0], result.output, outOpen);
        drain(errIndex, errPipe[0], result.errors, errOpen);
    }
    // The child can close its outputs with input still unread; stdin must end before waitpid, or a
    // child still reading would leave both waiting.
    if (inPipe[1] >= 0) close(inPipe[1]);
    close(outPipe[0]);
    if (captureErrors) close(errPipe[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

// Tries the PATH entries in order: for ls with /usr/bin:/bin, /usr/bin/ls and then /bin/ls.
bool program_available(const std::string &program) {
    const char *path = std::getenv("PATH");
    if (!path) return false;
    std::stringstream ss(path);
    std::string dir;
    while (std::getline(ss, dir, ':')) {
        const std::string full = dir + "/" + program;
        if (access(full.c_str(), X_OK) == 0) return true;
    }
    return false;
}

}  // namespace flacdec_test
