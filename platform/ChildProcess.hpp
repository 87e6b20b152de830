#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/FileSystem.hpp"
#include "platform/Types.hpp"

namespace mev {

struct ProcessSpec {
    std::string executable;
    std::vector<std::string> arguments;
    // Standard output always goes to the null device. Standard error goes to this handle, or
    // to the null device when it is empty. Standard input is the program's own.
    std::shared_ptr<FileHandle> standardError;
};

class ChildProcess {
public:
    virtual ~ChildProcess() = default;
    // False once the process has exited, however long ago.
    virtual bool isRunning() = 0;
    // Sends a termination signal; does not wait.
    virtual void terminate() = 0;
};

class ProcessLauncher {
public:
    virtual ~ProcessLauncher() = default;
    // A running process, or nothing with `error` filled in.
    virtual std::shared_ptr<ChildProcess> launch(const ProcessSpec& spec, PlatformError& error) = 0;
};

}  // namespace mev
