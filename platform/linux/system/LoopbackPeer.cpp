// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/linux/system/LoopbackPeer.hpp"
#include "platform/linux/system/Descriptor.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace mev {
namespace {

// The kernel's TCP_NEW_SYN_RECV, which the C library's list does not name.
constexpr int kNewSynReceived = 12;

// Whether a socket in `state` is a full socket with an owner: a listener, a closed socket or a
// time-wait or request mini-socket reports user 0, whoever made it.
bool ownedState(int state) {
    return state != TCP_LISTEN && state != TCP_CLOSE && state != TCP_TIME_WAIT &&
           state != kNewSynReceived;
}

// The kernel's text for an IPv4 address and port in /proc/net/tcp: the address's four bytes
// as one number in host order, the port in hexadecimal.
std::string procEndpoint(const sockaddr_in& at) {
    char text[16];
    std::snprintf(text, sizeof text, "%08X:%04X", static_cast<unsigned>(at.sin_addr.s_addr),
                  static_cast<unsigned>(ntohs(at.sin_port)));
    return text;
}

}  // namespace

std::optional<uid_t> LoopbackPeer::ownerFromNetlink(const sockaddr_in& peer,
                                                    const sockaddr_in& local) {
    Descriptor fd(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
    if (fd.get() < 0) return std::nullopt;
    // The kernel answers at once; never hang the main loop on it.
    const timeval patience{1, 0};
    ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);

    struct {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } message{};
    message.header.nlmsg_len = sizeof message;
    message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    // Not a dump: the one socket whose local end is the peer's and whose remote end is ours.
    message.header.nlmsg_flags = NLM_F_REQUEST;
    message.request.sdiag_family = AF_INET;
    message.request.sdiag_protocol = IPPROTO_TCP;
    message.request.idiag_states = ~0U;
    message.request.id.idiag_sport = peer.sin_port;
    message.request.id.idiag_dport = local.sin_port;
    message.request.id.idiag_src[0] = peer.sin_addr.s_addr;
    message.request.id.idiag_dst[0] = local.sin_addr.s_addr;
    message.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    message.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;

    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(fd.get(), &message, sizeof message, 0, reinterpret_cast<sockaddr*>(&kernel),
                 sizeof kernel) != static_cast<ssize_t>(sizeof message)) {
        return std::nullopt;
    }
    alignas(nlmsghdr) char answer[8192];
    ssize_t length = 0;
    do {
        length = ::recv(fd.get(), answer, sizeof answer, 0);
    } while (length < 0 && errno == EINTR);
    if (length <= 0) return std::nullopt;

    for (auto* header = reinterpret_cast<nlmsghdr*>(answer);
         NLMSG_OK(header, static_cast<unsigned>(length)); header = NLMSG_NEXT(header, length)) {
        if (header->nlmsg_type != SOCK_DIAG_BY_FAMILY) continue;  // an error: not found
        if (header->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) continue;
        const auto* found = static_cast<const inet_diag_msg*>(NLMSG_DATA(header));
        // A lookup falls back to a listener on the peer's address: take only the connected
        // socket itself.
        if (found->idiag_family != AF_INET || !ownedState(found->idiag_state) ||
            found->id.idiag_sport != peer.sin_port || found->id.idiag_dport != local.sin_port ||
            found->id.idiag_src[0] != peer.sin_addr.s_addr ||
            found->id.idiag_dst[0] != local.sin_addr.s_addr) {
            continue;
        }
        return static_cast<uid_t>(found->idiag_uid);
    }
    return std::nullopt;
}

std::optional<uid_t> LoopbackPeer::ownerFromProc(const sockaddr_in& peer, const sockaddr_in& local,
                                                 const std::string& procRoot) {
    const std::string wantedLocal = procEndpoint(peer);
    const std::string wantedRemote = procEndpoint(local);
    std::ifstream in(procRoot + "/net/tcp");
    std::string line;
    std::getline(in, line);  // the heading
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string slot, localText, remoteText, state, queues, timer, retransmits;
        unsigned long uid = 0;
        if (!(fields >> slot >> localText >> remoteText >> state >> queues >> timer >>
              retransmits >> uid)) {
            continue;
        }
        if (localText != wantedLocal || remoteText != wantedRemote) continue;
        if (!ownedState(static_cast<int>(std::strtol(state.c_str(), nullptr, 16)))) continue;
        return static_cast<uid_t>(uid);
    }
    return std::nullopt;
}

std::optional<uid_t> LoopbackPeer::owner(const sockaddr_in& peer, const sockaddr_in& local) {
    if (auto uid = ownerFromNetlink(peer, local)) return uid;
    return ownerFromProc(peer, local);
}

}  // namespace mev
