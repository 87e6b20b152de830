#include "link/Tunnel.hpp"

#include <string>
#include <utility>
#include <vector>

#include "link/Endpoint.hpp"
#include "platform/ChildProcess.hpp"
#include "platform/FileSystem.hpp"

namespace mev {
namespace {

constexpr const char* kSshExecutable = "/usr/bin/ssh";
constexpr const char* kLogFolderName = "/Kalvo";
constexpr const char* kLogFileName = "/connection.log";

// Only the forward, never a prompt, never an unknown host key; the client exits as soon as
// the forward is unusable, so the health check can start a fresh one.
std::vector<std::string> tunnelArguments(const std::string& destination) {
    return {
        "-N",        "-T",
        "-o",        "BatchMode=yes",
        "-o",        "StrictHostKeyChecking=yes",
        "-o",        "ForwardAgent=no",
        "-o",        "ExitOnForwardFailure=yes",
        "-o",        "ConnectTimeout=10",
        "-o",        "ServerAliveInterval=15",
        "-o",        "ServerAliveCountMax=3",
        "-L",        endpoint::kForward,
        destination,
    };
}

}  // namespace

Tunnel::Tunnel(ProcessLauncher& processes, FileSystem& files, std::string destination)
    : processes_(processes), files_(files), destination_(std::move(destination)) {}

bool Tunnel::running() const {
    return process_ && process_->isRunning();
}

void Tunnel::start() {
    if (running()) return;
    // A refused destination could be read by ssh as an option: run nothing at all. The log
    // stays as it is, since no client would write into it.
    if (destination_.empty()) return;

    ProcessSpec spec;
    spec.executable = kSshExecutable;
    spec.arguments = tunnelArguments(destination_);

    const std::string folder = files_.stateDirectory() + kLogFolderName;
    const std::string logPath = folder + kLogFileName;
    files_.createDirectory(folder, /*withIntermediates=*/true);
    if (!files_.fileExists(logPath)) files_.createFile(logPath);

    if (log_) log_->close();
    PlatformError openError;
    log_ = files_.openForWriting(logPath, openError);
    if (log_) {
        // New diagnostics follow those of earlier clients and earlier runs.
        log_->seekToEnd();
        spec.standardError = log_;
    }

    PlatformError launchError;
    process_ = processes_.launch(spec, launchError);
}

void Tunnel::end() {
    if (running()) process_->terminate();
    if (log_) log_->close();
}

}  // namespace mev
