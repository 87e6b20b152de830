// Who listens on a loopback port, read from the real /proc.

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "TestSupport.hpp"
#include "platform/linux/system/SocketOwner.hpp"

namespace mev {
namespace {

// A socket listening on a free port of `address` (host order), held by this process.
struct Listening {
    // With port 0 the kernel picks a free port during bind(), so the number is read back with
    // getsockname() afterwards.
    explicit Listening(std::uint32_t address = INADDR_LOOPBACK, int port = 0) {
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int yes = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_addr.s_addr = htonl(address);
        at.sin_port = htons(static_cast<std::uint16_t>(port));
        // True only when both bind() and listen() succeeded; tests assert it before trusting the
        // port.
        bound =
            ::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0 && ::listen(fd, 4) == 0;
        socklen_t length = sizeof at;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&at), &length);
        // The parameter hides the member of the same name, hence this->.
        this->port = ntohs(at.sin_port);
    }
    // Closing the descriptor ends the listening, so a scope decides how long the port is held.
    ~Listening() { ::close(fd); }
    int fd = -1;
    int port = 0;
    bool bound = false;
};

TEST(SocketOwner, TellsTheHolderOfTheListeningSocket) {
    Listening mine;
    ASSERT_TRUE(mine.bound);
    EXPECT_TRUE(SocketOwner::anyListener(mine.port));
    EXPECT_TRUE(SocketOwner::listensOnlyThere(mine.port, ::getpid()));
    EXPECT_FALSE(SocketOwner::listensOnlyThere(mine.port, ::getppid())) << "another process";
    // Process id 0 must not match, even though the port has a listener.
    EXPECT_FALSE(SocketOwner::listensOnlyThere(mine.port, 0));
}

TEST(SocketOwner, NobodyListeningIsNoOwner) {
    int port = 0;
    {
        // Listens and closes within the block, which leaves a port number that was just in use but
        // has no listener.
        Listening gone;
        port = gone.port;
    }
    EXPECT_FALSE(SocketOwner::anyListener(port));
    EXPECT_FALSE(SocketOwner::listensOnlyThere(port, ::getpid()));
}

TEST(SocketOwner, AConnectedSocketOnThePortIsNoListener) {
    Listening mine;
    ASSERT_TRUE(mine.bound);
    const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    at.sin_port = htons(static_cast<std::uint16_t>(mine.port));
    // No accept() is needed: the kernel completes the connection from the listen backlog, so an
    // established socket with the listener's port exists during the check.
    ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
    // The established pair shares the port; only the listener decides.
    EXPECT_TRUE(SocketOwner::listensOnlyThere(mine.port, ::getpid()));
    ::close(client);
}

}  // namespace
}  // namespace mev
