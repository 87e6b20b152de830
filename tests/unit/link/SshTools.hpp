// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <map>
#include <optional>
#include <string>

#include "link/SshFacts.hpp"
#include "platform/ChildProcess.hpp"

namespace mev {

inline constexpr const char* kKnownHosts = "/home/user/.ssh/known_hosts";
inline constexpr const char* kEd25519 =
    "AAAAC3NzaC1lZDI1NTE5AAAAIEOFbwKZCzKMvgCfZjeng1mKHuJzRr1T4cdpOV";
inline constexpr const char* kRsa = "AAAAB3NzaC1yc2EAAAADAQABAAABgQC7";

inline std::string configOutput(const std::string& extra = "") {
    return "user mev\nhostname 127.0.0.1\nport 2222\ncontrolpath /home/user\n"
           "identityfile ~/.ssh/id_rsa\nidentityfile ~/.ssh/id_ed25519\n"
           "userknownhostsfile /home/user/.ssh/known_hosts /home/user/.ssh/known_hosts2\n"
           "globalknownhostsfile /etc/ssh/ssh_known_hosts\n" +
           extra;
}

// ssh's tools as the fake runs them: each answers from what the test set.
struct Tools {
    std::string config = configOutput("hashknownhosts no\n");
    std::optional<std::string> keyscan =
        "# 127.0.0.1:2222 SSH-2.0-OpenSSH_9.2\n"
        "[127.0.0.1]:2222 ssh-rsa " +
        std::string(kRsa) +
        "\n"
        "[127.0.0.1]:2222 ssh-ed25519 " +
        std::string(kEd25519) + "\n";
    std::map<std::string, std::string> found;  // known_hosts file -> ssh-keygen -F output
    std::string fingerprints =
        "3072 SHA256:rsaPRINT [127.0.0.1]:2222 (RSA)\n256 SHA256:edPRINT [127.0.0.1]:2222 "
        "(ED25519)\n";
    int keygenExit = 0;

    std::optional<CommandResult> operator()(const CommandSpec& spec) const {
        CommandResult result;
        result.exitCode = 0;
        const auto& args = spec.arguments;
        if (spec.executable == ssh::kSsh) {
            result.output = config;
        } else if (spec.executable == ssh::kKeyscan) {
            if (!keyscan) {
                result.exitCode = 1;
            } else {
                result.output = *keyscan;
            }
        } else if (spec.executable == ssh::kKeygen && args.size() == 4 && args[0] == "-F") {
            auto it = found.find(args[3]);
            if (it == found.end()) {
                result.exitCode = 1;
            } else {
                result.output = it->second;
            }
        } else if (spec.executable == ssh::kKeygen && args.size() == 3 && args[0] == "-l") {
            result.output = fingerprints;
        } else if (spec.executable == ssh::kKeygen) {
            result.exitCode = keygenExit;
        } else {
            return std::nullopt;
        }
        return result;
    }
};

}  // namespace mev
