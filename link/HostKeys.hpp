// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "link/SshFacts.hpp"
#include "platform/Panels.hpp"
#include "platform/Types.hpp"

namespace mev {

class FileSystem;
class ProcessLauncher;
struct CommandResult;

// What mev found out about a server whose host key ssh refused.
struct HostKeyReport {
    enum class Verdict {
        Unknown,       // no key of the host is known: the user may compare and trust it
        Changed,       // a key of the host is known and ssh refused the one offered
        TerminalOnly,  // mev cannot show the keys ssh would see: ssh in a terminal can
    };
    enum class Why { None, NoConfig, Proxied, Alias, ScanFailed };

    Verdict verdict = Verdict::TerminalOnly;
    Why why = Why::NoConfig;
    std::string destination;
    std::string host;
    int port = 22;
    std::vector<ssh::Fingerprint> keys;  // what the server shows now, in the order scanned
    std::vector<std::string> lines;      // one known_hosts line for each of `keys`
    std::vector<ssh::KnownLine> oldLines;
    std::string knownHostsFile;  // the file ssh writes new keys to
};

// Finds out what the server's host key is and whether one is known for it, with ssh's own
// tools: `ssh -G` for where ssh goes and which files it reads, `ssh-keygen -F` for the keys it
// knows, `ssh-keyscan` for the keys the server offers, `ssh-keygen -l` for their fingerprints.
// It never changes a line of a known_hosts file: trusting only appends.
class HostKeys {
public:
    // How long ssh-keyscan waits for the server, in seconds.
    static constexpr int kScanTimeoutSeconds = 5;

    HostKeys(ProcessLauncher& processes, FileSystem& files);
    ~HostKeys();

    // Reports once on the main loop. A later check replaces one in progress, which then does
    // not report.
    void check(const std::string& destination, std::function<void(HostKeyReport)> done);
    bool checking() const { return running_ != nullptr; }

    // Appends exactly the report's lines to its known_hosts file (created, with its folder,
    // if missing); the file holds all of them afterwards or is as it was. Only an Unknown
    // report is written.
    bool trust(const HostKeyReport& report, PlatformError& error);

private:
    struct Run;
    void configRead(const std::shared_ptr<Run>& run, const CommandResult& result);
    void lookNextFile(const std::shared_ptr<Run>& run);
    void scan(const std::shared_ptr<Run>& run);
    void scanned(const std::shared_ptr<Run>& run, const CommandResult& result);
    void fingerprinted(const std::shared_ptr<Run>& run, const CommandResult& result);
    void finish(const std::shared_ptr<Run>& run);
    // A completion for a step of `run`, dropped once `run` is no longer the current one.
    std::function<void(CommandResult)> step(const std::shared_ptr<Run>& run,
                                            void (HostKeys::*next)(const std::shared_ptr<Run>&,
                                                                   const CommandResult&));

    ProcessLauncher& processes_;
    FileSystem& files_;
    std::shared_ptr<Run> running_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// The dialog for a report: fingerprints to compare and "Доверять этому серверу" for an
// unknown key; a warning with no way to accept for a changed one; what to run in a terminal
// otherwise. `trustButton` is the index of the accepting button, or none.
struct HostKeyDialog {
    ExplainDialog dialog;
    std::optional<std::size_t> trustButton;
};
HostKeyDialog hostKeyDialog(const HostKeyReport& report);

}  // namespace mev
