// SPDX-License-Identifier: GPL-3.0-or-later
#include "TestSupport.hpp"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <glib.h>
#include <glib/gstdio.h>

// Runs GLib's default main context against a deadline, handles temporary files, and starts, reads
// from and ends child processes. Waits are measured on the monotonic clock, so a change of the
// wall clock does not disturb them. A TestProcess keeps the read ends of its pipes and buffers
// what arrives until a line is whole. Once its child is reaped, the pid is not signalled or waited
// for again.
extern char** environ;

namespace mev::testing {

double monotonicSeconds() {
    return static_cast<double>(g_get_monotonic_time()) / G_USEC_PER_SEC;
}

// The condition is tested before the deadline, so one that already holds succeeds even with a
// timeout of 0.
bool runUntil(const std::function<bool()>& done, double timeoutSeconds) {
    const double end = monotonicSeconds() + timeoutSeconds;
    GMainContext* context = g_main_context_default();
    while (!done()) {
        if (monotonicSeconds() >= end) return false;
        // Never block for long, so the deadline is kept even when nothing happens.
        if (!g_main_context_iteration(context, FALSE)) g_usleep(1000);
    }
    return true;
}

// The condition never holds, so the loop runs its full time and its false result means nothing.
void runFor(double seconds) {
    runUntil([] { return false; }, seconds);
}

namespace {

void removeTree(const std::string& path) {
    GDir* dir = g_dir_open(path.c_str(), 0, nullptr);
    if (dir) {
        while (const char* name = g_dir_read_name(dir)) {
            const std::string child = path + "/" + name;
            // The directory test follows symbolic links. Without the second test, a link to a
            // folder would have the contents of its target deleted.
            if (g_file_test(child.c_str(), G_FILE_TEST_IS_DIR) &&
                !g_file_test(child.c_str(), G_FILE_TEST_IS_SYMLINK)) {
                // A test may have taken away the folder's permissions; it must be readable and
                // writable to be emptied.
                g_chmod(child.c_str(), 0700);
                removeTree(child);
            } else {
                g_unlink(child.c_str());
            }
        }
        g_dir_close(dir);
    }
    g_rmdir(path.c_str());
}

}  // namespace

// On failure the path stays empty, and the destructor then removes nothing.
TempDir::TempDir() {
    gchar* made = g_dir_make_tmp("mev-it-XXXXXX", nullptr);
    path_ = made ? made : "";
    g_free(made);
}

TempDir::~TempDir() {
    if (!path_.empty()) removeTree(path_);
}

// A file that cannot be opened reads as an empty string, just like an empty file.
std::string readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void writeText(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

TestProcess::TestProcess(const std::vector<std::string>& argv, Options options) {
    int outPipe[2] = {-1, -1};
    int fd3Pipe[2] = {-1, -1};
    // Close-on-exec keeps the original pipe descriptors out of the child; the copies made by dup2
    // do not carry the flag.
    if (options.captureStdout && ::pipe2(outPipe, O_CLOEXEC) != 0) return;
    if (options.pipeOnFd3 && ::pipe2(fd3Pipe, O_CLOEXEC) != 0) return;

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (options.captureStdout) {
        posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
    } else if (options.quiet) {
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    }
    if (options.quiet) posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    if (options.pipeOnFd3) posix_spawn_file_actions_adddup2(&actions, fd3Pipe[1], 3);

    std::vector<char*> args;
    for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    const int result = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);

    // The parent must drop its write end, or reading would not see the end of the stream when the
    // child exits.
    if (options.captureStdout) {
        ::close(outPipe[1]);
        stdoutFd_ = outPipe[0];
    }
    if (options.pipeOnFd3) {
        ::close(fd3Pipe[1]);
        fd3_ = fd3Pipe[0];
    }
    // After a failed spawn pid_ stays -1, so started() is false and stop() does nothing.
    if (result == 0) pid_ = pid;
}

TestProcess::~TestProcess() {
    stop();
    if (stdoutFd_ >= 0) ::close(stdoutFd_);
    if (fd3_ >= 0) ::close(fd3_);
}

// Reads chunks until the buffer holds a newline, and keeps the rest for the next call: "ab\ncd"
// returns "ab" and leaves "cd".
std::optional<std::string> TestProcess::readLine(int fd, std::string& buffer,
                                                 double timeoutSeconds) {
    const double end = monotonicSeconds() + timeoutSeconds;
    while (true) {
        const auto newline = buffer.find('\n');
        if (newline != std::string::npos) {
            std::string line = buffer.substr(0, newline);
            buffer.erase(0, newline + 1);
            return line;
        }
        const double left = end - monotonicSeconds();
        if (fd < 0 || left <= 0) return std::nullopt;
        pollfd pfd{fd, POLLIN, 0};
        // The added millisecond rounds up, so 0.4 ms left waits 1 ms instead of spinning at 0. A
        // timeout or an interrupted poll goes back to the deadline check.
        if (::poll(&pfd, 1, static_cast<int>(left * 1000) + 1) <= 0) continue;
        char chunk[512];
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        // At the end of the stream an unfinished last line is not returned.
        if (n <= 0) return std::nullopt;
        buffer.append(chunk, static_cast<std::size_t>(n));
    }
}

std::optional<std::string> TestProcess::readStdoutLine(double timeoutSeconds) {
    return readLine(stdoutFd_, stdoutBuffer_, timeoutSeconds);
}

std::optional<std::string> TestProcess::readFd3Line(double timeoutSeconds) {
    return readLine(fd3_, fd3Buffer_, timeoutSeconds);
}

// Finding the child ended also reaps it and discards the status, so a later waitForExit() returns
// nothing.
bool TestProcess::isRunning() {
    if (pid_ <= 0 || reaped_) return false;
    int status = 0;
    const pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == pid_) reaped_ = true;
    return r == 0;
}

// The status is waitpid's raw one, to be taken apart with WIFEXITED and the like.
std::optional<int> TestProcess::waitForExit(double timeoutSeconds) {
    if (pid_ <= 0 || reaped_) return std::nullopt;
    const double end = monotonicSeconds() + timeoutSeconds;
    while (true) {
        int status = 0;
        const pid_t r = ::waitpid(pid_, &status, WNOHANG);
        if (r == pid_) {
            reaped_ = true;
            return status;
        }
        if (r < 0 || monotonicSeconds() >= end) return std::nullopt;
        g_usleep(2000);
    }
}

void TestProcess::stop(int signal) {
    // The kernel may give a reaped pid to another process, so it must not be signalled.
    if (pid_ <= 0 || reaped_) return;
    ::kill(pid_, signal);
    // SIGKILL cannot be caught, so it ends a child that ignored the first signal for 5 seconds.
    if (waitForExit(5)) return;
    ::kill(pid_, SIGKILL);
    waitForExit(5);
}

std::string findProgram(const std::string& name) {
    gchar* path = g_find_program_in_path(name.c_str());
    std::string result = path ? path : "";
    g_free(path);
    return result;
}

}  // namespace mev::testing
