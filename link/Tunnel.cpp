// SPDX-License-Identifier: GPL-3.0-or-later
#include "link/Tunnel.hpp"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "link/Endpoint.hpp"
#include "platform/ChildProcess.hpp"
#include "platform/FileSystem.hpp"
#include "platform/MainQueue.hpp"

namespace mev {
namespace {

constexpr const char* kSshExecutable = "/usr/bin/ssh";
constexpr const char* kLogFolderName = "/Kalvo";
constexpr const char* kLogFileName = "/connection.log";

// A client that exits of itself sooner than this after its start failed to connect, not lost
// a link. One ended by a signal (killed, say) did not fail: it is replaced at once.
constexpr double kQuickExitSeconds = 5;
constexpr double kFirstDelaySeconds = 2;
constexpr double kLongestDelaySeconds = 60;
// The log is kept bounded: at a start, one over the limit keeps only its end.
constexpr std::int64_t kLongestLogBytes = 4 * 1024 * 1024;
constexpr std::int64_t kKeptLogBytes = 1024 * 1024;
// Enough of the log to hold the client's last few lines.
constexpr std::size_t kLogTailBytes = 4096;

// A Unix socket's path must fit its address; ssh would refuse a longer one.
constexpr std::size_t kLongestSocketPath = 107;

// Only the forward, never a prompt, never an unknown host key; the client exits as soon as
// the forward is unusable, so the health check can start a fresh one. The forward listens on
// `socket`; the socket a killed client left behind is replaced, not refused.
std::vector<std::string> tunnelArguments(const std::string& socket,
                                         const std::string& destination) {
    return {
        "-N",        "-T",
        "-o",        "BatchMode=yes",
        "-o",        "StrictHostKeyChecking=yes",
        "-o",        "ForwardAgent=no",
        "-o",        "ExitOnForwardFailure=yes",
        "-o",        "ConnectTimeout=10",
        "-o",        "ServerAliveInterval=15",
        "-o",        "ServerAliveCountMax=3",
        "-o",        "StreamLocalBindUnlink=yes",
        "-L",        socket + endpoint::kForwardTarget,
        destination,
    };
}

// What ssh would read as something else than the socket's path: its -L value is split at
// colons, and blanks would be read as separators.
bool usableSocketPath(const std::string& path) {
    if (path.size() > kLongestSocketPath || path.empty() || path[0] != '/') return false;
    for (const char c : path) {
        if (c == ':' || static_cast<unsigned char>(c) <= ' ') return false;
    }
    return true;
}

}  // namespace

Tunnel::Tunnel(ProcessLauncher& processes, FileSystem& files, Clock& clock, std::string destination)
    : processes_(processes), files_(files), clock_(clock), destination_(std::move(destination)) {}

Tunnel::~Tunnel() = default;

void Tunnel::setExitHandler(std::function<void(const TunnelExit&)> handler) {
    exitHandler_ = std::move(handler);
}

bool Tunnel::running() const {
    return process_ && process_->isRunning();
}

bool Tunnel::waiting() const {
    return clock_.now() < notBefore_;
}

int Tunnel::processId() const {
    return running() ? process_->processId() : 0;
}

std::string Tunnel::socketFolder() const {
    return files_.runtimeDirectory() + endpoint::kSocketFolder;
}

std::string Tunnel::socketPath() const {
    return socketFolder() + endpoint::kSocketName;
}

std::string Tunnel::logPath() const {
    return files_.stateDirectory() + kLogFolderName + kLogFileName;
}

void Tunnel::setDestination(std::string destination) {
    destination_ = std::move(destination);
}

void Tunnel::resetBackoff() {
    delay_ = 0;
    notBefore_ = 0;
}

void Tunnel::start() {
    // A client that has exited but whose exit is not reported yet still counts: its report
    // sets the back-off, and a client started before it would skip that wait.
    if (running() || exitPending_) return;
    // A refused destination could be read by ssh as an option: run nothing at all. The log
    // stays as it is, since no client would write into it.
    if (destination_.empty()) return;
    if (waiting()) return;
    // The forward's socket goes only where no one else can reach it or put one of their own.
    const std::string socket = socketPath();
    if (!usableSocketPath(socket) || !files_.createPrivateDirectory(socketFolder())) return;

    ProcessSpec spec;
    spec.executable = kSshExecutable;
    spec.arguments = tunnelArguments(socket, destination_);

    const std::string folder = files_.stateDirectory() + kLogFolderName;
    const std::string logPath = folder + kLogFileName;
    files_.createDirectory(folder, /*withIntermediates=*/true);
    if (!files_.fileExists(logPath)) files_.createFile(logPath);
    // No client writes into it now: the one before has ended.
    files_.trimLog(logPath, kLongestLogBytes, kKeptLogBytes);

    if (log_) log_->close();
    PlatformError openError;
    log_ = files_.openForWriting(logPath, openError);
    if (log_) {
        // New diagnostics follow those of earlier clients and earlier runs.
        log_->seekToEnd();
        spec.standardError = log_;
    }

    spec.onExit = [this, ticket = client_.renew()](int code) {
        if (ticket.current()) exited(code);
    };
    startedAt_ = clock_.now();
    ending_ = false;
    PlatformError launchError;
    process_ = processes_.launch(spec, launchError);
    exitPending_ = process_ != nullptr;
}

void Tunnel::exited(int code) {
    exitPending_ = false;
    TunnelExit exit;
    exit.code = code;
    exit.ranSeconds = clock_.now() - startedAt_;
    PlatformError error;
    if (auto text = files_.readFile(logPath(), error)) {
        exit.logTail = text->size() > kLogTailBytes ? text->substr(text->size() - kLogTailBytes)
                                                    : std::move(*text);
    }
    if (ending_) {
        // Ended by mev itself: no fault of the client's.
        resetBackoff();
    } else if (exit.ranSeconds < kQuickExitSeconds && !endedBySignal(exit.code)) {
        delay_ = delay_ == 0 ? kFirstDelaySeconds : std::min(delay_ * 2, kLongestDelaySeconds);
        notBefore_ = clock_.now() + delay_;
    } else {
        resetBackoff();
    }
    lastExit_ = exit;
    if (exitHandler_) exitHandler_(*lastExit_);
}

void Tunnel::end() {
    ending_ = true;
    if (running()) process_->terminate();
    if (log_) log_->close();
}

void Tunnel::restart() {
    if (running()) {
        ending_ = true;
        process_->terminate();
        // The new client replaces it now; the old one's exit is not waited for.
        client_.advance();
        process_.reset();
    }
    exitPending_ = false;
    resetBackoff();
    start();
}

}  // namespace mev
