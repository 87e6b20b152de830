#pragma once

#include <memory>
#include <string>

namespace mev {

class ChildProcess;
class FileHandle;
class FileSystem;
class ProcessLauncher;

// The SSH client that holds the port forward, and the log its diagnostics go to.
class Tunnel {
public:
    Tunnel(ProcessLauncher& processes, FileSystem& files, std::string destination);

    // Starts a client unless one runs; returns at once, before the forward is usable.
    void start();
    // Signals a running client and closes the log; waits for nothing.
    void end();
    bool running() const;
    // Whether a client (running or ended) and a log handle are held.
    bool holdsProcess() const { return process_ != nullptr; }
    bool holdsLog() const { return log_ != nullptr; }

    // Empty when no acceptable destination is configured; then nothing is ever started.
    const std::string& destination() const { return destination_; }

private:
    ProcessLauncher& processes_;
    FileSystem& files_;
    std::string destination_;
    std::shared_ptr<ChildProcess> process_;  // tunnel
    std::shared_ptr<FileHandle> log_;        // tunnelLog
};

}  // namespace mev
