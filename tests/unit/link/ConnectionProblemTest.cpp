// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <string>

#include "link/ConnectionProblem.hpp"

namespace mev {
namespace {

// The log alone does not settle a row: the same refused key gives KeyRefused with code 255 and
// ClientFailed with code 143.
struct ExitCase {
    const char* name;
    // ssh exits with 255 for an error of its own. 143 is 128 + 15, the shell's way of writing an
    // end by SIGTERM.
    int code;
    // The text may end in LF, in CR LF or in nothing, and may hold lines the server sent.
    const char* log;
    ConnectionProblem expected;
};

// What OpenSSH 9.2 writes to standard error before it exits, and what a server makes it write.
const ExitCase kExits[] = {
    {"unresolved", 255, "ssh: Could not resolve hostname chat.invalid: Name or service not known\n",
     ConnectionProblem::HostUnresolved},
    {"resolver down", 255,
     "ssh: Could not resolve hostname chat.example.org: Temporary failure in name resolution\n",
     ConnectionProblem::HostUnresolved},
    {"refused", 255, "ssh: connect to host 192.0.2.7 port 22: Connection refused\n",
     ConnectionProblem::HostUnreachable},
    {"timed out", 255, "ssh: connect to host 192.0.2.7 port 22: Connection timed out\n",
     ConnectionProblem::HostUnreachable},
    {"no route", 255, "ssh: connect to host 192.0.2.7 port 22: No route to host\n",
     ConnectionProblem::HostUnreachable},
    {"closed during handshake", 255, "Connection closed by 192.0.2.7 port 22\n",
     ConnectionProblem::HostUnreachable},
    {"keep-alive lost", 255, "Timeout, server 192.0.2.7 not responding.\n",
     ConnectionProblem::HostUnreachable},
    {"unknown host key", 255,
     "No ED25519 host key is known for [127.0.0.1]:2222 and you have requested strict "
     "checking.\nHost key verification failed.\n",
     ConnectionProblem::HostKey},
    {"changed host key", 255,
     "@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@\n"
     "@    WARNING: REMOTE HOST IDENTIFICATION HAS CHANGED!     @\n"
     "@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@\n"
     "IT IS POSSIBLE THAT SOMEONE IS DOING SOMETHING NASTY!\n"
     "Host key for chat.example.org has changed and you have requested strict checking.\n"
     "Host key verification failed.\n",
     ConnectionProblem::HostKey},
    {"key refused", 255, "mev@chat.example.org: Permission denied (publickey).\n",
     ConnectionProblem::KeyRefused},
    {"socket taken", 255,
     "unix_listener: cannot bind to path /run/user/1000/mev/tunnel/forward: Address already "
     "in use\n"
     "Could not request local forwarding.\n",
     ConnectionProblem::ForwardFailed},
    {"newest line wins", 255,
     "mev@chat.example.org: Permission denied (publickey).\n"
     "ssh: Could not resolve hostname chat.example.org: Name or service not known\n",
     ConnectionProblem::HostUnresolved},
    {"no line ending", 255, "mev@host: Permission denied (publickey,password).",
     ConnectionProblem::KeyRefused},
    {"lines ending in CR LF", 255,
     "No ED25519 host key is known for [127.0.0.1]:2222 and you have requested strict "
     "checking.\r\nHost key verification failed.\r\n",
     ConnectionProblem::HostKey},
    {"closed after login", 255, "Connection to 127.0.0.1 closed by remote host.\r\n",
     ConnectionProblem::HostUnreachable},
    {"unknown failure", 255, "something unexpected\n", ConnectionProblem::ClientFailed},
    {"a signal", 143, "mev@host: Permission denied (publickey).\n",
     ConnectionProblem::ClientFailed},
    // A server's banner comes before ssh's own last line and may say anything.
    {"banner, then closed", 255,
     "Host key verification failed.\r\nmev@h: Permission denied (publickey).\n"
     "@    WARNING: REMOTE HOST IDENTIFICATION HAS CHANGED!     @\n"
     "Connection to 127.0.0.1 closed by remote host.\r\n",
     ConnectionProblem::HostUnreachable},
    {"banner without a line ending, then closed", 255,
     "Host key verification failed.Connection closed by 192.0.2.7 port 22\r\n",
     ConnectionProblem::HostUnreachable},
    {"banner, then a forward refused", 255,
     "Host key verification failed.\nbind [127.0.0.1]:18787: Address already in use\r\n"
     "Could not request local forwarding.\r\n",
     ConnectionProblem::ForwardFailed},
    {"banner glued to ssh's own line", 255,
     "Permission denied (publickey).Timeout, server 192.0.2.7 not responding.\r\n",
     ConnectionProblem::HostUnreachable},
    {"banner, then something ssh does not say so", 255,
     "Host key verification failed.\nPermission denied (publickey).\nDisconnected from x\n",
     ConnectionProblem::ClientFailed},
    // The client's output past its bound was left out: its own last line is not there.
    {"output left out", 255,
     "Host key verification failed.\nmev: 104857600 байт вывода клиента SSH пропущено\n",
     ConnectionProblem::ClientFailed},
    {"empty log", 1, "", ConnectionProblem::ClientFailed},
    {"clean exit", 0, "", ConnectionProblem::None},
};

TEST(ConnectionProblem, ClassifiesOpenSshExits) {
    for (const ExitCase& c : kExits) {
        // EXPECT lets the remaining rows run after a failure, and the name tells which row it was.
        EXPECT_EQ(classifyTunnelExit(c.code, c.log), c.expected) << c.name;
    }
}

TEST(ConnectionProblem, EveryProblemHasOneSentence) {
    // C++ cannot walk an enumeration, so the values are listed by hand, and a new one is covered
    // only once it is added here. None is left out because it has no sentence.
    for (auto problem : {ConnectionProblem::NoDestination, ConnectionProblem::HostUnresolved,
                         ConnectionProblem::HostUnreachable, ConnectionProblem::HostKey,
                         ConnectionProblem::KeyRefused, ConnectionProblem::ForwardFailed,
                         ConnectionProblem::PortTaken, ConnectionProblem::ServerSilent,
                         ConnectionProblem::ClientFailed, ConnectionProblem::NoAnswer}) {
        const std::string sentence = describe(problem);
        // This has to stop the test, since back() on an empty string is undefined.
        ASSERT_FALSE(sentence.empty());
        EXPECT_EQ(sentence.back(), '.');
        // A line feed anywhere would make it more than one line, even with the full stop in place.
        EXPECT_EQ(sentence.find('\n'), std::string::npos);
    }
    // With no problem the text is empty, so a caller can show the result without a case of its own
    // for None.
    EXPECT_EQ(describe(ConnectionProblem::None), "");
}

}  // namespace
}  // namespace mev
