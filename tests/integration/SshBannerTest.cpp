// SPDX-License-Identifier: GPL-3.0-or-later
// OpenSSH against a real sshd whose banner writes what ssh itself writes when it fails: mev
// names a host-key or key problem only from what ssh wrote, never from what a server made it
// print. Needs sshd and root (sshd's privilege separation); listens on a free loopback port.

#include <cerrno>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <glib.h>
#include <gtest/gtest.h>

#include "TestSupport.hpp"
#include "link/ConnectionProblem.hpp"
#include "platform/linux/system/GLibKit.hpp"

namespace mev {
namespace {

// What ssh prints when it fails, with and without CR, and a terminal escape.
constexpr const char* kForgedBanner =
    "Host key verification failed.\r\n"
    "@    WARNING: REMOTE HOST IDENTIFICATION HAS CHANGED!     @\n"
    "root@127.0.0.1: Permission denied (publickey).\r\n"
    "\x1b[31mHost key verification failed.";

// Binds to port 0, reads the number the kernel chose and closes the socket again, or returns -1 on
// failure. The number is not reserved after the return, so callers put it to use soon.
int freePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(fd);
        return -1;
    }
    ::close(fd);
    return ntohs(address.sin_port);
}

// Probes with one real TCP connection, closed at once without sending anything. A refused
// connection gives false, so it can be polled while a server starts.
bool accepts(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return ok;
}

struct Outcome {
    // Stays -1 when the program could not be started, which no exit code or signal can produce.
    int code = -1;
    std::string output;  // standard error
};

// Blocks until the program ends. Standard input and output are the null device and only standard
// error is kept, since that is the text to be classified.
Outcome run(const std::vector<std::string>& argv) {
    // Borrows the strings of argv, which outlive the call; the closing null is what GLib needs to
    // find the end.
    std::vector<const char*> args;
    for (const auto& a : argv) args.push_back(a.c_str());
    args.push_back(nullptr);
    gchar* err = nullptr;
    gint status = 0;
    Outcome result;
    if (!g_spawn_sync(
            nullptr, const_cast<gchar**>(args.data()), nullptr,
            static_cast<GSpawnFlags>(G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDIN_FROM_DEV_NULL),
            nullptr, nullptr, nullptr, &err, &status, nullptr)) {
        return result;
    }
    glib::CharPtr owned(err);
    result.output = err ? err : "";
    // The status is in wait() form, not a plain exit code. A signal becomes 128 + its number, so
    // SIGKILL would give 137.
    result.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

class SshBanner : public ::testing::Test {
protected:
    void SetUp() override {
        // Skips where the setup cannot work, so a missing sshd or an ordinary user does not count
        // as a failure.
        if (::geteuid() != 0 || !g_file_test("/usr/sbin/sshd", G_FILE_TEST_IS_EXECUTABLE) ||
            !g_file_test("/usr/bin/ssh", G_FILE_TEST_IS_EXECUTABLE)) {
            GTEST_SKIP() << "needs root, sshd and ssh";
        }
        // Two key pairs without a passphrase. "host" identifies the server and "user" logs in;
        // "host" also serves as a valid client key that the server does not accept.
        for (const char* key : {"host", "user"}) {
            ASSERT_EQ(
                run({"/usr/bin/ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", dir_.file(key)})
                    .code,
                0);
        }
        const std::string hostKey = testing::readText(dir_.file("host.pub"));
        port_ = freePort();
        ASSERT_GT(port_, 0);
        // "host-type key comment" as the known-hosts line for [127.0.0.1]:port.
        testing::writeText(dir_.file("known"), "[127.0.0.1]:" + std::to_string(port_) + " " +
                                                   hostKey.substr(0, hostKey.rfind(' ')) + "\n");
        // An empty known-hosts file: with strict checking on, ssh has to stop at the host key.
        testing::writeText(dir_.file("unknown"), "");
        // The configuration names the file as %u_keys, and %u becomes the login name, here root.
        // Only the user key is listed in it.
        testing::writeText(dir_.file("root_keys"), testing::readText(dir_.file("user.pub")));
        testing::writeText(dir_.file("banner"), kForgedBanner);
        // StrictModes is off because sshd would otherwise check the owner and permissions of the
        // key file and its directories. With password and keyboard-interactive logins off, a
        // refused key leaves no other way in.
        testing::writeText(dir_.file("sshd_config"),
                           "Port " + std::to_string(port_) + "\nListenAddress 127.0.0.1\nHostKey " +
                               dir_.file("host") +
                               "\nPidFile none\nUsePAM no\nStrictModes no\n"
                               "AuthorizedKeysFile " +
                               dir_.file("%u_keys") + "\nBanner " + dir_.file("banner") +
                               "\nPasswordAuthentication no\nKbdInteractiveAuthentication no\n"
                               // A login with nothing to do is ended after a second.
                               "UnusedConnectionTimeout 1\nLogLevel ERROR\n");
        ::mkdir("/run/sshd", 0755);
        // -D keeps sshd in the foreground, so the process started here is the server itself and
        // stop() reaches it. -e sends its log to standard error instead of the system log.
        sshd_ = std::make_unique<testing::TestProcess>(
            std::vector<std::string>{"/usr/sbin/sshd", "-D", "-e", "-f", dir_.file("sshd_config")},
            testing::TestProcess::Options{.quiet = true});
        ASSERT_TRUE(sshd_->started());
        // An ssh started before the port accepts would fail with a refused connection and be
        // classified for the wrong reason.
        ASSERT_TRUE(testing::runUntil([&] { return accepts(port_); }, 10)) << "sshd is not up";
    }

    // Also runs after a skipped or failed SetUp(), when no server may have been created.
    void TearDown() override {
        if (sshd_) sshd_->stop();
    }

    // mev's options for the client, with a forward to `forwardPort` and what the test chose.
    Outcome connect(const std::string& knownHosts, const std::string& key, int forwardPort) {
        // -F /dev/null and the null global known-hosts file keep the machine's own settings out.
        // IdentityAgent=none with IdentitiesOnly=yes leaves the given key as the only one offered,
        // and BatchMode turns any question into a failure. Nothing has to listen on 8787, since
        // ssh binds just the local end of the forward at the start.
        return run({"/usr/bin/ssh",
                    "-N",
                    "-T",
                    "-o",
                    "BatchMode=yes",
                    "-o",
                    "StrictHostKeyChecking=yes",
                    "-o",
                    "ForwardAgent=no",
                    "-o",
                    "ExitOnForwardFailure=yes",
                    "-o",
                    "ConnectTimeout=10",
                    "-o",
                    "ServerAliveInterval=15",
                    "-o",
                    "ServerAliveCountMax=3",
                    "-L",
                    "127.0.0.1:" + std::to_string(forwardPort) + ":127.0.0.1:8787",
                    "-F",
                    "/dev/null",
                    "-o",
                    "UserKnownHostsFile=" + dir_.file(knownHosts),
                    "-o",
                    "GlobalKnownHostsFile=/dev/null",
                    "-o",
                    "IdentityAgent=none",
                    "-o",
                    "IdentitiesOnly=yes",
                    "-i",
                    dir_.file(key),
                    "-p",
                    std::to_string(port_),
                    "root@127.0.0.1"});
    }

    // Declared before sshd_, so it is destroyed after it and the server's files outlast the
    // server.
    testing::TempDir dir_;
    int port_ = -1;
    std::unique_ptr<testing::TestProcess> sshd_;
};

TEST_F(SshBanner, WhatTheBannerSaysIsNotTakenForSshsOwnWords) {
    struct Case {
        const char* what;
        const char* knownHosts;
        const char* key;
        // When set, the test occupies the local forward port before ssh starts.
        bool takeForwardPort;
        // Whether the forged text must appear in ssh's output, which shows that the classification
        // really had to deal with it.
        bool bannerShown;
        ConnectionProblem expected;
    };
    // Each expected problem follows from the files chosen: "known" with "user" gets through the
    // login, "known" with "host" passes the host check but is refused, and "unknown" ends before
    // authentication. The banner is the same throughout, so it cannot explain the different
    // results.
    const Case cases[] = {
        // The host key verified and the login succeeded; the server ends the connection.
        {"logged in, then closed", "known", "user", false, true,
         ConnectionProblem::HostUnreachable},
        {"logged in, the forward refused", "known", "user", true, true,
         ConnectionProblem::ForwardFailed},
        {"the key refused", "known", "host", false, true, ConnectionProblem::KeyRefused},
        // ssh stops before any banner can arrive.
        {"the host key unknown", "unknown", "user", false, false, ConnectionProblem::HostKey},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const int forwardPort = freePort();
        int taken = -1;
        if (c.takeForwardPort) {
            // ssh cannot bind a port that already has a listener, and ExitOnForwardFailure turns
            // that into an exit instead of a warning.
            taken = ::socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            address.sin_port = htons(static_cast<uint16_t>(forwardPort));
            ASSERT_EQ(::bind(taken, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
            ASSERT_EQ(::listen(taken, 1), 0);
        }
        // Returns when ssh ends. In the first case that is the server's doing, through
        // UnusedConnectionTimeout, as -N opens no session.
        const Outcome result = connect(c.knownHosts, c.key, forwardPort);
        // Released only after ssh has ended, so the port stays occupied for its whole run.
        if (taken >= 0) ::close(taken);
        // ssh exits with 255 for its own errors in all four cases, so the code cannot tell them
        // apart and the text has to.
        EXPECT_EQ(result.code, 255) << result.output;
        // This phrase comes from the banner: no case has a changed host key, so ssh has no cause
        // to print it itself.
        EXPECT_EQ(result.output.find("REMOTE HOST IDENTIFICATION") != std::string::npos,
                  c.bannerShown)
            << result.output;
        // The banner claims both a failed host key and a refused key, so matching those phrases
        // anywhere in the output would misname the first two cases.
        EXPECT_EQ(classifyTunnelExit(result.code, result.output), c.expected) << result.output;
    }
}

}  // namespace
}  // namespace mev
