// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "link/Connection.hpp"
#include "link/ConnectionProblem.hpp"
#include "link/Network.hpp"
#include "link/Tunnel.hpp"
#include "tests/fake/FakePlatform.hpp"

namespace mev::fake {
namespace {

// The fakes find requests by this exact text, and its port is the one the relay holds. If the
// connection probed another address, step() would fail nothing and openRequest() would find no
// probe.
constexpr const char* kProbeUrl = "http://127.0.0.1:18787/api/health";
// The key of the client's log among the fake files. Tests add lines under it to play the client's
// output, or read it to see what was kept.
constexpr const char* kClientLog = "/home/user/.local/state/Kalvo/connection.log";

// The connection on its own, on the fake services, with its reports recorded.
class ConnectionTest : public ::testing::Test {
protected:
    // The hooks only count or record, so a test sees what the connection asked for without any
    // page being loaded. One fake queue fills two of the services, which puts all timing on the
    // single clock that the tests advance.
    ConnectionTest() {
        Connection::Hooks hooks;
        hooks.showPage = [this] { ++pagesShown; };
        hooks.loadClient = [this](const UrlRequest&) { ++clientLoads; };
        hooks.problemChanged = [this](ConnectionProblem problem) { lastProblem = problem; };
        hooks.tunnelBack = [this] { ++tunnelBack; };
        connection = std::make_unique<Connection>(
            ConnectionServices{
                platform.fakeQueue, platform.fakeQueue, platform.fakeProcesses, platform.fakeFiles,
                network,
                [this](const PortRelaySpec& spec) { return platform.makePortRelay(spec); }},
            "mev@server.test", std::move(hooks));
    }

    // As at launch: the page, the port, a client, the 2-second timer and a first probe.
    void start() {
        // The port is taken before the client starts, an order that one of the tests below checks
        // in the log. The last line lets the queued work finish, so tests begin with the first
        // probe already open.
        connection->showConnectionPage();
        connection->holdPort();
        connection->startTunnel();
        connection->setTimer(
            platform.fakeQueue.repeating(2, 0.25, [this] { connection->checkServer(); }));
        connection->checkServer();
        platform.fakeQueue.runUntilIdle();
    }
    double now() const { return platform.fakeQueue.now(); }
    int launches() const { return platform.fakeProcesses.attempts; }
    // At least one client must have been launched: back() on an empty list is undefined. The
    // shared pointer keeps a client usable after another has replaced it.
    std::shared_ptr<FakeChildProcess> client() const {
        return platform.fakeProcesses.launched.back();
    }
    // A quarter second with no server behind the tunnel.
    void step() {
        platform.fakeQueue.advance(0.25);
        // Failing the open probes stands for a server that does not answer. Those already finished
        // are left alone, so none ends twice.
        for (const auto& task : platform.requests(kProbeUrl)) {
            if (!task->finished()) task->fail();
        }
        // The consequences of the failed probes run before the test looks again.
        platform.fakeQueue.runUntilIdle();
    }

    // Members are destroyed in reverse order, so the connection goes before the network and the
    // platform it was built on.
    FakePlatform platform;
    // Network and connection need each other. The second callback reads the connection pointer
    // only when it is called, so the network can be built first, but the callback must not run
    // before the constructor has filled that pointer.
    Network network{[this](const HttpSessionConfiguration& configuration) {
                        return platform.makeHttpSession(configuration);
                    },
                    [this](int port) { return connection->listenerTrusted(port); }};
    std::unique_ptr<Connection> connection;
    int pagesShown = 0;
    int clientLoads = 0;
    int tunnelBack = 0;
    std::optional<ConnectionProblem> lastProblem;
};

// How a client ended decides when the next one starts and what the bar says.
struct ExitCase {
    const char* name;
    int code;
    // Counted anew from each start. With 0.5 a client ends on the second quarter-second step.
    double ranSeconds;
    const char* logLine;
    double wait;  // before the next start may go; 0: at once
    ConnectionProblem sentence;
};

// The fixture already derives from Test, so only the parameter interface is added; TestWithParam
// would bring in a second Test base.
class ClientExits : public ConnectionTest, public ::testing::WithParamInterface<ExitCase> {};

TEST_P(ClientExits, DecideTheNextStartAndTheSentence) {
    const ExitCase& c = GetParam();
    start();
    const double shownAt = now();
    // Only the first exit and the start after it are timed. The later clients end the same way so
    // that the reported problem has time to settle within the 12 seconds.
    std::optional<double> firstExit;
    std::optional<double> secondStart;
    double startedAt = now();
    int seen = launches();
    // Every client ends the same way, as a server that refuses the key refuses every time.
    while (now() - shownAt < 12) {
        // The 1e-9 keeps a rounding error in the clock's sums from delaying the end by a whole
        // step.
        if (client()->running && now() - startedAt + 1e-9 >= c.ranSeconds) {
            // The line has to be in the log before the exit, because the end is diagnosed from
            // what the log holds by then.
            platform.fakeFiles.files[kClientLog] += std::string(c.logLine) + "\n";
            client()->exit(c.code);
            platform.fakeQueue.runUntilIdle();
            if (!firstExit) firstExit = now();
        }
        // This comes before step() moves the clock, so a client replaced at once gets the same
        // time as the exit and the wait is exactly 0.
        if (launches() > seen) {
            seen = launches();
            startedAt = now();
            if (firstExit && !secondStart) secondStart = now();
        }
        step();
    }
    ASSERT_TRUE(firstExit && secondStart);
    const double waited = *secondStart - *firstExit;
    if (c.wait == 0) {
        EXPECT_EQ(waited, 0) << "replaced at once";
    } else {
        EXPECT_GE(waited, c.wait) << "its back-off is waited out";
        // The timer ticks every 2 seconds. A client that ends at 0.5 s with a wait of 2 may be
        // replaced from 2.5 s on and must be by 4.5 s.
        EXPECT_LE(waited, c.wait + 2) << "started by the first tick after it";
    }
    ASSERT_TRUE(lastProblem);
    EXPECT_EQ(*lastProblem, c.sentence) << describe(*lastProblem);
}

// Code 137 is 128 + 9, an end by SIGKILL. The two rows without a wait both finish on ServerSilent:
// their clients are replaced at once, and what remains to report is that no probe was answered.
INSTANTIATE_TEST_SUITE_P(
    Ends, ClientExits,
    ::testing::Values(
        ExitCase{"key_refused", 255, 0.5, "mev@server.test: Permission denied (publickey).", 2,
                 ConnectionProblem::KeyRefused},
        ExitCase{"host_key", 255, 0.5, "Host key verification failed.", 2,
                 ConnectionProblem::HostKey},
        ExitCase{"unresolved", 255, 0.25,
                 "ssh: Could not resolve hostname nowhere: Name or service not known", 2,
                 ConnectionProblem::HostUnresolved},
        ExitCase{"socket_taken", 255, 0.25,
                 "unix_listener: cannot bind to path /run/user/1000/mev/tunnel/forward: Address "
                 "already in use",
                 2, ConnectionProblem::ForwardFailed},
        ExitCase{"unknown_failure", 1, 0.25, "something else", 2, ConnectionProblem::ClientFailed},
        ExitCase{"killed_soon", 128 + 9, 0.5, "", 0, ConnectionProblem::ServerSilent},
        ExitCase{"lost_after_a_while", 255, 6, "Timeout, server not responding.", 0,
                 ConnectionProblem::ServerSilent}),
    [](const auto& info) { return std::string(info.param.name); });

// A server can make its client write without end: each run keeps its first MiB and a line
// saying how much was left out, the file stays under 4 MiB throughout, and the end of the log
// is still what the diagnosis reads.
TEST(TunnelOutput, AFloodingClientLeavesABoundedLogWhoseEndIsStillRead) {
    FakePlatform platform;
    // The log starts at 2.5 MiB. One run's MiB brings it to about 3.5, and a second would pass 4
    // unless older text were dropped, so three runs put the bound to the test.
    std::string earlier;
    while (earlier.size() < 5 * 512 * 1024) earlier += "debug1: an earlier run\n";
    platform.fakeFiles.files[kClientLog] = earlier;
    Tunnel tunnel(platform.fakeProcesses, platform.fakeFiles, platform.fakeQueue,
                  "mev@server.test");
    std::optional<TunnelExit> ended;
    tunnel.setExitHandler([&](const TunnelExit& exit) { ended = exit; });
    const auto runClient = [&](const std::vector<std::string>& pieces) {
        // Emptied first, so the check at the end proves that this run reported its own exit.
        ended.reset();
        // Each run ends with code 255, which can bring a back-off; clearing it lets the next start
        // go ahead at once.
        tunnel.resetBackoff();
        tunnel.start();
        ASSERT_TRUE(tunnel.running());
        const auto client = platform.fakeProcesses.launched.back();
        for (const auto& piece : pieces) client->writeStandardError(piece);
        // The output is delivered before the client exits, so the log is complete when its end is
        // read.
        platform.fakeQueue.runUntilIdle();
        client->exit(255);
        platform.fakeQueue.runUntilIdle();
        ASSERT_TRUE(ended);
    };

    // 8 + 55 + 1 makes 64 bytes, so a piece is exactly 1024 lines and the first MiB exactly 16
    // pieces. What is kept therefore ends with a whole line, which the comparison below relies on.
    const std::string line = "debug3: " + std::string(55, 'x') + "\n";
    std::string piece;  // as the pipe hands it over
    while (piece.size() < 64 * 1024) piece += line;
    const std::vector<std::string> flood(160, piece);  // 10 MiB a run
    // 160 pieces of 65536 bytes are 10485760; less the 1048576 kept, the note must report 9437184.
    const std::string dropped = "mev: пропущено " + std::to_string(160 * piece.size() - 1048576) +
                                " байт вывода клиента SSH: больше 1048576 байт за один запуск не "
                                "записывается\n";
    for (int run = 0; run < 3; ++run) {
        runClient(flood);
        const std::string& log = platform.fakeFiles.files.at(kClientLog);
        // The subtractions below are unsigned and would wrap round if the log were shorter than
        // this.
        ASSERT_GE(log.size(), dropped.size() + line.size()) << run;
        EXPECT_EQ(log.substr(log.size() - dropped.size()), dropped) << run;
        EXPECT_EQ(log.substr(log.size() - dropped.size() - line.size(), line.size()), line)
            << run << ": the run's first MiB comes before it";
        // The largest size ever reached is checked, not the final one, so trimming only after the
        // run would not do.
        EXPECT_LE(platform.fakeFiles.largest[kClientLog], 4u << 20) << run;
        EXPECT_EQ(ended->logTail.size(), 4096u) << run;
        EXPECT_EQ(ended->logTail.substr(ended->logTail.size() - dropped.size()), dropped) << run;
        // The last line is mev's own note, so nothing ssh wrote earlier may be taken as the
        // reason.
        EXPECT_EQ(classifyTunnelExit(ended->code, ended->logTail), ConnectionProblem::ClientFailed)
            << run << ": its own last line is not there";
    }

    // A short run after the floods is diagnosed from its own last line, although the earlier notes
    // are still in the log above it.
    runClient({"mev@server.test: Permission denied (publickey).\n"});
    EXPECT_EQ(classifyTunnelExit(ended->code, ended->logTail), ConnectionProblem::KeyRefused);
    EXPECT_EQ(platform.fakeFiles.fullReads, 0) << "only the end of the log is read";
}

// A client mev replaces may still be heard from; its output, and above all its end, must not
// be taken for that of the client that replaced it.
TEST(TunnelOutput, AReplacedClientDoesNotEndTheRunOfItsSuccessor) {
    FakePlatform platform;
    Tunnel tunnel(platform.fakeProcesses, platform.fakeFiles, platform.fakeQueue,
                  "mev@server.test");
    tunnel.start();
    const auto old = platform.fakeProcesses.launched.back();
    // The queue has not run yet, so this line is still on its way when the restart comes.
    old->writeStandardError("debug1: old\n");
    tunnel.restart();
    ASSERT_EQ(platform.fakeProcesses.launched.size(), 2u);
    platform.fakeQueue.runUntilIdle();  // the old one's output and end arrive now

    platform.fakeProcesses.launched.back()->writeStandardError("debug1: new\n");
    platform.fakeQueue.runUntilIdle();
    // The old client's line is not in the file, and the new one's is. Had the old end been taken
    // for the successor's, the new line could have been lost.
    EXPECT_EQ(platform.fakeFiles.files.at(kClientLog), "debug1: new\n");
}

// ---- the port ----

TEST_F(ConnectionTest, ThePortIsMevsBeforeTheFirstClientUntilTheEnd) {
    start();
    ASSERT_EQ(platform.relays.size(), 1u);
    EXPECT_EQ(platform.relays[0]->spec.port, 18787);
    EXPECT_EQ(platform.relays[0]->spec.socketPath, "/run/user/1000/mev/tunnel/forward");
    const long held = platform.log.indexOf("relay.hold 18787 /run/user/1000/mev/tunnel/forward");
    // A missing entry gives a negative index, which would pass the comparison below without any
    // port having been held.
    ASSERT_GE(held, 0);
    EXPECT_LT(held, platform.log.indexOf("processes.launch /usr/bin/ssh"));
    EXPECT_TRUE(connection->holdingPort());
    EXPECT_TRUE(connection->listenerTrusted(18787));
    EXPECT_FALSE(connection->listenerTrusted(8787)) << "no other port";

    // Between two clients the port stays mev's: nothing is bound again or let go.
    client()->exit(128 + 9);
    platform.fakeQueue.runUntilIdle();
    // Eight quarter seconds make 2 s, one full period of the timer, with every open probe failing.
    for (int i = 0; i < 8; ++i) step();
    EXPECT_EQ(platform.port.attempts, 1);
    EXPECT_FALSE(platform.log.contains("relay.release"));

    connection->shutDown();
    connection->endTunnel();
    EXPECT_TRUE(platform.log.contains("relay.release"));
    EXPECT_FALSE(connection->holdingPort());
}

TEST_F(ConnectionTest, APortTakenAtLaunchIsToldAtOnceAndTriedAgainEachTick) {
    // Set before start(), because that is where the port is first tried.
    platform.port.takenByOther = true;
    start();
    ASSERT_TRUE(lastProblem);
    EXPECT_EQ(*lastProblem, ConnectionProblem::PortTaken) << "no patience for a sure thing";
    EXPECT_FALSE(connection->pageBelieved());
    EXPECT_FALSE(connection->listenerTrusted(18787));
    platform.fakeQueue.advance(6);  // the new client's quick probing, which tries too, is over
    platform.fakeQueue.runUntilIdle();
    for (int tick = 1; tick <= 3; ++tick) {
        // Counted afresh for each tick, since the quick probing before the loop has made attempts
        // of its own.
        const int before = platform.port.attempts;
        platform.fakeQueue.advance(2);
        platform.fakeQueue.runUntilIdle();
        EXPECT_EQ(platform.port.attempts, before + 1) << "one bind a tick";
    }
    EXPECT_TRUE(platform.requests(kProbeUrl).empty()) << "a probe went to the other program";
    EXPECT_EQ(clientLoads, 0);
    EXPECT_EQ(launches(), 1) << "the client is started all the same, for when the port is free";

    platform.port.takenByOther = false;
    platform.fakeQueue.advance(2);
    platform.fakeQueue.runUntilIdle();
    EXPECT_TRUE(connection->holdingPort());
    // Holding the port clears the problem by itself; the server has not answered yet.
    EXPECT_EQ(*lastProblem, ConnectionProblem::None);
    platform.openRequest(kProbeUrl)->respond(200, R"({"ok": true})");
    platform.fakeQueue.runUntilIdle();
    EXPECT_EQ(clientLoads, 1);
    EXPECT_TRUE(connection->pageBelieved());
}

TEST_F(ConnectionTest, NoClientRunsWhileItsSocketFolderIsNotTheUsersAlone) {
    platform.fakeFiles.unsafeDirectories.insert("/run/user/1000/mev/tunnel");
    start();
    EXPECT_EQ(launches(), 0);
    EXPECT_TRUE(platform.log.contains("files.createPrivateDirectory /run/user/1000/mev/tunnel"));
    platform.fakeFiles.unsafeDirectories.clear();
    // Sixteen steps are 4 s, two periods of the timer. The first start that finds the folder in
    // order launches a client, and later ticks add no second one.
    for (int i = 0; i < 16; ++i) step();
    EXPECT_EQ(launches(), 1);
}

TEST_F(ConnectionTest, AHealthyAnswerLoadsTheClientOnceUntilItIsLost) {
    start();
    platform.openRequest(kProbeUrl)->respond(200, R"({"ok": true})");
    platform.fakeQueue.runUntilIdle();
    EXPECT_EQ(clientLoads, 1);
    EXPECT_EQ(tunnelBack, 0) << "nothing was replaced";
    // Probing goes on after a healthy answer, so a new request is open here, but its answer must
    // not load the client again.
    platform.fakeQueue.advance(2);
    platform.openRequest(kProbeUrl)->respond(200, R"({"ok": true})");
    platform.fakeQueue.runUntilIdle();
    EXPECT_EQ(clientLoads, 1) << "already asked for";

    connection->navigationFailed();
    // The first showing was at start(). The failed navigation brings the page back and lets the
    // next healthy answer load the client once more.
    EXPECT_EQ(pagesShown, 2);
    platform.fakeQueue.advance(2);
    platform.openRequest(kProbeUrl)->respond(200, R"({"ok": true})");
    platform.fakeQueue.runUntilIdle();
    EXPECT_EQ(clientLoads, 2);
}

// The page reports the end of a document that a newer load replaced, too: the connection
// page's end after the client was asked for, or the client's after the page was.
TEST_F(ConnectionTest, OnlyTheEndOfWhatWasAskedForLastCounts) {
    start();
    platform.openRequest(kProbeUrl)->respond(200, R"({"ok": true})");
    platform.fakeQueue.runUntilIdle();
    ASSERT_EQ(clientLoads, 1) << "asked for at once, while the page still loads";
    connection->otherDocumentFinished();
    EXPECT_EQ(pagesShown, 1) << "the replaced page's end is no stray document";
    // The result says whether this end belongs to the latest load asked for: true here, false
    // below once the page has replaced the client.
    EXPECT_TRUE(connection->clientDocumentFinished());
    for (int tick = 0; tick < 3; ++tick) {
        platform.fakeQueue.advance(2);
        platform.openRequest(kProbeUrl)->respond(200, R"({"ok": true})");
        platform.fakeQueue.runUntilIdle();
    }
    EXPECT_EQ(clientLoads, 1) << "loaded once";

    connection->webProcessEnded();
    EXPECT_EQ(pagesShown, 2);
    EXPECT_FALSE(connection->clientDocumentFinished()) << "of the load the page replaced";
    EXPECT_EQ(pagesShown, 2);
    // This is the end of the page just asked for, so it is expected and adds no showing; the count
    // of 3 at the end depends on that.
    connection->otherDocumentFinished();
    platform.fakeQueue.advance(2);
    platform.openRequest(kProbeUrl)->respond(200, R"({"ok": true})");
    platform.fakeQueue.runUntilIdle();
    EXPECT_EQ(clientLoads, 2) << "the next healthy answer loads the client again";
    EXPECT_TRUE(connection->clientDocumentFinished());

    // Neither the client nor a page mev asked for (the client sent itself away).
    connection->otherDocumentFinished();
    // The client was the last thing asked for and had finished, so another document here is a
    // stray one and the page is shown again, from 2 to 3.
    EXPECT_EQ(pagesShown, 3);
}

TEST_F(ConnectionTest, AReplacedClientsFirstHealthyAnswerIsReported) {
    start();
    platform.openRequest(kProbeUrl)->respond(200, R"({"ok": true})");
    platform.fakeQueue.runUntilIdle();
    // Resuming replaces the client even though the last probe was healthy. The report waits for
    // the new client's first healthy answer, not for its launch.
    connection->resume();
    platform.fakeQueue.runUntilIdle();
    EXPECT_EQ(launches(), 2);
    platform.openRequest(kProbeUrl)->respond(200, R"({"ok": true})");
    platform.fakeQueue.runUntilIdle();
    EXPECT_EQ(tunnelBack, 1);
    platform.fakeQueue.advance(2);
    platform.openRequest(kProbeUrl)->respond(200, R"({"ok": true})");
    platform.fakeQueue.runUntilIdle();
    EXPECT_EQ(tunnelBack, 1) << "once";
}

TEST_F(ConnectionTest, TheRouteCheckTakesAFewRoundTripsOfTheLastHealthyAnswer) {
    start();
    // The probe is answered 0.1 s after it was sent, which makes 0.1 s the round trip the next
    // timeout is worked out from.
    platform.fakeQueue.advance(0.1);
    platform.openRequest(kProbeUrl)->respond(200, R"({"ok": true})");
    platform.fakeQueue.runUntilIdle();
    connection->networkChanged();
    auto check = platform.openRequest(kProbeUrl);
    // No open request would give a null pointer, so the test stops here before reading the
    // timeout.
    ASSERT_TRUE(check);
    EXPECT_NEAR(check->request.timeoutSeconds, 0.4, 1e-6) << "four round trips of 0.1 s";
}

}  // namespace
}  // namespace mev::fake
