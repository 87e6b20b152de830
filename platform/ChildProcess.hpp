#pragma once

#include <functional>
#include <memory>
#include <string>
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
    // the signal number when a signal ended it). Never called inside launch().
    std::function<void(int exitCode)> onExit;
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

class ProcessLauncher {
public:
    virtual ~ProcessLauncher() = default;
    // A running process, or nothing with `error` filled in.
    virtual std::shared_ptr<ChildProcess> launch(const ProcessSpec& spec, PlatformError& error) = 0;
};

}  // namespace mev
