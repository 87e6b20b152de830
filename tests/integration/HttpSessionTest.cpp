// SPDX-License-Identifier: GPL-3.0-or-later
// LinuxHttpSession against a real HTTP server on loopback.

#include <fcntl.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <cstdio>

#include <glib.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "TestSupport.hpp"
#include "platform/linux/system/LinuxHttpSession.hpp"

namespace mev {
namespace {

using testing::monotonicSeconds;
using testing::runUntil;

constexpr std::int64_t kLimit = 20'971'520;

// The same tests for both ways a session sends its data tasks: through libsoup to a port, and
// over connections of its own to a Unix socket.
enum class Transport { Tcp, LocalSocket };

std::string transportName(const ::testing::TestParamInfo<Transport>& info) {
    return info.param == Transport::Tcp ? "Tcp" : "LocalSocket";
}

class HttpServerFixture : public ::testing::Test {
protected:
    void startServer(Transport transport) {
        transport_ = transport;
        std::vector<std::string> command{MEV_PYTHON, MEV_TEST_SOURCE_DIR "/http_test_server.py"};
        if (transport == Transport::LocalSocket) {
            command.insert(command.end(), {"--unix", socketPath()});
        }
        server_ = std::make_unique<testing::TestProcess>(
            command, testing::TestProcess::Options{.captureStdout = true});
        ASSERT_TRUE(server_->started());
        const auto line = server_->readStdoutLine();
        ASSERT_TRUE(line) << "the test server did not start";
        // Over the socket, the URL's port names the server but nothing listens on it.
        base_ = "http://127.0.0.1:" + (transport == Transport::Tcp ? *line : std::string("9"));
    }

    std::string socketPath() const { return folder_.file("server"); }

    // An empty configuration, with the socket when the tests go over one.
    HttpSessionConfiguration config() const {
        HttpSessionConfiguration configuration;
        if (transport_ == Transport::LocalSocket) configuration.localSocket = socketPath();
        return configuration;
    }

    HttpRequest get(const std::string& path, double timeout = 30) {
        HttpRequest request;
        request.url = base_ + path;
        request.timeoutSeconds = timeout;
        return request;
    }

    // Runs one data task to its end.
    DataTaskResult fetch(HttpSession& session, const HttpRequest& request) {
        std::optional<DataTaskResult> result;
        session.dataTask(request, [&](DataTaskResult r) { result = std::move(r); })->resume();
        EXPECT_TRUE(runUntil([&] { return result.has_value(); }, 60));
        return result.value_or(DataTaskResult{});
    }

    DownloadTaskResult download(HttpSession& session, const HttpRequest& request,
                                std::int64_t limit) {
        std::optional<DownloadTaskResult> result;
        session.downloadTask(request, limit, [&](DownloadTaskResult r) { result = std::move(r); })
            ->resume();
        EXPECT_TRUE(runUntil([&] { return result.has_value(); }, 60));
        return result.value_or(DownloadTaskResult{});
    }

    nlohmann::json stats() {
        LinuxHttpSession probe{config()};
        auto result = fetch(probe, get("/stats"));
        return nlohmann::json::parse(result.body.value_or("{}"));
    }

    testing::TempDir folder_;
    Transport transport_ = Transport::Tcp;
    std::unique_ptr<testing::TestProcess> server_;
    std::string base_;
};

class HttpSessionTest : public HttpServerFixture, public ::testing::WithParamInterface<Transport> {
protected:
    void SetUp() override { startServer(GetParam()); }
};

INSTANTIATE_TEST_SUITE_P(Transports, HttpSessionTest,
                         ::testing::Values(Transport::Tcp, Transport::LocalSocket), transportName);

class RecordingDelegate : public HttpTransportDelegate {
public:
    explicit RecordingDelegate(bool follow) : follow_(follow) {}
    std::optional<HttpRequest> willPerformHTTPRedirection(const HttpResponse& response,
                                                          const HttpRequest& next) override {
        statuses.push_back(response.statusCode);
        targets.push_back(next.url);
        if (follow_) return next;
        return std::nullopt;
    }
    std::vector<int> statuses;
    std::vector<std::string> targets;

private:
    bool follow_;
};

TEST_P(HttpSessionTest, RedirectionIsTheFinalAnswerAndItsCookieIsNeverSent) {
    for (const bool withDelegate : {false, true}) {
        SCOPED_TRACE(withDelegate ? "delegate refuses" : "no delegate");
        HttpSessionConfiguration configuration = config();
        auto delegate = std::make_shared<RecordingDelegate>(false);
        if (withDelegate) configuration.delegate = delegate;
        LinuxHttpSession session(configuration);

        const auto redirect = fetch(session, get("/redirect"));
        ASSERT_FALSE(redirect.error) << redirect.error->description;
        ASSERT_TRUE(redirect.response);
        EXPECT_EQ(redirect.response->statusCode, 302);
        EXPECT_EQ(redirect.body, "moved");

        const auto echoed = fetch(session, get("/headers"));
        ASSERT_TRUE(echoed.body);
        const auto headers = nlohmann::json::parse(*echoed.body);
        EXPECT_FALSE(headers.contains("Cookie")) << *echoed.body;

        if (withDelegate) {
            EXPECT_EQ(delegate->statuses, std::vector<int>{302});
            EXPECT_EQ(delegate->targets, std::vector<std::string>{base_ + "/target"});
        }
    }
    EXPECT_EQ(stats()["target_hits"], 0);
}

TEST_P(HttpSessionTest, RedirectionIsFollowedOnlyWhenTheDelegateReturnsTheRequest) {
    HttpSessionConfiguration configuration = config();
    configuration.delegate = std::make_shared<RecordingDelegate>(true);
    LinuxHttpSession session(configuration);
    const auto result = fetch(session, get("/redirect"));
    ASSERT_TRUE(result.response);
    EXPECT_EQ(result.response->statusCode, 200);
    EXPECT_EQ(result.body, "target");
    EXPECT_EQ(stats()["target_hits"], 1);
}

TEST_P(HttpSessionTest, SendsTheRequestHeadersAndDeliversAnyStatusWithItsBody) {
    LinuxHttpSession session{config()};
    auto request = get("/headers");
    request.headers = {{"Authorization", "Bearer abcdefghijklmnop"},
                       {"X-Mev", "1"},
                       {"X-Bad", "a\r\nInjected: yes"}};
    const auto echoed = fetch(session, request);
    ASSERT_TRUE(echoed.body);
    const auto headers = nlohmann::json::parse(*echoed.body);
    EXPECT_EQ(headers.value("Authorization", ""), "Bearer abcdefghijklmnop");
    EXPECT_EQ(headers.value("X-Mev", ""), "1");
    EXPECT_FALSE(headers.contains("Injected"));
    EXPECT_FALSE(headers.contains("X-Bad"));
    // Nothing invites the server to compress, so an announced length is the body's length.
    EXPECT_FALSE(headers.contains("Accept-Encoding"));

    const auto missing = fetch(session, get("/nothing-here"));
    ASSERT_TRUE(missing.response);
    EXPECT_EQ(missing.response->statusCode, 404);
    EXPECT_EQ(missing.response->expectedContentLength, 7);
    EXPECT_EQ(missing.body, "missing");
    EXPECT_FALSE(missing.error);
}

TEST_P(HttpSessionTest, TwoPollsReuseOneConnection) {
    LinuxHttpSession session{config()};
    for (int i = 0; i < 3; ++i) {
        const auto result = fetch(session, get("/ping"));
        ASSERT_EQ(result.body, "pong");
    }
    const auto counted = fetch(session, get("/stats"));
    ASSERT_TRUE(counted.body);
    EXPECT_EQ(nlohmann::json::parse(*counted.body)["connections"], 1);
}

TEST_P(HttpSessionTest, AKeptConnectionTheServerLetGoIsReplaced) {
    // Closed by the server right after its answer, or only once the next request arrives on it,
    // which goes unanswered: either way the next request is answered on a new connection.
    for (const char* then : {"close", "drop"}) {
        SCOPED_TRACE(then);
        LinuxHttpSession session{config()};
        const int before = stats()["connections"].get<int>();
        ASSERT_EQ(fetch(session, get(std::string("/ping?then=") + then)).body, "pong");
        testing::runFor(0.1);
        const auto again = fetch(session, get("/ping"));
        ASSERT_FALSE(again.error) << again.error->description;
        EXPECT_EQ(again.body, "pong");
        // The two connections, and the one of this look.
        EXPECT_EQ(stats()["connections"].get<int>() - before, 3);
    }
}

TEST_P(HttpSessionTest, ConcurrentRequestsDoNotWaitForEachOther) {
    // A download and a poll in flight must not hold the health probe back.
    LinuxHttpSession session{config()};
    int done = 0;
    std::vector<std::shared_ptr<HttpTask>> tasks;
    const double start = monotonicSeconds();
    for (int i = 0; i < 4; ++i) {
        tasks.push_back(session.dataTask(get("/slow?delay=1"), [&](DataTaskResult r) {
            EXPECT_EQ(r.body, "late");
            ++done;
        }));
        tasks.back()->resume();
    }
    ASSERT_TRUE(runUntil([&] { return done == 4; }, 10));
    EXPECT_LT(monotonicSeconds() - start, 1.8);
}

struct TimeoutCase {
    const char* name;
    double sessionRead;      // timeoutForRequest
    double sessionTransfer;  // timeoutForResource
    double requestTimeout;
    const char* path;
    double expectedSeconds;
};

void PrintTo(const TimeoutCase& c, std::ostream* out) {
    *out << c.name;
}

class HttpTimeoutTest : public HttpServerFixture,
                        public ::testing::WithParamInterface<std::tuple<Transport, TimeoutCase>> {
protected:
    void SetUp() override { startServer(std::get<0>(GetParam())); }
};

TEST_P(HttpTimeoutTest, EndsWithTheTimedOutError) {
    const auto& c = std::get<1>(GetParam());
    HttpSessionConfiguration configuration = config();
    configuration.timeoutForRequest = c.sessionRead;
    configuration.timeoutForResource = c.sessionTransfer;
    LinuxHttpSession session(configuration);

    const double start = monotonicSeconds();
    const auto result = fetch(session, get(c.path, c.requestTimeout));
    const double elapsed = monotonicSeconds() - start;

    ASSERT_TRUE(result.error);
    EXPECT_EQ(result.error->domain, kHttpErrorDomain);
    EXPECT_EQ(result.error->code, kHttpTimedOutCode);
    EXPECT_FALSE(result.body);
    EXPECT_GE(elapsed, c.expectedSeconds - 0.05);
    EXPECT_LT(elapsed, c.expectedSeconds + 1.5);
}

INSTANTIATE_TEST_SUITE_P(
    Limits, HttpTimeoutTest,
    ::testing::Combine(
        ::testing::Values(Transport::Tcp, Transport::LocalSocket),
        ::testing::Values(TimeoutCase{"RequestDeadline", 12, 180, 0.5, "/slow?delay=5", 0.5},
                          TimeoutCase{"WholeTransferLimit", 12, 1, 60, "/slow?delay=5", 1},
                          TimeoutCase{"SilentSocket", 1, 180, 60, "/stall", 1},
                          // Silent before the head: the wait for the answer has the limit too.
                          TimeoutCase{"SilentServer", 1, 180, 60, "/slow?delay=5", 1})),
    [](const auto& info) {
        return std::string(std::get<0>(info.param) == Transport::Tcp ? "Tcp" : "LocalSocket") +
               std::get<1>(info.param).name;
    });

TEST_P(HttpSessionTest, EndlessBodyWithoutLengthStopsOneBytePastTheLimit) {
    for (const char* encoding : {"close", "chunked"}) {
        SCOPED_TRACE(encoding);
        LinuxHttpSession session{config()};
        const auto result =
            download(session, get(std::string("/endless?encoding=") + encoding), kLimit);
        ASSERT_FALSE(result.error) << result.error->description;
        ASSERT_TRUE(result.file);
        ASSERT_TRUE(result.response);
        EXPECT_EQ(result.response->statusCode, 200);
        EXPECT_LT(result.response->expectedContentLength, 0);

        struct stat info {};
        ASSERT_EQ(::stat(result.file->path().c_str(), &info), 0);
        EXPECT_EQ(info.st_size, kLimit + 1);
        const std::string body = testing::readText(result.file->path());
        EXPECT_EQ(body.substr(0, 20), "0123456789abcdef0123");

        // The server notices that the client went away: the transfer was stopped, not read
        // to an end that never comes.
        nlohmann::json seen;
        EXPECT_TRUE(runUntil(
            [&] {
                seen = stats();
                return seen["endless_closed"] == true;
            },
            10));
        EXPECT_LT(seen["endless_sent"].get<std::int64_t>(), 3 * kLimit);
    }
}

// The most memory this process has held so far, in bytes.
std::int64_t peakResidentBytes() {
    const std::string status = testing::readText("/proc/self/status");
    const auto at = status.find("VmHWM:");
    if (at == std::string::npos) return -1;
    return std::stoll(status.substr(at + 6)) * 1024;
}

TEST_P(HttpSessionTest, BoundedDataTaskStopsReadingOneBytePastItsLimit) {
    constexpr std::int64_t kSmall = 64 * 1024;
    constexpr std::int64_t kHuge = 1'610'612'736;  // 1.5 GiB, announced
    struct Case {
        std::string path;
        std::int64_t limit;
        std::size_t bodyBytes;
        std::string start;     // how the body begins
        const char* sentStat;  // what the server counts of this answer, or nothing
    };
    const Case cases[] = {
        {"/exact?size=" + std::to_string(kHuge), kSmall, kSmall + 1, "0123", "exact"},
        {"/endless?encoding=close", kSmall, kSmall + 1, "0123", "endless"},
        {"/endless?encoding=chunked", kSmall, kSmall + 1, "0123", "endless"},
        {"/exact?size=" + std::to_string(kSmall), kSmall, kSmall, "0123", nullptr},
        {"/exact?size=" + std::to_string(kSmall + 1), kSmall, kSmall + 1, "0123", nullptr},
        {"/ping", 0, 1, "p", nullptr},
        {"/ping", -1, 4, "pong", nullptr},
    };
    const auto peakBefore = peakResidentBytes();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        LinuxHttpSession session{config()};
        auto request = get(c.path);
        request.maxBodyBytes = c.limit;
        const auto result = fetch(session, request);
        ASSERT_FALSE(result.error) << result.error->description;
        ASSERT_TRUE(result.body);
        ASSERT_TRUE(result.response);
        EXPECT_EQ(result.response->statusCode, 200);
        EXPECT_EQ(result.body->size(), c.bodyBytes);
        EXPECT_EQ(result.body->substr(0, c.start.size()), c.start);
        if (!c.sentStat) continue;
        // The server sees the client go: only what the sockets buffer was ever sent.
        const std::string stat = c.sentStat;
        nlohmann::json seen;
        EXPECT_TRUE(runUntil(
            [&] {
                seen = stats();
                return seen[stat + "_closed"] == true;
            },
            10));
        // The server counts all answers of a kind together.
        const auto sent = seen[stat + "_sent"].get<std::int64_t>();
        EXPECT_LT(sent, 64 * 1024 * 1024);
        RecordProperty(stat + "SentBytes", std::to_string(sent));
    }
    const auto growth = peakResidentBytes() - peakBefore;
    EXPECT_LT(growth, 64 * 1024 * 1024);
    RecordProperty("peakMemoryGrowthBytes", std::to_string(growth));
}

TEST_P(HttpSessionTest, BodyOfExactlyTheLimitArrivesWholeWithItsLength) {
    LinuxHttpSession session{config()};
    std::string path;
    {
        const auto result = download(session, get("/exact"), kLimit);
        ASSERT_FALSE(result.error) << result.error->description;
        ASSERT_TRUE(result.file);
        ASSERT_TRUE(result.response);
        EXPECT_EQ(result.response->statusCode, 200);
        EXPECT_EQ(result.response->expectedContentLength, kLimit);
        path = result.file->path();

        struct stat info {};
        ASSERT_EQ(::stat(path.c_str(), &info), 0);
        EXPECT_EQ(info.st_size, kLimit);
        EXPECT_EQ(info.st_mode & 0777, 0600u);
        EXPECT_EQ(path.rfind(g_get_tmp_dir(), 0), 0u) << path;
    }
    EXPECT_FALSE(g_file_test(path.c_str(), G_FILE_TEST_EXISTS)) << "temporary file left behind";
}

TEST_P(HttpSessionTest, CancelEndsTheTaskOnceWithTheCancellationError) {
    // While running: before the answer's headers, or while the rest of its body is awaited.
    enum class When { BeforeResume, WhileRunning, WhileReadingBody };
    for (const When when : {When::BeforeResume, When::WhileRunning, When::WhileReadingBody}) {
        SCOPED_TRACE(when == When::BeforeResume   ? "before resume"
                     : when == When::WhileRunning ? "while running"
                                                  : "while reading the body");
        LinuxHttpSession session{config()};
        int calls = 0;
        std::optional<DataTaskResult> result;
        auto task =
            session.dataTask(get(when == When::WhileReadingBody ? "/stall" : "/slow?delay=5"),
                             [&](DataTaskResult r) {
                                 ++calls;
                                 result = std::move(r);
                             });
        const double start = monotonicSeconds();
        if (when != When::BeforeResume) {
            task->resume();
            testing::runFor(0.2);
        }
        task->cancel();
        task->cancel();
        task->resume();
        EXPECT_EQ(calls, 0) << "completion ran inside the call";
        ASSERT_TRUE(runUntil([&] { return calls > 0; }, 5));
        testing::runFor(0.2);
        EXPECT_EQ(calls, 1);
        EXPECT_LT(monotonicSeconds() - start, 2);
        ASSERT_TRUE(result->error);
        EXPECT_EQ(result->error->domain, kHttpErrorDomain);
        EXPECT_EQ(result->error->code, kHttpCancelledCode);
    }
}

TEST_P(HttpSessionTest, InvalidateAndCancelEndsRunningTasksAndRefusesNewOnes) {
    LinuxHttpSession session{config()};
    std::optional<DataTaskResult> data;
    std::optional<DownloadTaskResult> file;
    session.dataTask(get("/slow?delay=5"), [&](DataTaskResult r) { data = std::move(r); })
        ->resume();
    session.downloadTask(get("/endless"), kLimit, [&](DownloadTaskResult r) { file = r; })
        ->resume();
    testing::runFor(0.2);
    session.invalidateAndCancel();
    ASSERT_TRUE(runUntil([&] { return data && file; }, 5));
    ASSERT_TRUE(data->error);
    EXPECT_EQ(data->error->code, kHttpCancelledCode);
    ASSERT_TRUE(file->error);
    EXPECT_EQ(file->error->code, kHttpCancelledCode);
    EXPECT_FALSE(file->file);

    std::optional<DataTaskResult> late;
    session.dataTask(get("/ping"), [&](DataTaskResult r) { late = std::move(r); })->resume();
    EXPECT_FALSE(late) << "completion ran inside resume()";
    ASSERT_TRUE(runUntil([&] { return late.has_value(); }, 5));
    ASSERT_TRUE(late->error);
    EXPECT_EQ(late->error->code, kHttpCancelledCode);
}

TEST_P(HttpSessionTest, DestroyedSessionCompletesNothingMore) {
    bool called = false;
    {
        LinuxHttpSession session{config()};
        session.dataTask(get("/slow?delay=1"), [&](DataTaskResult) { called = true; })->resume();
        testing::runFor(0.1);
    }
    testing::runFor(1.5);
    EXPECT_FALSE(called);
}

TEST_P(HttpSessionTest, RefusedConnectionAndBadAddressAreErrors) {
    HttpSessionConfiguration configuration = config();
    if (GetParam() == Transport::LocalSocket) {
        // A socket file nobody listens on, and no file at all.
        const int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const std::string path = folder_.file("closed");
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
        ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ::close(s);
        for (const std::string& socket : {path, folder_.file("missing")}) {
            SCOPED_TRACE(socket);
            configuration.localSocket = socket;
            LinuxHttpSession session{configuration};
            const auto result = fetch(session, get("/api/health"));
            ASSERT_TRUE(result.error);
            EXPECT_EQ(result.error->code, kHttpCannotConnectCode);
            EXPECT_FALSE(result.response);
        }
    } else {
        // A port that was free a moment ago: nothing listens on it.
        const int s = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ASSERT_EQ(::getsockname(s, reinterpret_cast<sockaddr*>(&address), &length), 0);
        ::close(s);
        HttpRequest refused;
        refused.url = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/api/health";
        LinuxHttpSession session{configuration};
        const auto result = fetch(session, refused);
        ASSERT_TRUE(result.error);
        EXPECT_EQ(result.error->code, kHttpCannotConnectCode);
        EXPECT_FALSE(result.response);
    }

    LinuxHttpSession session{config()};
    HttpRequest bad;
    bad.url = "not a url";
    const auto badResult = fetch(session, bad);
    ASSERT_TRUE(badResult.error);
    EXPECT_EQ(badResult.error->code, kHttpBadUrlCode);
}

}  // namespace
}  // namespace mev

namespace mev {
namespace {

// A listener of "another program": a bare socket that takes connections and records what
// arrives on them.
class BareListener {
public:
    BareListener() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(fd_, 8);
        socklen_t length = sizeof address;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
    }
    ~BareListener() { ::close(fd_); }
    int port() const { return port_; }
    // Every byte sent to it so far, over all connections (each read until it is closed).
    std::string received() {
        std::string all;
        for (;;) {
            const int connection = ::accept4(fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (connection < 0) break;
            char buffer[4096];
            ssize_t got;
            while ((got = ::recv(connection, buffer, sizeof buffer, 0)) > 0)
                all.append(buffer, got);
            ::close(connection);
        }
        return all;
    }
    void makeNonBlocking() { ::fcntl(fd_, F_SETFL, O_NONBLOCK); }

private:
    int fd_ = -1;
    int port_ = 0;
};

TEST(HttpListenerCheck, AnUntrustedListenerGetsNotOneByte) {
    BareListener other;
    other.makeNonBlocking();
    std::vector<int> asked;
    HttpSessionConfiguration configuration;
    configuration.listenerTrusted = [&](int port) {
        asked.push_back(port);
        return false;
    };
    LinuxHttpSession session{configuration};
    HttpRequest request;
    request.url = "http://127.0.0.1:" + std::to_string(other.port()) + "/api/activity?after=0";
    request.headers.emplace_back("Authorization", "Bearer tok_0123456789abcdef");
    request.timeoutSeconds = 10;

    std::optional<DataTaskResult> result;
    session.dataTask(request, [&](DataTaskResult r) { result = std::move(r); })->resume();
    ASSERT_TRUE(testing::runUntil([&] { return result.has_value(); }, 15));
    ASSERT_TRUE(result->error);
    EXPECT_EQ(result->error->code, kHttpForeignListenerCode);
    EXPECT_EQ(asked, std::vector<int>{other.port()});
    testing::runUntil([] { return false; }, 0.3);  // anything late would be written by now
    EXPECT_EQ(other.received(), "") << "neither the request nor the token was written";
}

TEST_P(HttpSessionTest, ATrustedListenerIsAskedOncePerConnectionAndAnswers) {
    int asked = 0;
    HttpSessionConfiguration configuration = config();
    configuration.listenerTrusted = [&](int) {
        ++asked;
        return true;
    };
    LinuxHttpSession session{configuration};
    const auto first = fetch(session, get("/ping"));
    const auto second = fetch(session, get("/ping"));
    EXPECT_FALSE(first.error);
    EXPECT_FALSE(second.error);
    ASSERT_TRUE(first.response);
    EXPECT_EQ(first.response->statusCode, 200);
    EXPECT_EQ(asked, 1) << "a kept connection was checked when it was made";
}

}  // namespace
}  // namespace mev
