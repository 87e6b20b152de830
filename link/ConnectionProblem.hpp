// SPDX-License-Identifier: GPL-3.0-or-later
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
    NoAnswer,         // the link went quiet while the web client was up
};

// The problem an SSH client's exit shows, read from its exit code and the last line it wrote.
// OpenSSH exits with 255 on every connection error and says which as its last line; what a
// server's banner writes comes before that line, so it cannot pass for it.
ConnectionProblem classifyTunnelExit(int exitCode, std::string_view logTail);

// One sentence for the user; `host` is the server's name where the sentence names it (a
// name that does not resolve). It is shown as it is: pass only a checked name.
std::string describe(ConnectionProblem problem, std::string_view host = {});

// The host name ssh could not resolve, as its log names it; empty when the log does not say,
// or says something that is not a plain host name.
std::string unresolvedHostName(std::string_view logTail);

// The host of an SSH destination: "host" of "user@host" (or of "ssh://user@host:port").
std::string hostOfDestination(std::string_view destination);

}  // namespace mev
