#pragma once

#include <string>
#include <string_view>

namespace mev {

// Why the web client does not come up, as far as mev can tell.
enum class ConnectionProblem {
    None,
    NoDestination,    // no server configured, or the configured one is refused
    HostUnresolved,   // the host name does not resolve
    HostUnreachable,  // no route, refused or timed out
    HostKey,          // the host key is unknown or has changed
    KeyRefused,       // the server does not accept the user's key
    ForwardFailed,    // the local port is taken or the forward was refused
    PortTaken,        // another program holds the tunnel's port, so mev cannot
    ServerSilent,     // the tunnel runs but the messenger does not answer
    ClientFailed,     // the SSH client ended for another reason
};

// The problem an SSH client's exit shows, read from its exit code and the last lines it
// wrote. OpenSSH exits with 255 on every connection error and says which in its log.
ConnectionProblem classifyTunnelExit(int exitCode, std::string_view logTail);

// One sentence for the user.
std::string describe(ConnectionProblem problem);

}  // namespace mev
