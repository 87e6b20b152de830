/*
 * Tells from the kernel's tables under /proc who listens on a TCP port at a loopback or wildcard
 * address. The tables give the inode of each such socket, the process's fd folder gives the inodes
 * it holds, and comparing the two sets yields the answer. The yes-or-no questions are both put to
 * that one comparison. Nothing is stored between calls, so an answer describes the moment it was
 * read.
 */
#include "platform/linux/system/SocketOwner.hpp"

#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

namespace mev {
namespace {

// The state column is hexadecimal: 0A is 10, TCP_LISTEN.
constexpr const char* kListenState = "0A";
// The kernel writes IPv4 addresses in host byte order: 127.0.0.1 is "0100007F" here.
constexpr const char* kLoopback4 = "0100007F";
constexpr const char* kAny4 = "00000000";
// A socket on the IPv6 wildcard can take IPv4 connections too, so it counts as well.
constexpr const char* kAny6 = "00000000000000000000000000000000";
// IPv6 addresses are written as four 32-bit numbers in host order, so the final 1 of ::1 shows as
// 01000000.
constexpr const char* kLoopback6 = "00000000000000000000000001000000";
constexpr const char* kMappedLoopback6 = "0000000000000000FFFF00000100007F";

// The inodes of sockets listening on `port` at an address a connection to 127.0.0.1 reaches.
void listeners(const std::string& table, int port, std::set<std::string>& inodes) {
    // A table that cannot be opened, such as tcp6 without IPv6, adds nothing.
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);  // the heading
    char wantedPort[8];
    // Compared as text, so the form must match the kernel's: 8080 is "1F90".
    std::snprintf(wantedPort, sizeof wantedPort, "%04X", port);
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
        if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
              timeout >> inode)) {
            continue;
        }
        if (state != kListenState) continue;
        const auto colon = local.find(':');
        if (colon == std::string::npos || local.substr(colon + 1) != wantedPort) continue;
        const std::string address = local.substr(0, colon);
        if (address == kLoopback4 || address == kAny4 || address == kAny6 ||
            address == kLoopback6 || address == kMappedLoopback6) {
            inodes.insert(inode);
        }
    }
}

std::set<std::string> socketsOf(const std::string& procRoot, int pid) {
    std::set<std::string> inodes;
    const std::string folder = procRoot + "/" + std::to_string(pid) + "/fd";
    DIR* dir = ::opendir(folder.c_str());
    // A process that is gone or whose folder may not be read holds nothing here, and who() then
    // answers Other.
    if (!dir) return inodes;
    while (dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        char target[128];
        const std::string link = folder + "/" + entry->d_name;
        const ssize_t length = ::readlink(link.c_str(), target, sizeof target - 1);
        if (length <= 0) continue;
        target[length] = '\0';
        // "socket:[12345]"
        const std::string text(target);
        if (text.rfind("socket:[", 0) == 0 && text.back() == ']') {
            // "socket:[12345]" has 14 characters: 8 before the number and 1 after leave 5,
            // "12345".
            inodes.insert(text.substr(8, text.size() - 9));
        }
    }
    ::closedir(dir);
    return inodes;
}

}  // namespace

PortListener SocketOwner::who(int port, int pid, const std::string& procRoot) {
    std::set<std::string> listening;
    listeners(procRoot + "/net/tcp", port, listening);
    listeners(procRoot + "/net/tcp6", port, listening);
    if (listening.empty()) return PortListener::Nobody;
    // Without a process to compare with, any listener is Other; anyListener() relies on this.
    if (pid <= 0) return PortListener::Other;
    const std::set<std::string> held = socketsOf(procRoot, pid);
    for (const std::string& inode : listening) {
        // One socket held elsewhere is enough, as when two processes share the port.
        if (!held.contains(inode)) return PortListener::Other;
    }
    return PortListener::ThisProcess;
}

bool SocketOwner::anyListener(int port, const std::string& procRoot) {
    return who(port, 0, procRoot) != PortListener::Nobody;
}

bool SocketOwner::listensOnlyThere(int port, int pid, const std::string& procRoot) {
    // False as well when nobody listens.
    return who(port, pid, procRoot) == PortListener::ThisProcess;
}

}  // namespace mev
