// SPDX-License-Identifier: GPL-3.0-or-later
#include "link/Tunnel.hpp"

#include <algorithm>
#include <string>
#include <string_view>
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
    : processes_(processes),
      files_(files),
      clock_(clock),
      destination_(std::move(destination)),
      log_(files, files.stateDirectory() + kLogFolderName,
           files.stateDirectory() + kLogFolderName + kLogFileName) {}

Tunnel::~Tunnel() = default;

void Tunnel::setExitHandler(std::function<void(const TunnelExit&)> handler) {
    exitHandler_ = std::move(handler);
}

void Tunnel::setListenHandler(std::function<void()> handler) {
    listenHandler_ = std::move(handler);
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
    return log_.path();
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

    // The client's diagnostics come through a pipe, so that what it writes stays bounded; a
    // log that cannot be opened drops them. Output of a client already replaced is not taken:
    // its end would cut short the run of the one that replaced it.
    log_.beginRun();
    const Epoch::Ticket ticket = client_.renew();
    // Watched before the client runs, so that its bind is not missed; what an earlier
    // client's watch still had to tell goes with it.
    listening_ = false;
    watch_ = files_.watchFolder(socketFolder(), [this, ticket](const std::string& name) {
        if (ticket.current()) appeared(name);
    });
    spec.onStandardError = [this, ticket](std::string_view bytes) {
        if (ticket.current()) log_.take(bytes);
    };
    spec.onExit = [this, ticket](int code) {
        if (ticket.current()) exited(code);
    };
    startedAt_ = clock_.now();
    ending_ = false;
    PlatformError launchError;
    process_ = processes_.launch(spec, launchError);
    exitPending_ = process_ != nullptr;
    if (!process_) {
        // A client that could not be started writes nothing: say why in its place.
        log_.note("клиент SSH не запущен: " + launchError.description);
        log_.take(std::string_view());
    }
}

void Tunnel::appeared(const std::string& name) {
    if (name != std::string_view(endpoint::kSocketName).substr(1)) return;
    if (!running() || std::exchange(listening_, true)) return;
    if (listenHandler_) listenHandler_();
}

void Tunnel::exited(int code) {
    exitPending_ = false;
    TunnelExit exit;
    exit.code = code;
    exit.ranSeconds = clock_.now() - startedAt_;
    // The end of its output has been taken by now: the tail holds its last words.
    exit.logTail = log_.tail();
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
    watch_.reset();
    if (running()) process_->terminate();
    log_.close();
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
