#include <string>
#include <vector>

#include "app/AppDelegate.hpp"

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
        "-L",        "127.0.0.1:18787:127.0.0.1:8787",
        destination,
    };
}

}  // namespace

void AppDelegate::startTunnel() {
    if (shuttingDown) return;
    if (tunnel && tunnel->isRunning()) return;
    // A refused destination could be read by ssh as an option: run nothing at all. The log
    // stays as it is, since no client would write into it.
    if (destination_.empty()) return;

    ProcessSpec spec;
    spec.executable = kSshExecutable;
    spec.arguments = tunnelArguments(destination_);

    FileSystem& files = platform_.files();
    const std::string folder = files.stateDirectory() + kLogFolderName;
    const std::string logPath = folder + kLogFileName;
    files.createDirectory(folder, /*withIntermediates=*/true);
    if (!files.fileExists(logPath)) files.createFile(logPath);

    if (tunnelLog) tunnelLog->close();
    PlatformError openError;
    tunnelLog = files.openForWriting(logPath, openError);
    if (tunnelLog) {
        // New diagnostics follow those of earlier clients and earlier runs.
        tunnelLog->seekToEnd();
        spec.standardError = tunnelLog;
    }

    PlatformError launchError;
    tunnel = platform_.processes().launch(spec, launchError);
}

void AppDelegate::endTunnel() {
    if (tunnel && tunnel->isRunning()) tunnel->terminate();
    if (tunnelLog) tunnelLog->close();
}

}  // namespace mev
