// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/FileSystem.hpp"
#include "platform/Types.hpp"

namespace mev {

// Whether an exit code reported to ProcessSpec::onExit is that of a signal (128 + 1..64).
inline bool endedBySignal(int exitCode) {
    return exitCode > 128 && exitCode <= 128 + 64;
}

struct ProcessSpec {
    std::string executable;
    std::vector<std::string> arguments;
    // Standard output always goes to the null device. Standard error goes to this handle, or
    // to the null device when it is empty. Standard input is the program's own.
    std::shared_ptr<FileHandle> standardError;
    // Called once on the main loop after the process has exited, with its exit code (128 +
    // the signal number when a signal ended it), after the end of its standard error has been
    // handed over. Never called inside launch().
    std::function<void(int exitCode)> onExit;
    // When set, standard error comes through a pipe instead (`standardError` is not used):
    // each piece the process writes is handed over on the main loop as it arrives, and an
    // empty one once its end has come. Never called inside launch().
    std::function<void(std::string_view bytes)> onStandardError = nullptr;
};

class ChildProcess {
public:
    virtual ~ChildProcess() = default;
    // False once the process has exited, however long ago.
    virtual bool isRunning() = 0;
    // Sends a termination signal; does not wait.
    virtual void terminate() = 0;
    // The process id as launched, also after the process has exited.
    virtual int processId() const = 0;
};

// A short command whose output is wanted: run to its end, never through a shell.
struct CommandSpec {
    std::string executable;
    std::vector<std::string> arguments;
    // Written to its standard input, which is then closed (so a question gets no answer).
    // At most 16 KiB.
    std::string input;
    // Output beyond this is not kept, and the command is ended.
    std::size_t maxOutputBytes = 64 * 1024;
    // A command still running after this is killed.
    double timeoutSeconds = 15;
};

struct CommandResult {
    bool launched = false;
    // As for ProcessSpec::onExit; 128 + 9 for one killed at its time-out or output limit.
    int exitCode = -1;
    std::string output;  // standard output, at most maxOutputBytes
    bool truncated = false;
    bool timedOut = false;
};

class ProcessLauncher {
public:
    virtual ~ProcessLauncher() = default;
    // A running process, or nothing with `error` filled in.
    virtual std::shared_ptr<ChildProcess> launch(const ProcessSpec& spec, PlatformError& error) = 0;
    // Runs a command with standard error discarded; `completion` gets its end once, on the
    // main loop, never inside run() (also when it could not be started).
    virtual void run(const CommandSpec& spec, std::function<void(CommandResult)> completion) = 0;
};

}  // namespace mev
