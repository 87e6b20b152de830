#pragma once

#include <string>

#include "platform/ChildProcess.hpp"

namespace mev {

// Who listens on a loopback TCP port, read from /proc. A program of another user can take the
// tunnel's port in the moment the SSH client lets it go; requests meant for the server must
// then not be written to it.
struct SocketOwner {
    // Who listens on `port` of 127.0.0.1 (or of every address), read in one pass: nobody,
    // process `pid` alone (never for pid 0), or another program.
    static PortListener who(int port, int pid, const std::string& procRoot = "/proc");

    // True when every socket listening on `port` of 127.0.0.1 (or of every address) is one of
    // process `pid`'s descriptors, and there is at least one. False for pid 0.
    static bool listensOnlyThere(int port, int pid, const std::string& procRoot = "/proc");
    // Whether some socket listens on `port` of 127.0.0.1 (or of every address) at all.
    static bool anyListener(int port, const std::string& procRoot = "/proc");
};

}  // namespace mev
