// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/Panels.hpp"

namespace mev {

class FileSystem;
class MainQueue;
class ProcessLauncher;
struct CommandResult;

// The user's SSH keys as ssh would offer them to the server.
struct KeyReport {
    bool known = false;  // false: `ssh -G` told nothing usable
    std::string destination;
    std::string user;
    std::string host;
    std::vector<std::string> identityFiles;  // the files ssh tries, in its order
    struct Offered {
        std::string path;       // the private key's file
        std::string publicKey;  // its ".pub" line; empty when that file is missing or odd
    };
    std::vector<Offered> keys;  // the identity files that exist
    // Where a new ed25519 key would go (ssh's default file for it); empty when a key exists
    // or ssh would not look there.
    std::string newKeyPath;
};

// Reads which keys ssh offers (`ssh -G`, then the files) and makes a new one with ssh-keygen
// when there is none. mev never handles a password: the server takes the key or it does not.
class KeySetup {
public:
    KeySetup(ProcessLauncher& processes, FileSystem& files, MainQueue& queue);
    ~KeySetup();

    // Reports once on the main loop.
    void inspect(const std::string& destination, std::function<void(KeyReport)> done);

    // Makes an ed25519 key without a passphrase (ssh runs with BatchMode, so only an agent
    // could unlock one) in `report.newKeyPath`, never over an existing file, then inspects
    // again. Reports false with the old report when nothing was made.
    void create(const KeyReport& report, std::function<void(bool made, KeyReport now)> done);

private:
    KeyReport reportFrom(const std::string& destination, const CommandResult& result) const;

    ProcessLauncher& processes_;
    FileSystem& files_;
    MainQueue& queue_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// The dialog for a report: the user, the files ssh offers, the public key with a copy
// button and the line for the server's authorized_keys; with no key, "Создать ключ".
struct KeyDialog {
    ExplainDialog dialog;
    std::optional<std::size_t> createButton;
};
KeyDialog keyDialog(const KeyReport& report);

}  // namespace mev
