// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <optional>
#include <string>

#include <netinet/in.h>
#include <sys/types.h>

namespace mev {

// Which user owns the socket at the other end of a TCP connection made on this machine: the
// one that connected from `peer` to `local` (IPv4, as the accepting side sees them). Nothing
// when no such connecting socket is there any more, so a caller that lets only its own user in
// refuses what it cannot tell.
struct LoopbackPeer {
    // Asks the kernel for that one socket (netlink sock_diag), and reads /proc when that gives
    // no answer (no diagnostics module, say).
    static std::optional<uid_t> owner(const sockaddr_in& peer, const sockaddr_in& local);

    static std::optional<uid_t> ownerFromNetlink(const sockaddr_in& peer, const sockaddr_in& local);
    static std::optional<uid_t> ownerFromProc(const sockaddr_in& peer, const sockaddr_in& local,
                                              const std::string& procRoot = "/proc");
};

}  // namespace mev
