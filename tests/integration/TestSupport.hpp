// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Helpers for the integration tests: a temporary folder, child processes started and stopped
// by pid, and running the GLib main context until something has happened.

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

namespace mev::testing {

// Iterates the default main context until `done` holds or `timeoutSeconds` pass.
bool runUntil(const std::function<bool()>& done, double timeoutSeconds = 10);
// Iterates the default main context for `seconds`.
void runFor(double seconds);

double monotonicSeconds();

// A fresh folder under the temporary folder, removed with everything in it.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

std::string readText(const std::string& path);
void writeText(const std::string& path, const std::string& text);

// A program run by a test. Its standard output can be read line by line, and descriptor 3
// can be given to it as the write end of a pipe (for -displayfd and --print-address).
class TestProcess {
public:
    struct Options {
        bool captureStdout = false;
        bool pipeOnFd3 = false;
        bool quiet = false;  // standard output and error to /dev/null (unless captured)
    };

    TestProcess(const std::vector<std::string>& argv, Options options);
    ~TestProcess();
    TestProcess(const TestProcess&) = delete;
    TestProcess& operator=(const TestProcess&) = delete;

    pid_t pid() const { return pid_; }
    bool started() const { return pid_ > 0; }

    // One line (without its newline) from standard output or from fd 3; nothing on timeout.
    std::optional<std::string> readStdoutLine(double timeoutSeconds = 10);
    std::optional<std::string> readFd3Line(double timeoutSeconds = 10);

    bool isRunning();
    // The wait status once it has exited, or nothing after `timeoutSeconds`.
    std::optional<int> waitForExit(double timeoutSeconds);
    // Sends `signal`, waits up to a few seconds, then kills and reaps it.
    void stop(int signal = 15);

private:
    static std::optional<std::string> readLine(int fd, std::string& buffer, double timeoutSeconds);

    pid_t pid_ = -1;
    int stdoutFd_ = -1;
    int fd3_ = -1;
    std::string stdoutBuffer_;
    std::string fd3Buffer_;
    bool reaped_ = false;
};

// The path of a program on PATH, or empty.
std::string findProgram(const std::string& name);

}  // namespace mev::testing
