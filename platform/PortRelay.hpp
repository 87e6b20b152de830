// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>

namespace mev {

struct PortRelaySpec {
    // The TCP port of 127.0.0.1 that is held.
    int port = 0;
    // The Unix socket each accepted connection is joined to.
    std::string socketPath;
};

enum class PortHold {
    Held,    // the port is ours and connections to it are taken
    Taken,   // another program holds the port
    Failed,  // it could not be bound for another reason
};

// Holds a TCP port of 127.0.0.1 for this program and joins each connection to it to a new
// connection on a Unix socket, passing the bytes unchanged both ways. A connection from a
// program of another user, or to a Unix socket another user listens on, is closed before a
// byte of it is read. Where nothing listens on the Unix socket, a connection is closed at once.
// Everything runs on the main loop, with no thread per connection.
class PortRelay {
public:
    virtual ~PortRelay() = default;
    // Binds and listens, unless already listening; says whether the port is now held.
    virtual PortHold hold() = 0;
    virtual bool holding() const = 0;
    // Lets the port go and ends every joined connection.
    virtual void release() = 0;
};

}  // namespace mev
