// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "link/ConnectionProblem.hpp"
#include "link/SshFacts.hpp"

namespace mev::ssh {
namespace {

// What OpenSSH 9 prints for `ssh -G -o ControlPath=%d -- mev@chat.example.org`, cut down.
constexpr const char* kConfig =
    "host chat.example.org\n"
    "user mev\n"
    "hostname chat.example.org\n"
    "port 2222\n"
    "hashknownhosts yes\n"
    "identityfile ~/.ssh/id_rsa\n"
    "identityfile ~/.ssh/id_ed25519\n"
    "identityfile /keys/work key\n"
    "controlpath /home/anna\n"
    "globalknownhostsfile /etc/ssh/ssh_known_hosts /etc/ssh/ssh_known_hosts2\n"
    "userknownhostsfile /home/anna/.ssh/known_hosts /home/anna/.ssh/known_hosts2\n";

TEST(SshConfig, ReadsWhereSshGoesAndWhatItReads) {
    auto config = parseConfig(kConfig);
    ASSERT_TRUE(config);
    EXPECT_EQ(config->user, "mev");
    EXPECT_EQ(config->hostname, "chat.example.org");
    EXPECT_EQ(config->port, 2222);
    EXPECT_EQ(config->home, "/home/anna");
    EXPECT_TRUE(config->hashKnownHosts);
    EXPECT_FALSE(config->proxied);
    EXPECT_EQ(config->identityFiles,
              (std::vector<std::string>{"/home/anna/.ssh/id_rsa", "/home/anna/.ssh/id_ed25519",
                                        "/keys/work key"}));
    EXPECT_EQ(
        config->userKnownHostsFiles,
        (std::vector<std::string>{"/home/anna/.ssh/known_hosts", "/home/anna/.ssh/known_hosts2"}));
    EXPECT_EQ(config->globalKnownHostsFiles.size(), 2u);
}

struct ConfigCase {
    const char* name;
    const char* extra;  // replaces the line that starts the same way, or is added
    bool readable;
    bool proxied;
    bool alias;
};

std::string withLine(const std::string& line) {
    std::string out;
    const std::string keyword = line.substr(0, line.find(' ') + 1);
    bool replaced = false;
    std::size_t start = 0;
    const std::string base = kConfig;
    while (start < base.size()) {
        const std::size_t end = base.find('\n', start);
        std::string current = base.substr(start, end - start);
        if (!replaced && current.rfind(keyword, 0) == 0) {
            current = line;
            replaced = true;
        }
        if (!current.empty()) out += current + "\n";
        start = end + 1;
    }
    if (!replaced) out += line + "\n";
    return out;
}

const ConfigCase kConfigs[] = {
    {"proxy jump", "proxyjump bastion.example.org", true, true, false},
    {"proxy command", "proxycommand nc %h %p", true, true, false},
    {"no proxy", "proxycommand none", true, false, false},
    {"host key alias", "hostkeyalias chat", true, false, true},
    {"port out of range", "port 70000", false, false, false},
    {"port not a number", "port 22x", false, false, false},
    {"host name like an option", "hostname -oProxyCommand=x", false, false, false},
    {"host name with a space", "hostname chat example", false, false, false},
    {"no home", "controlpath none", false, false, false},
    {"relative home", "controlpath home/anna", false, false, false},
    {"no user", "user ", false, false, false},
    {"control characters are not taken", "user m\x1b[31mev", false, false, false},
};

TEST(SshConfig, TellsProxiesAliasesAndRefusesOddValues) {
    for (const auto& c : kConfigs) {
        SCOPED_TRACE(c.name);
        auto config = parseConfig(withLine(c.extra));
        ASSERT_EQ(config.has_value(), c.readable);
        if (!config) continue;
        EXPECT_EQ(config->proxied, c.proxied);
        EXPECT_EQ(config->hostKeyAlias, c.alias);
    }
    EXPECT_FALSE(parseConfig(""));
    // A file list of "none" reads nothing from there.
    auto none = parseConfig(withLine("userknownhostsfile none"));
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->userKnownHostsFiles.empty());
}

TEST(SshConfig, AsksWithTheDestinationAfterTheOptions) {
    EXPECT_EQ(configArguments("mev@chat"),
              (std::vector<std::string>{"-G", "-o", "ControlPath=%d", "--", "mev@chat"}));
    EXPECT_EQ(knownHostsName("chat.example.org", 22), "chat.example.org");
    EXPECT_EQ(knownHostsName("127.0.0.1", 2222), "[127.0.0.1]:2222");
}

TEST(SshKeyscan, TakesKeyLinesOnly) {
    const std::string output =
        "# 127.0.0.1:2222 SSH-2.0-OpenSSH_9.2p1 Debian-2+deb12u3\n"
        "[127.0.0.1]:2222 ssh-rsa AAAAB3NzaC1yc2E=\n"
        "[127.0.0.1]:2222 ecdsa-sha2-nistp256 AAAAE2VjZHNh\n"
        "[127.0.0.1]:2222 ssh-ed25519 AAAAC3NzaC1lZDI1NTE5\n"
        "[127.0.0.1]:2222 ssh-ed25519 AAAAC3NzaC1lZDI1NTE5\n"  // the same key again
        "[127.0.0.1]:2222 ssh-ed25519 AAAA C3Nz\n"             // four fields
        "[127.0.0.1]:2222 ssh-ed25519 AAAA;rm\n"               // not base64
        "[127.0.0.1]:2222 ssh ed25519\x07 AAAA\n"
        "|1|c2FsdA==|aGFzaA== ssh-ed25519 AAAAC3NzaC1lZDI1NTE5\r\n";
    auto keys = parseKeyscan(output);
    ASSERT_EQ(keys.size(), 4u);
    EXPECT_EQ(keys[0].line, "[127.0.0.1]:2222 ssh-rsa AAAAB3NzaC1yc2E=");
    EXPECT_EQ(keys[1].type, "ecdsa-sha2-nistp256");
    EXPECT_EQ(keys[2].type, "ssh-ed25519");
    EXPECT_EQ(keys[3].line, "|1|c2FsdA==|aGFzaA== ssh-ed25519 AAAAC3NzaC1lZDI1NTE5");

    std::string many;
    for (int i = 0; i < 40; ++i) many += "h ssh-ed25519 AAAA" + std::to_string(i) + "\n";
    EXPECT_EQ(parseKeyscan(many).size(), kMaxKeys);
}

TEST(SshKeygen, ReadsFingerprints) {
    auto prints = parseFingerprints(
        "3072 SHA256:8Kx1Qm1yZ2m0XG+e3lqvD0m3tq2wQ0z9g8F1Kp0cJxk [127.0.0.1]:2222 (RSA)\n"
        "256 SHA256:Wj4GzK3voNrdOIYx5edxDFzWzW+vd5KWZjTX1Qu+ob4 a comment with spaces (ED25519)\n"
        "256 MD5:aa:bb (ED25519)\n"
        "x SHA256:abc h (ED25519)\n"
        "256 SHA256:abc h ED25519\n");
    ASSERT_EQ(prints.size(), 2u);
    EXPECT_EQ(prints[0].type, "RSA");
    EXPECT_EQ(prints[0].fingerprint, "SHA256:8Kx1Qm1yZ2m0XG+e3lqvD0m3tq2wQ0z9g8F1Kp0cJxk");
    EXPECT_EQ(prints[1].type, "ED25519");
}

TEST(SshKeygen, FindsTheKnownLines) {
    auto found = parseFoundLines(
        "# Host [127.0.0.1]:2222 found: line 3 \n"
        "[127.0.0.1]:2222 ssh-ed25519 AAAAC3NzaC1lZDI1NTE5\n"
        "# Host [127.0.0.1]:2222 found: line 12\n"
        "|1|c2FsdA==|aGFzaA== ecdsa-sha2-nistp256 AAAAE2VjZHNh\n"
        "# Host h found: line x\n"
        "h ssh-rsa AAAA\n",
        "/home/anna/.ssh/known_hosts");
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].file, "/home/anna/.ssh/known_hosts");
    EXPECT_EQ(found[0].number, 3);
    EXPECT_EQ(found[0].text, "[127.0.0.1]:2222 ssh-ed25519 AAAAC3NzaC1lZDI1NTE5");
    EXPECT_EQ(found[1].number, 12);
    EXPECT_TRUE(parseFoundLines("", "f").empty());
}

TEST(SshKeys, ReadsOnePublicKeyLine) {
    EXPECT_EQ(parsePublicKey("ssh-ed25519 AAAAC3Nz anna@desk\n"), "ssh-ed25519 AAAAC3Nz anna@desk");
    EXPECT_EQ(parsePublicKey("ssh-ed25519 AAAAC3Nz"), "ssh-ed25519 AAAAC3Nz");
    EXPECT_FALSE(parsePublicKey("ssh-ed25519 AAAA\nssh-rsa BBBB\n"));
    EXPECT_FALSE(parsePublicKey("-----BEGIN OPENSSH PRIVATE KEY-----\n"));
    EXPECT_FALSE(parsePublicKey(""));
    EXPECT_FALSE(parsePublicKey("ssh-ed25519 AAAA \x1b]0;title\x07\n"));
    EXPECT_EQ(authorizedKeysLine("ssh-ed25519 AAAAC3Nz anna@desk"),
              "restrict,port-forwarding,command=\"/bin/false\",permitopen=\"127.0.0.1:8787\" "
              "ssh-ed25519 AAAAC3Nz "
              "anna@desk");
    EXPECT_EQ(folderOf("/home/anna/.ssh/known_hosts"), "/home/anna/.ssh");
    EXPECT_EQ(folderOf("/known_hosts"), "/");
}

struct HostCase {
    const char* log;
    const char* host;
};

TEST(ConnectionProblemHost, NamesTheHostThatDoesNotResolve) {
    const HostCase cases[] = {
        {"ssh: Could not resolve hostname chat.invalid: Name or service not known\n",
         "chat.invalid"},
        {"ssh: Could not resolve hostname old.example: x\n"
         "ssh: Could not resolve hostname new.example: Temporary failure in name resolution\n",
         "new.example"},
        {"ssh: Could not resolve hostname $(reboot): Name or service not known\n", ""},
        {"ssh: Could not resolve hostname chat.invalid", ""},
        {"Permission denied (publickey).\n", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.log);
        EXPECT_EQ(unresolvedHostName(c.log), c.host);
    }
    EXPECT_EQ(describe(ConnectionProblem::HostUnresolved, "chat.invalid"),
              "Имя сервера chat.invalid не найдено: проверьте адрес сервера и сеть.");
    EXPECT_EQ(describe(ConnectionProblem::HostUnresolved),
              "Имя сервера не найдено: проверьте адрес сервера и сеть.");
    // Only that sentence names a host.
    EXPECT_EQ(describe(ConnectionProblem::KeyRefused, "chat"),
              describe(ConnectionProblem::KeyRefused));

    const std::pair<const char*, const char*> destinations[] = {
        {"mev@chat.example.org", "chat.example.org"},
        {"chat", "chat"},
        {"a@b@chat", "chat"},
        {"ssh://mev@chat.example.org:2222", "chat.example.org"},
        {"ssh://[::1]:2222", "::1"},
    };
    for (const auto& [destination, host] : destinations) {
        EXPECT_EQ(hostOfDestination(destination), host) << destination;
    }
}

}  // namespace
}  // namespace mev::ssh
