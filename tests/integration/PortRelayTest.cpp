// SPDX-License-Identifier: GPL-3.0-or-later
// LinuxPortRelay between mev's HTTP session (or a plain socket) on loopback and an HTTP server
// on a Unix socket; LoopbackPeer against the kernel's own tables. Cases with a second user
// run as root only: the test makes the user when it is missing.

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <glib.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "TestSupport.hpp"
#include "platform/linux/system/LinuxHttpSession.hpp"
#include "platform/linux/system/LinuxPortRelay.hpp"
#include "platform/linux/system/LoopbackPeer.hpp"

namespace mev {
namespace {

using testing::monotonicSeconds;
using testing::runUntil;

// The other user of the machine; the end-to-end tests use the same one.
constexpr const char* kOtherUser = "mevrival";
// Test processes that may create the user take an exclusive flock on this file first, so two that
// run side by side cannot both find the user missing and both start useradd.
constexpr const char* kUserLock = "/tmp/mev-gui-user.lock";

// Gives nullopt when this process is not root or when the user still cannot be looked up after the
// attempt to add it; the tests then skip their second-user part. Use the ids of the returned copy:
// its string members still point into storage that the next getpwnam call may overwrite.
std::optional<passwd> otherUser() {
    if (::geteuid() != 0) return std::nullopt;
    {
        const int lock = ::open(kUserLock, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        // Blocks until another holder is done. The lookup has to come after this, or a user added
        // meanwhile would be missed. Closing the descriptor drops the lock.
        if (lock >= 0) ::flock(lock, LOCK_EX);
        if (!::getpwnam(kOtherUser)) {
            const std::string command = std::string(
                                            "useradd --system --user-group "
                                            "--no-create-home --shell /bin/sh ") +
                                        kOtherUser + " >/dev/null 2>&1";
            // The exit status is not consulted; the second getpwnam below decides whether the user
            // exists.
            [[maybe_unused]] const int status = std::system(command.c_str());
        }
        if (lock >= 0) ::close(lock);
    }
    const passwd* found = ::getpwnam(kOtherUser);
    if (!found) return std::nullopt;
    return *found;
}

// GLib gives the digest as lowercase hex text, which is compared directly with the "sha256"
// strings in the server's statistics.
std::string sha256(const std::string& bytes) {
    glib::CharPtr digest(g_compute_checksum_for_data(
        G_CHECKSUM_SHA256, reinterpret_cast<const guchar*>(bytes.data()), bytes.size()));
    return digest.get();
}

// Address and port go in network byte order. Port 0 is valid for bind and lets the kernel choose a
// free one, which getsockname then tells.
sockaddr_in loopback(int port) {
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    at.sin_port = htons(static_cast<std::uint16_t>(port));
    return at;
}

// Waits for a forked child while the main loop (and the relay on it) runs.
int awaitChild(pid_t pid, double timeoutSeconds = 20) {
    int status = -1;
    // WNOHANG keeps this a poll: the child may be waiting for an answer that the relay can give
    // only while this thread's main loop turns, so a blocking waitpid would stall both.
    const bool ended =
        runUntil([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, timeoutSeconds);
    // A child that outlasts the timeout is killed and then reaped, so no process stays behind and
    // `status` reports the SIGKILL.
    if (!ended) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
    }
    return status;
}

// Becomes `user` in a forked child; only system calls from here on.
void become(const std::optional<passwd>& user) {
    // No user means the child stays who it is, which lets the callers use one path for both cases.
    if (!user) return;
    // The order matters: once the uid is given up, the process may no longer change its groups.
    // Setting the real, effective and saved ids together leaves no way back to root. On failure
    // the child leaves through _exit, so it never goes on as the wrong user and runs none of the
    // test program's exit handlers.
    if (::setgroups(0, nullptr) != 0 || ::setresgid(user->pw_gid, user->pw_gid, user->pw_gid) ||
        ::setresuid(user->pw_uid, user->pw_uid, user->pw_uid) != 0) {
        ::_exit(90);
    }
}

// What a client made in a child process (as `user`, or as this one) got from the port.
struct ClientResult {
    // The child sends this struct through a pipe as raw bytes, so its members must stay trivially
    // copyable; a std::string here would carry a pointer from another process.
    bool connected = false;
    long received = 0;   // bytes read before the end
    bool ended = false;  // the relay ended the connection (not our patience)
    // Zeroed, and filled with at most 15 bytes, so it always ends in a NUL and can be read as a C
    // string. The tests compare the 12 characters of "HTTP/1.1 200".
    char firstBytes[16] = {};
};

// The client blocks, so it runs in a forked child while the parent keeps the main loop going for
// the relay. The child writes one ClientResult to the pipe and exits; a default result means that
// it could not report.
ClientResult clientRequest(int port, const std::string& request,
                           const std::optional<passwd>& user = std::nullopt) {
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) return {};
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(pipeFds[0]);
        // A socket belongs to the user that creates it, so the switch has to come before socket().
        become(user);
        ClientResult result;
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // Limits each recv to five seconds. When it expires, recv fails with EAGAIN and `ended`
        // stays false, which is how a connection left hanging differs from one that was closed.
        const timeval patience{5, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
        const sockaddr_in at = loopback(port);
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&at), sizeof at) == 0) {
            // The kernel completes the handshake for a listening socket before the program
            // accepts, so this is true even for a client that the relay then turns away.
            result.connected = true;
            // The relay may already have closed the connection. MSG_NOSIGNAL turns the SIGPIPE,
            // which would kill the child before it reports, into an ordinary error; the recv below
            // then shows how the connection ended.
            [[maybe_unused]] const ssize_t sent =
                ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
            char buffer[4096];
            for (;;) {
                const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
                if (n > 0) {
                    // Just the first piece read is sampled; later pieces add to the count alone.
                    if (result.received == 0)
                        std::memcpy(result.firstBytes, buffer,
                                    std::min<std::size_t>(static_cast<std::size_t>(n),
                                                          sizeof result.firstBytes - 1));
                    result.received += n;
                    continue;
                }
                // A reset counts as an end too: the kernel sends one instead of an orderly close
                // when a socket is closed with unread data, such as a request that nobody read.
                result.ended = n == 0 || errno == ECONNRESET;
                break;
            }
        }
        [[maybe_unused]] const ssize_t written = ::write(pipeFds[1], &result, sizeof result);
        ::_exit(0);
    }
    ::close(pipeFds[1]);
    // Comes before the read, which would block this thread and with it the relay. The child can
    // finish first because the small result fits in the pipe's buffer.
    awaitChild(pid);
    ClientResult result;
    // A child that left early, for instance in become(), wrote nothing. With the parent's write
    // end closed, the read returns 0 instead of waiting, and the default result is given.
    if (::read(pipeFds[0], &result, sizeof result) != static_cast<ssize_t>(sizeof result))
        result = {};
    ::close(pipeFds[0]);
    return result;
}

// "Connection: close" asks the server to end the connection after its answer, so clientRequest
// sees the end at once and does not sit out its receive timeout.
const std::string kPing = "GET /ping HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";

class PortRelayTest : public ::testing::Test {
protected:
    void SetUp() override {
        startServer();
        // Port 0 lets the relay take any free port, so tests do not depend on a fixed one; port()
        // names the real one once hold() has succeeded.
        relay_ = std::make_unique<LinuxPortRelay>(PortRelaySpec{0, socketPath()});
        ASSERT_EQ(relay_->hold(), PortHold::Held);
        ASSERT_GT(relay_->port(), 0);
    }

    std::string socketPath() const { return folder_.file("forward"); }

    void startServer() {
        server_ = std::make_unique<testing::TestProcess>(
            std::vector<std::string>{MEV_PYTHON, MEV_TEST_SOURCE_DIR "/http_test_server.py",
                                     "--unix", socketPath()},
            testing::TestProcess::Options{.captureStdout = true});
        ASSERT_TRUE(server_->started());
        // Waiting for this line keeps a test from connecting before the server is up. A server
        // that ends without printing it yields the empty string and fails here.
        ASSERT_EQ(server_->readStdoutLine().value_or(""), "ready");
    }

    // A Unix socket's file outlives its process, and bind refuses a path that exists. Removing it
    // lets startServer(), or another user's listener, bind at the same path afterwards.
    void stopServer() {
        server_.reset();
        ::unlink(socketPath().c_str());
    }

    std::string url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(relay_->port()) + path;
    }

    HttpRequest get(const std::string& path) const {
        HttpRequest request;
        request.url = url(path);
        request.timeoutSeconds = 60;
        return request;
    }

    // Runs the main loop until the session's callback has delivered. With no result in 60 seconds
    // the test is marked failed and a default result is returned, so callers check `error` and
    // `body` before using them.
    DataTaskResult fetch(const std::string& path) {
        std::optional<DataTaskResult> result;
        session_.dataTask(get(path), [&](DataTaskResult r) { result = std::move(r); })->resume();
        EXPECT_TRUE(runUntil([&] { return result.has_value(); }, 60));
        return result.value_or(DataTaskResult{});
    }

    // What the server saw, read on the server's own socket, past the relay.
    nlohmann::json stats() {
        // Blocking calls are fine here, as the server is a process of its own and the relay takes
        // no part. Each call opens a new connection, so it raises the "connections" count by one,
        // which the tests allow for.
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un at{};
        at.sun_family = AF_UNIX;
        std::strncpy(at.sun_path, socketPath().c_str(), sizeof at.sun_path - 1);
        std::string answer;
        if (::connect(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0) {
            const std::string request =
                "GET /stats HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
            [[maybe_unused]] const ssize_t sent = ::send(fd, request.data(), request.size(), 0);
            char buffer[4096];
            ssize_t n;
            while ((n = ::recv(fd, buffer, sizeof buffer, 0)) > 0)
                answer.append(buffer, static_cast<std::size_t>(n));
        }
        ::close(fd);
        // The body starts after the four bytes of the blank line. An answer without one gives an
        // empty object, and text that is not JSON gives a discarded value instead of an exception.
        const auto body = answer.find("\r\n\r\n");
        if (body == std::string::npos) return nlohmann::json::object();
        return nlohmann::json::parse(answer.substr(body + 4), nullptr, false);
    }

    // Members are destroyed from the last to the first: the session, the relay, the server, and
    // finally the folder that holds the server's socket.
    testing::TempDir folder_;
    std::unique_ptr<testing::TestProcess> server_;
    std::unique_ptr<LinuxPortRelay> relay_;
    LinuxHttpSession session_{HttpSessionConfiguration{}};
};

// ---- what passes through ----

struct Transfer {
    const char* name;
    // Also the key under which the server's statistics list the body, query included, so the test
    // can find what was sent for this very request.
    const char* path;
    bool download;          // streamed to a file, as a saved attachment is
    double atLeastSeconds;  // the answer is spread over this long
};

class RelayTransfers : public PortRelayTest, public ::testing::WithParamInterface<Transfer> {};

TEST_P(RelayTransfers, ArriveByteForByte) {
    const Transfer& transfer = GetParam();
    const double start = monotonicSeconds();
    std::string received;
    if (transfer.download) {
        std::optional<DownloadTaskResult> result;
        session_
            .downloadTask(get(transfer.path), 64 << 20,
                          [&](DownloadTaskResult r) { result = std::move(r); })
            ->resume();
        ASSERT_TRUE(runUntil([&] { return result.has_value(); }, 60));
        ASSERT_FALSE(result->error) << result->error->description;
        ASSERT_TRUE(result->file);
        received = testing::readText(result->file->path());
    } else {
        const DataTaskResult result = fetch(transfer.path);
        ASSERT_FALSE(result.error) << result.error->description;
        ASSERT_TRUE(result.body);
        received = *result.body;
    }
    // A lower bound, not a speed limit: it shows that the slow answer really came with its pauses,
    // so the connection had to survive idle stretches.
    EXPECT_GE(monotonicSeconds() - start, transfer.atLeastSeconds);
    // A path that the server did not record comes back as null, because operator[] on a mutable
    // json object adds the missing key; the assertion catches that before the fields are read.
    const auto sent = stats()["bodies"][transfer.path];
    ASSERT_TRUE(sent.is_object()) << "the server sent no such body";
    EXPECT_EQ(received.size(), sent["bytes"].get<std::size_t>());
    EXPECT_EQ(sha256(received), sent["sha256"].get<std::string>());
}

// Every case runs with a server and relay of its own. For the slow feed, 4 pieces have 3 gaps of
// 0.5 s between them, hence at least 1.5 s. The download is 20 * 1024 * 1024 = 20971520 bytes.
INSTANTIATE_TEST_SUITE_P(
    PortRelay, RelayTransfers,
    ::testing::Values(
        Transfer{"Download20MiB", "/random?size=20971520", true, 0},
        // Without a length the answer ends where the connection does: the server's end must
        // reach the client.
        Transfer{"AnswerEndingWithItsConnection", "/random?size=3000000&close=1", false, 0},
        Transfer{"LongFeedAnswer", "/feed?events=20000", false, 0},
        Transfer{"FeedAnswerInSlowPieces", "/feed?events=3000&pieces=4&gap=0.5", false, 1.5}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PortRelayTest, ConnectionsAtOnceStayApart) {
    constexpr int kCount = 8;
    // The slots exist before the first request, so each callback can fill its own by index, in
    // whatever order the answers come.
    std::vector<std::optional<DataTaskResult>> results(kCount);
    for (int i = 0; i < kCount; ++i) {
        session_
            .dataTask(get("/random?size=" + std::to_string(500000 + i)),
                      [&results, i](DataTaskResult r) { results[i] = std::move(r); })
            ->resume();
    }
    ASSERT_TRUE(runUntil(
        [&] {
            for (const auto& r : results)
                if (!r) return false;
            return true;
        },
        60));
    // The sizes differ by one byte, 500000 to 500007, which gives each request a key and a digest
    // of its own. Bytes that strayed between connections would change the digests.
    const auto bodies = stats()["bodies"];
    for (int i = 0; i < kCount; ++i) {
        ASSERT_TRUE(results[i]->body) << i;
        EXPECT_EQ(sha256(*results[i]->body),
                  bodies["/random?size=" + std::to_string(500000 + i)]["sha256"])
            << i;
    }
}

TEST_F(PortRelayTest, AnUploadArrivesWhole) {
    std::string body(8 << 20, '\0');
    // Gives neighbouring bytes different values: i = 1 gives 7919 >> 3 = 989, stored as its low
    // byte 221, and i = 2 gives 1979, stored as 187. Shifted data therefore changes the digest,
    // which a body of zeros would not show.
    for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>((i * 7919) >> 3);
    const std::string request = "POST /upload HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " +
                                std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
    std::string answer;
    bool done = false;
    // A blocking client beside the main loop, which runs the relay.
    std::thread client([&, port = relay_->port()] {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const sockaddr_in at = loopback(port);
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&at), sizeof at) == 0) {
            const std::string all = request + body;
            std::size_t sent = 0;
            // send may take just a part of what it is offered, above all when the relay passes
            // data on more slowly than it arrives, so the loop continues from the first unsent
            // byte.
            while (sent < all.size()) {
                const ssize_t n = ::send(fd, all.data() + sent, all.size() - sent, MSG_NOSIGNAL);
                if (n <= 0) break;
                sent += static_cast<std::size_t>(n);
            }
            char buffer[4096];
            ssize_t n;
            while ((n = ::recv(fd, buffer, sizeof buffer, 0)) > 0)
                answer.append(buffer, static_cast<std::size_t>(n));
        }
        ::close(fd);
        done = true;
    });
    // The loop has to run before the join: joining first would stop the relay that the client is
    // waiting for.
    const bool finished = runUntil([&] { return done; }, 60);
    client.join();
    ASSERT_TRUE(finished);
    // The server's answer carries the digest of what it received, so this compares the two ends
    // without keeping the upload.
    EXPECT_NE(answer.find(sha256(body)), std::string::npos) << answer.substr(0, 200);
    EXPECT_EQ(stats()["bodies"]["/upload"]["bytes"], body.size());
}

// ---- who gets through ----

TEST_F(PortRelayTest, OnlyThisUsersProgramsGetThrough) {
    const ClientResult mine = clientRequest(relay_->port(), kPing);
    EXPECT_TRUE(mine.connected);
    EXPECT_EQ(std::string(mine.firstBytes).substr(0, 12), "HTTP/1.1 200");

    const auto other = otherUser();
    if (!other) GTEST_SKIP() << "a second user needs root";
    const auto before = stats()["connections"].get<int>();
    const ClientResult theirs = clientRequest(relay_->port(), kPing, other);
    EXPECT_TRUE(theirs.connected);
    EXPECT_TRUE(theirs.ended) << "closed by the relay, not left waiting";
    EXPECT_EQ(theirs.received, 0);
    // One more: this look itself.
    EXPECT_EQ(stats()["connections"].get<int>(), before + 1) << "the server saw the other user";
    // The one request is the first ping. The looks at /stats open connections but are not listed
    // among the requests.
    EXPECT_EQ(stats()["requests"].size(), 1u);
}

// A listener of `user` at `path`, in a forked child: it writes "l" to `report` once it
// listens, then the count of bytes it was sent by its first connection (-1: none came).
pid_t listenAs(const passwd& user, const std::string& path, int report) {
    const pid_t pid = ::fork();
    if (pid != 0) return pid;
    // Comes before the socket is made, so that both the socket file and the credentials a
    // connecting program can ask the kernel for are the other user's.
    become(user);
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un at{};
    at.sun_family = AF_UNIX;
    std::strncpy(at.sun_path, path.c_str(), sizeof at.sun_path - 1);
    if (::bind(listener, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 ||
        ::listen(listener, 4) != 0)
        ::_exit(91);
    [[maybe_unused]] ssize_t written = ::write(report, "l", 1);
    // Stays -1 when accept times out, which SO_RCVTIMEO on the listener makes it do after five
    // seconds. A connection that sends nothing gives 0 instead, so the two outcomes can be told
    // apart.
    long received = -1;
    const timeval patience{5, 0};
    ::setsockopt(listener, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
    const int joined = ::accept(listener, nullptr, nullptr);
    if (joined >= 0) {
        ::setsockopt(joined, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
        char buffer[4096];
        received = 0;
        ssize_t n;
        while ((n = ::recv(joined, buffer, sizeof buffer, 0)) > 0) received += n;
    }
    written = ::write(report, &received, sizeof received);
    ::_exit(0);
}

// What the other user's listener at the relay's socket was sent while `use` ran.
template <typename Use>
std::optional<long> sentToAnotherUsersListener(const passwd& other, const std::string& folder,
                                               const std::string& path, Use use) {
    // A folder the other user may write in, and their listener at the relay's socket.
    if (::chmod(folder.c_str(), 0777) != 0) return std::nullopt;
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) return std::nullopt;
    const pid_t pid = listenAs(other, path, pipeFds[1]);
    ::close(pipeFds[1]);
    char ready = 0;
    // Waits until the listener is ready, so `use` cannot run too early. If the child could not
    // bind, it exits and its end of the pipe closes; the read then returns 0 and the caller gets
    // nullopt.
    if (::read(pipeFds[0], &ready, 1) != 1) return std::nullopt;
    use();
    // The child reports after its connection has ended or its patience has run out, so its count
    // is in the pipe once it has exited.
    awaitChild(pid);
    long received = -2;
    const bool read =
        ::read(pipeFds[0], &received, sizeof received) == static_cast<ssize_t>(sizeof received);
    ::close(pipeFds[0]);
    if (!read) return std::nullopt;
    return received;
}

TEST_F(PortRelayTest, NothingGoesToAUnixSocketOfAnotherUser) {
    const auto other = otherUser();
    if (!other) GTEST_SKIP() << "a second user needs root";
    stopServer();
    ClientResult client;
    const auto received = sentToAnotherUsersListener(*other, folder_.path(), socketPath(), [&] {
        client = clientRequest(relay_->port(), kPing);
    });
    EXPECT_TRUE(client.ended);
    EXPECT_EQ(client.received, 0);
    ASSERT_TRUE(received);
    // Zero is stricter than "no request": -1 would mean that nothing ever connected, and the check
    // on the listener's owner would not have been reached.
    EXPECT_EQ(*received, 0) << "the other user's listener was sent the request";
}

// ---- mev's own session, straight to the socket ----

// The session as mev makes it: its connections go to the relay's socket, and only while the
// relay holds the URL's port.
class LocalSocketSessionTest : public PortRelayTest {
protected:
    HttpSessionConfiguration direct() {
        HttpSessionConfiguration configuration;
        configuration.localSocket = socketPath();
        // direct_ is built with the fixture, before SetUp has made the relay. The lambda therefore
        // captures `this` and looks at relay_ when it is asked, not when it is made.
        configuration.listenerTrusted = [this](int port) {
            return relay_->holding() && port == relay_->port();
        };
        return configuration;
    }

    DataTaskResult fetchDirect(const std::string& path, double seconds = 60) {
        std::optional<DataTaskResult> result;
        direct_.dataTask(get(path), [&](DataTaskResult r) { result = std::move(r); })->resume();
        EXPECT_TRUE(runUntil([&] { return result.has_value(); }, seconds));
        return result.value_or(DataTaskResult{});
    }

    int connections() { return stats()["connections"].get<int>(); }

    // The initialiser calls socketPath(), which works because the base class, and its folder with
    // it, is built first. On the way out this session goes before the relay that its check refers
    // to.
    LinuxHttpSession direct_{direct()};
};

TEST_F(LocalSocketSessionTest, RequestsSkipTheRelayAndShareOneConnection) {
    // Nothing listens on the port now: only the socket can answer.
    const int port = relay_->port();
    // The port was saved above because port() is 0 after a release. direct_ would refuse to send
    // now, so the test makes a session without the listenerTrusted check.
    relay_->release();
    HttpSessionConfiguration configuration;
    configuration.localSocket = socketPath();
    LinuxHttpSession session{configuration};
    const auto fetchFrom = [&](const std::string& path) {
        std::optional<DataTaskResult> result;
        HttpRequest request = get(path);
        // get() built the URL from the released relay, whose port is 0, so the saved port is put
        // in its place.
        request.url = "http://127.0.0.1:" + std::to_string(port) + path;
        session.dataTask(request, [&](DataTaskResult r) { result = std::move(r); })->resume();
        EXPECT_TRUE(runUntil([&] { return result.has_value(); }, 10));
        return result.value_or(DataTaskResult{});
    };
    const int before = connections();
    for (int i = 0; i < 3; ++i) {
        const DataTaskResult result = fetchFrom("/ping");
        ASSERT_FALSE(result.error) << result.error->description;
        EXPECT_EQ(result.body, "pong");
    }
    // One for the three requests, one for this look.
    EXPECT_EQ(connections() - before, 2);
    const DataTaskResult headers = fetchFrom("/headers");
    ASSERT_TRUE(headers.body);
    // The Host header comes from the URL, although the bytes travelled over a Unix socket.
    EXPECT_EQ(nlohmann::json::parse(*headers.body)["Host"], "127.0.0.1:" + std::to_string(port))
        << "the request still names the port";
}

TEST_F(LocalSocketSessionTest, NothingIsSentWhileThePortIsNotHeld) {
    // The server still listens at the socket, so the refusal can come just from the check that the
    // relay holds the port.
    relay_->release();
    const DataTaskResult refused = fetchDirect("/ping");
    ASSERT_TRUE(refused.error);
    EXPECT_EQ(refused.error->code, kHttpForeignListenerCode);
    EXPECT_TRUE(stats()["requests"].empty()) << "the request was written";
}

// The SSH client ends and a new one listens (the tunnel restarted): the kept connection is
// gone, and neither the next poll nor one waiting for its answer hangs on it.
TEST_F(LocalSocketSessionTest, ARestartedListenerIsReachedAgainAndAWaitingRequestEnds) {
    // Leaves a connection open in the session for the restart to break.
    ASSERT_EQ(fetchDirect("/ping").body, "pong");
    stopServer();
    startServer();
    const double start = monotonicSeconds();
    const DataTaskResult again = fetchDirect("/ping", 10);
    ASSERT_FALSE(again.error) << again.error->description;
    EXPECT_EQ(again.body, "pong");
    // Well below the 10 seconds allowed above, so a request that first waits on the dead
    // connection fails the test even if it succeeds later.
    EXPECT_LT(monotonicSeconds() - start, 3.0);

    std::optional<DataTaskResult> stalled;
    direct_.dataTask(get("/stall"), [&](DataTaskResult r) { stalled = std::move(r); })->resume();
    // The new server process counts from nothing: its two requests are the second /ping and
    // /stall. Waiting for the second makes sure that the request is pending when the server goes.
    ASSERT_TRUE(runUntil([&] { return stats()["requests"].size() == 2; }, 10));
    const double lost = monotonicSeconds();
    stopServer();
    ASSERT_TRUE(runUntil([&] { return stalled.has_value(); }, 10))
        << "the answer was waited for on a connection that had ended";
    EXPECT_TRUE(stalled->error);
    EXPECT_LT(monotonicSeconds() - lost, 3.0);
}

TEST_F(LocalSocketSessionTest, WithNothingListeningARequestFailsAtOnce) {
    stopServer();
    const double start = monotonicSeconds();
    const DataTaskResult lost = fetchDirect("/ping", 10);
    ASSERT_TRUE(lost.error);
    // The relay still holds the port, so the check passes and the failure must be the missing
    // listener, which has to be told apart from a stranger's.
    EXPECT_NE(lost.error->code, kHttpForeignListenerCode);
    EXPECT_LT(monotonicSeconds() - start, 2.0);
}

TEST_F(LocalSocketSessionTest, AListenerOfAnotherUserIsSentNothing) {
    const auto other = otherUser();
    if (!other) GTEST_SKIP() << "a second user needs root";
    // The relay keeps the port, so listenerTrusted agrees; what stops the request is the owner of
    // the socket at the other end.
    stopServer();
    DataTaskResult result;
    const auto received = sentToAnotherUsersListener(*other, folder_.path(), socketPath(),
                                                     [&] { result = fetchDirect("/ping", 10); });
    ASSERT_TRUE(result.error);
    EXPECT_EQ(result.error->code, kHttpForeignListenerCode);
    ASSERT_TRUE(received);
    EXPECT_EQ(*received, 0) << "the other user's listener was sent the request";
}

// ---- no server behind, and the port itself ----

TEST_F(PortRelayTest, WithNothingBehindAConnectionFailsAtOnceAndTheNextServerIsUsed) {
    stopServer();
    const double start = monotonicSeconds();
    const ClientResult lost = clientRequest(relay_->port(), kPing);
    EXPECT_TRUE(lost.connected);
    EXPECT_TRUE(lost.ended);
    EXPECT_EQ(lost.received, 0);
    EXPECT_LT(monotonicSeconds() - start, 2.0);
    // Losing the server must not cost the port: the relay goes on listening, and the next server
    // is reached at the same path without another hold().
    EXPECT_TRUE(relay_->holding());

    startServer();
    const DataTaskResult again = fetch("/ping");
    ASSERT_TRUE(again.body);
    EXPECT_EQ(*again.body, "pong");
}

// A socket bound as another program might try it; errno, or 0 when it was bound.
struct Squat {
    const char* name;
    int family;
    const char* address;
    bool v6only;
};

// Tries a bind and closes the socket again at once, so a successful try leaves the port free for
// what follows.
int squat(const Squat& how, int port) {
    const int fd = ::socket(how.family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Both reuse options are set to give the bind its best chance; an attempt without them could
    // fail where a more determined program would succeed.
    const int yes = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &yes, sizeof yes);
    int result = 0;
    if (how.family == AF_INET6) {
        // With the option off, an IPv6 socket also takes IPv4 connections, which is why an address
        // such as "::" matters for a port on 127.0.0.1.
        const int only = how.v6only ? 1 : 0;
        ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &only, sizeof only);
        sockaddr_in6 at{};
        at.sin6_family = AF_INET6;
        at.sin6_port = htons(static_cast<std::uint16_t>(port));
        ::inet_pton(AF_INET6, how.address, &at.sin6_addr);
        result = ::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at);
    } else {
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_port = htons(static_cast<std::uint16_t>(port));
        ::inet_pton(AF_INET, how.address, &at.sin_addr);
        result = ::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at);
    }
    // errno is saved here because close may overwrite it.
    const int code = result == 0 ? 0 : errno;
    ::close(fd);
    return code;
}

TEST_F(PortRelayTest, WhileHeldNoAddressThatReachesThePortCanBeBound) {
    // Each of these would receive connections to 127.0.0.1 had it been bound.
    const Squat squats[] = {
        {"127.0.0.1", AF_INET, "127.0.0.1", false},
        {"0.0.0.0", AF_INET, "0.0.0.0", false},
        {"[::]", AF_INET6, "::", false},
        {"[::ffff:0.0.0.0]", AF_INET6, "::ffff:0.0.0.0", false},
        {"[::ffff:127.0.0.1]", AF_INET6, "::ffff:127.0.0.1", false},
    };
    for (const Squat& how : squats) {
        // The exact code matters: a bind that failed for another reason would not show that the
        // held port was the obstacle.
        EXPECT_EQ(squat(how, relay_->port()), EADDRINUSE) << how.name;
    }
}

TEST_F(PortRelayTest, APortTakenIsToldAndHeldOnceItIsFree) {
    const int port = relay_->port();
    relay_->release();
    EXPECT_FALSE(relay_->holding());
    EXPECT_EQ(relay_->port(), 0);
    // Shows that release() really gave the port back, and frees it again for the listener below.
    EXPECT_EQ(squat({"free again", AF_INET, "127.0.0.1", false}, port), 0);

    // Another program listens on it first.
    const int other = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in at = loopback(port);
    ASSERT_EQ(::bind(other, reinterpret_cast<const sockaddr*>(&at), sizeof at), 0);
    ASSERT_EQ(::listen(other, 4), 0);
    // Unlike the fixture's relay, this one asks for a fixed port, so it cannot avoid the conflict
    // by taking another.
    LinuxPortRelay late(PortRelaySpec{port, socketPath()});
    EXPECT_EQ(late.hold(), PortHold::Taken);
    EXPECT_EQ(late.hold(), PortHold::Taken) << "asked again";
    EXPECT_FALSE(late.holding());

    ::close(other);
    // The same object is asked again: a refusal is not final, and hold() succeeds once the other
    // listener has closed.
    EXPECT_EQ(late.hold(), PortHold::Held);
    EXPECT_TRUE(late.holding());
    EXPECT_EQ(late.port(), port);
    const ClientResult through = clientRequest(port, kPing);
    EXPECT_EQ(std::string(through.firstBytes).substr(0, 12), "HTTP/1.1 200");
}

TEST_F(PortRelayTest, ReleaseEndsJoinedConnectionsAndFreesThePort) {
    std::optional<DataTaskResult> stalled;
    session_.dataTask(get("/stall"), [&](DataTaskResult r) { stalled = std::move(r); })->resume();
    // Once the server has the request, both halves of the connection are joined, so release() has
    // a live pair to end.
    ASSERT_TRUE(runUntil([&] { return stats()["requests"].size() == 1; }, 10));
    const int port = relay_->port();
    relay_->release();
    ASSERT_TRUE(runUntil([&] { return stalled.has_value(); }, 10))
        << "the joined connection was left open";
    EXPECT_TRUE(stalled->error);
    EXPECT_EQ(squat({"free", AF_INET, "127.0.0.1", false}, port), 0);
}

// ---- the owner of a connecting socket ----

// The owner of the connecting end of a loopback connection that process `user` (or this one)
// made to `listener`, while it is open, by both ways of asking.
struct Lookups {
    std::optional<uid_t> netlink;
    std::optional<uid_t> proc;
};

Lookups ownerOfConnectionFrom(const std::optional<passwd>& user) {
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The kernel picks the port, and getsockname writes it back into `at` before the fork, so the
    // child inherits the address to connect to.
    sockaddr_in at = loopback(0);
    ::bind(listener, reinterpret_cast<sockaddr*>(&at), sizeof at);
    ::listen(listener, 4);
    socklen_t length = sizeof at;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&at), &length);
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) return {};
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(pipeFds[1]);
        become(user);
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) ::_exit(92);
        // The pipe carries no data: the child has closed its own copy of the write end, so the
        // read returns when the parent closes the last one. The parent must do that before it
        // waits for the child, or each would wait for the other.
        char wait = 0;
        // Holds the connection open until the parent has looked.
        [[maybe_unused]] const ssize_t n = ::read(pipeFds[0], &wait, 1);
        ::_exit(0);
    }
    ::close(pipeFds[0]);
    Lookups found;
    sockaddr_in peer{};
    length = sizeof peer;
    const int accepted =
        ::accept4(listener, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC);
    if (accepted >= 0) {
        sockaddr_in local{};
        length = sizeof local;
        ::getsockname(accepted, reinterpret_cast<sockaddr*>(&local), &length);
        // `peer` is the child's end and `local` the accepted one. Both lookups take them in that
        // order and run before either end closes, while the kernel still lists the connection with
        // its owner.
        found.netlink = LoopbackPeer::ownerFromNetlink(peer, local);
        found.proc = LoopbackPeer::ownerFromProc(peer, local);
        ::close(accepted);
    }
    ::close(pipeFds[1]);
    ::waitpid(pid, nullptr, 0);
    ::close(listener);
    return found;
}

TEST(LoopbackPeer, NamesTheUserOfTheConnectingSocket) {
    const Lookups mine = ownerOfConnectionFrom(std::nullopt);
    EXPECT_EQ(mine.netlink, ::geteuid());
    EXPECT_EQ(mine.proc, ::geteuid());

    const auto other = otherUser();
    if (!other) GTEST_SKIP() << "a second user needs root";
    const Lookups theirs = ownerOfConnectionFrom(other);
    EXPECT_EQ(theirs.netlink, other->pw_uid);
    EXPECT_EQ(theirs.proc, other->pw_uid);
}

TEST(LoopbackPeer, AListenerOnThePeersAddressIsNoPeer) {
    // No connection between the two ends, but one listens where a peer would be: a lookup
    // must not take the listener (of anyone) for the peer.
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in at = loopback(0);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    socklen_t length = sizeof at;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&at), &length);
    // Names an end that has no connection with the listener, so a lookup that matched on the
    // peer's address alone would wrongly find the listening socket.
    const sockaddr_in local = loopback(1);
    EXPECT_EQ(LoopbackPeer::ownerFromNetlink(at, local), std::nullopt);
    EXPECT_EQ(LoopbackPeer::ownerFromProc(at, local), std::nullopt);
    EXPECT_EQ(LoopbackPeer::owner(at, local), std::nullopt);
    ::close(listener);
}

}  // namespace
}  // namespace mev
