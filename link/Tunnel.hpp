// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/Epoch.hpp"
#include "link/TunnelLog.hpp"
#include "platform/ChildProcess.hpp"

namespace mev {

class Clock;
class FileSystem;
class FolderWatch;
class ProcessLauncher;

// How the last client ended: its exit code, how long it ran, and the end of its log.
struct TunnelExit {
    int code = 0;
    double ranSeconds = 0;
    std::string logTail;
};

// The SSH client that holds the port forward, and the log its diagnostics go to.
//
// A client that fails of itself soon after its start is not started again at once: the next start
// waits 2, 4, 8, … up to 60 seconds, so a server that refuses the key is not hammered (and
// does not ban the user's address). A client that ran for a while is restarted at once.
class Tunnel {
public:
    Tunnel(ProcessLauncher& processes, FileSystem& files, Clock& clock, std::string destination);
    ~Tunnel();

    // Called on the main loop when the running client has exited, after the back-off for the
    // next start has been set.
    void setExitHandler(std::function<void(const TunnelExit&)> handler);
    // Called on the main loop when the running client's forward begins to listen (its socket
    // is bound), at most once for each client. A socket left by an earlier client is not
    // news; where the folder cannot be watched, nothing is called.
    void setListenHandler(std::function<void()> handler);

    // Starts a client unless one runs or the back-off says to wait; returns at once, before
    // the forward is usable. Nothing is started while the socket's folder cannot be made the
    // user's alone.
    void start();
    // Forgets the back-off: the next start() runs at once.
    void resetBackoff();
    // Signals a running client and closes the log; waits for nothing.
    void end();
    // Ends a running client (its exit is then not held against it) and starts a new one at once.
    void restart();

    bool running() const;
    // True while a start would wait out the back-off.
    bool waiting() const;
    const std::optional<TunnelExit>& lastExit() const { return lastExit_; }
    // The process id of the running client, or 0.
    int processId() const;
    // Whether a client (running or ended) and an open log are held.
    bool holdsProcess() const { return process_ != nullptr; }
    bool holdsLog() const { return log_.isOpen(); }

    // Empty when no acceptable destination is configured; then nothing is ever started.
    const std::string& destination() const { return destination_; }
    void setDestination(std::string destination);

    std::string logPath() const;
    // Where the client's forward listens, in a folder only the user can enter.
    std::string socketPath() const;
    std::string socketFolder() const;

private:
    void exited(int code);
    void appeared(const std::string& name);

    ProcessLauncher& processes_;
    FileSystem& files_;
    Clock& clock_;
    std::string destination_;
    std::shared_ptr<ChildProcess> process_;  // tunnel
    TunnelLog log_;                          // tunnelLog
    std::function<void(const TunnelExit&)> exitHandler_;
    std::function<void()> listenHandler_;
    // Made anew before each client, so that only that client's socket is seen.
    std::unique_ptr<FolderWatch> watch_;
    bool listening_ = false;
    // Of the client last started: the exits of older ones are old news.
    Epoch client_;
    double startedAt_ = 0;
    double delay_ = 0;
    double notBefore_ = 0;
    bool ending_ = false;
    bool exitPending_ = false;  // the last client launched has not had its exit reported
    std::optional<TunnelExit> lastExit_;
};

}  // namespace mev
