// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "link/Destination.hpp"
#include "tests/unit/link/LinkHarness.hpp"

namespace mev::fake {
namespace {

// Drives the app through fakes to pin down how the ssh client that carries the forward is started,
// logged, restarted and ended. A launch makes the socket's folder, opens the log and then starts
// the client. What the client writes to its standard error comes back through a pipe callback, and
// the app appends it to the log. A later health tick replaces an ended client, while shutdown
// signals a running one and closes the log. A destination or runtime folder that ssh could misread
// starts no client. The fakes' values and failures are set before launch(), and pending work is
// run before written output is checked.
class Tunnel : public LinkHarness {
protected:
    // What the last client writes reaches the log, through `handle` and after what was there.
    void expectDiagnosticsGoThrough(const std::shared_ptr<FakeFileHandle>& handle) {
        const auto client = lastClient();
        // A fatal assertion in a helper returns from the helper alone, so the calling test goes on
        // with its own checks after a failure here.
        ASSERT_TRUE(client->spec.onStandardError) << "diagnostics come through a pipe";
        EXPECT_FALSE(client->spec.standardError) << "the client is not handed the file";
        // Contents and write count are both taken before the client writes. The checks below can
        // then tell one appended write from a rewritten file or a line split over several writes,
        // whatever the log held already.
        const std::string before = platform.fakeFiles.files.at(kLogPath);
        const int writes = handle->writes;
        client->writeStandardError("debug1: Connecting to server.test\n");
        runUntilIdle();
        EXPECT_EQ(handle->writes, writes + 1);
        EXPECT_EQ(platform.fakeFiles.files.at(kLogPath),
                  before + "debug1: Connecting to server.test\n");
    }
};

// The 19 arguments as ever, but for the forward's local end: a Unix socket in a folder of the
// user's runtime folder (mev itself holds 127.0.0.1:18787 and joins it to that socket), which
// a killed client's leftover socket must not block; that option goes with the other options.
const std::vector<std::string> kForwardArguments{
    "-N", "-T",
    "-o", "BatchMode=yes",
    "-o", "StrictHostKeyChecking=yes",
    "-o", "ForwardAgent=no",
    "-o", "ExitOnForwardFailure=yes",
    "-o", "ConnectTimeout=10",
    "-o", "ServerAliveInterval=15",
    "-o", "ServerAliveCountMax=3",
    "-o", "StreamLocalBindUnlink=yes",
    "-L", "/run/user/1000/mev/tunnel/forward:127.0.0.1:8787",
};

TEST_F(Tunnel, RunsSshWithTheForwardAndTheDestinationLast) {
    platform.fakeDefaults.values[kDestinationKey] = "chat@messenger.example";
    launch();

    // The list holds clients that did start, while launches() also counts failed attempts, as the
    // failed launch test below shows with 4 attempts and 1 entry.
    ASSERT_EQ(platform.fakeProcesses.launched.size(), 1u);
    const ProcessSpec& spec = lastClient()->spec;
    EXPECT_EQ(spec.executable, "/usr/bin/ssh");
    // 2 flags, 8 options of two arguments each and the two for -L make 20. The destination is the
    // 21st and comes last, because ssh takes what follows the destination as a remote command.
    ASSERT_EQ(spec.arguments.size(), 21u);
    std::vector<std::string> expected = kForwardArguments;
    expected.push_back("chat@messenger.example");
    EXPECT_EQ(spec.arguments, expected);
    EXPECT_TRUE(platform.fakeFiles.directories.contains("/run/user/1000/mev/tunnel"))
        << "the socket's folder is made before the client starts";
    ASSERT_TRUE(app->probe().tunnelLogHeld);
    ASSERT_EQ(platform.fakeFiles.handles.size(), 1u);
    expectDiagnosticsGoThrough(platform.fakeFiles.handles[0]);

    // The client it holds is the one launched: once that one exits, none runs.
    ASSERT_TRUE(app->probe().tunnelRunning);
    // Ending this particular client must flip the probe, which shows that the app watches the
    // launched object and not a flag of its own set at launch.
    lastClient()->exit();
    EXPECT_FALSE(app->probe().tunnelRunning);
}

TEST_F(Tunnel, CreatesTheLogFolderAndAnEmptyLog) {
    launch();

    EXPECT_TRUE(platform.fakeFiles.directories.contains("/home/user/.local/state"))
        << "missing intermediate folders are created too";
    EXPECT_TRUE(platform.fakeFiles.directories.contains(kLogFolder));
    ASSERT_TRUE(platform.fakeFiles.files.contains(kLogPath));
    EXPECT_EQ(platform.fakeFiles.files.at(kLogPath), "");
    ASSERT_EQ(platform.fakeFiles.handles.size(), 1u);
    EXPECT_EQ(platform.fakeFiles.handles[0]->path, kLogPath);
    // The app moves to the end once even in a log it has just created, so new and existing files
    // take the same path.
    EXPECT_EQ(platform.fakeFiles.handles[0]->seeks, 1);
    // The log has to be open before the client starts, or the client's first diagnostics would
    // have nowhere to go.
    EXPECT_LT(platform.log.indexOf(std::string("files.openForWriting ") + kLogPath),
              platform.log.indexOf("processes.launch /usr/bin/ssh"));
}

TEST_F(Tunnel, KeepsAnExistingLogAndAppendsToIt) {
    platform.fakeFiles.directories.insert("/home/user/.local");
    platform.fakeFiles.directories.insert("/home/user/.local/state");
    platform.fakeFiles.directories.insert(kLogFolder);
    platform.fakeFiles.files[kLogPath] = "ssh: connect to host: Connection refused\n";
    launch();

    // Contents alone would not prove this, so the call itself is looked for too: a log that exists
    // must not go through creation.
    EXPECT_FALSE(platform.log.contains(std::string("files.createFile ") + kLogPath));
    EXPECT_EQ(platform.fakeFiles.files.at(kLogPath), "ssh: connect to host: Connection refused\n");
    ASSERT_EQ(platform.fakeFiles.handles.size(), 1u);
    EXPECT_EQ(platform.fakeFiles.handles[0]->seeks, 1) << "writes go after the old contents";
    expectDiagnosticsGoThrough(platform.fakeFiles.handles[0]);
}

TEST_F(Tunnel, AFolderThatCannotBeMadeIsIgnored) {
    // Made by an earlier run: the log is still opened.
    platform.fakeFiles.directories.insert("/home/user/.local");
    platform.fakeFiles.directories.insert("/home/user/.local/state");
    platform.fakeFiles.directories.insert(kLogFolder);
    platform.fakeFiles.failCreateDirectory = true;
    launch();

    ASSERT_EQ(launches(), 1);
    ASSERT_TRUE(app->probe().tunnelLogHeld);
    ASSERT_EQ(platform.fakeFiles.handles.size(), 1u);
    expectDiagnosticsGoThrough(platform.fakeFiles.handles[0]);
}

TEST_F(Tunnel, NoFolderAndNoLogStillStartsTheClient) {
    // Here the log's folder neither exists nor can be made, so no log can be opened. The log is
    // optional: its loss must not cost the user the connection.
    platform.fakeFiles.failCreateDirectory = true;
    launch();

    ASSERT_EQ(launches(), 1);
    EXPECT_TRUE(app->probe().tunnelRunning);
    EXPECT_FALSE(app->probe().tunnelLogHeld);
    EXPECT_TRUE(platform.fakeFiles.handles.empty());
    // A pipe that nobody reads fills up and then blocks the process writing to it, so the callback
    // is needed even when there is no log to write to.
    ASSERT_TRUE(lastClient()->spec.onStandardError) << "the pipe is still drained";
    lastClient()->writeStandardError("debug1: Connecting to server.test\n");
    runUntilIdle();
    EXPECT_FALSE(platform.fakeFiles.files.contains(kLogPath)) << "its output is dropped";
    EXPECT_TRUE(platform.fakeFiles.handles.empty());
}

TEST_F(Tunnel, ACallWhileTheClientRunsChangesNothing) {
    launch();
    // Cleared after the launch, so that an entry found at the end can come from the second call
    // alone.
    platform.log.clear();

    app->startTunnel();

    EXPECT_EQ(launches(), 1);
    EXPECT_TRUE(app->probe().tunnelRunning);
    EXPECT_TRUE(app->probe().tunnelLogHeld);
    EXPECT_EQ(platform.fakeFiles.handles.size(), 1u);
    EXPECT_EQ(platform.fakeFiles.handles[0]->closes, 0);
    // The message is built when the check fails and not otherwise, so front() is not reached on an
    // empty list.
    EXPECT_TRUE(platform.log.entries().empty()) << platform.log.entries().front();
}

TEST_F(Tunnel, ARestartClosesTheOldLogHandleAndOpensANewOne) {
    launch();
    // Copies the shared pointer instead of keeping a reference into the vector, which may move its
    // elements when the restart adds the second handle.
    const auto first = platform.fakeFiles.handles.at(0);
    first->failClose = true;      // ignored
    // The status is 137, the shell's convention for a process ended by signal 9. This ending
    // brings a new client without a health tick, whereas a plain exit() waits for one, as the tick
    // test below shows.
    lastClient()->exit(128 + 9);  // killed: replaced at once
    runUntilIdle();
    app->startTunnel();  // finds the new one running

    EXPECT_EQ(launches(), 2);
    // The old handle is closed once although closing it reports a failure, and that failure does
    // not keep the new log from being opened.
    EXPECT_EQ(first->closes, 1);
    ASSERT_EQ(platform.fakeFiles.handles.size(), 2u);
    expectDiagnosticsGoThrough(platform.fakeFiles.handles[1]);

    // The new handle is the one held: termination closes it, and the old one only once.
    platform.app.terminate();
    EXPECT_EQ(platform.fakeFiles.handles[1]->closes, 1);
    EXPECT_EQ(first->closes, 1);
}

TEST_F(Tunnel, NothingStartsOnceShuttingDown) {
    // Neither with a client that has ended nor when none ever ran.
    launch();
    // An ended client is what a start would normally replace, so the shutdown state is the one
    // thing left to hold startTunnel() back.
    lastClient()->exit();
    app->applicationWillTerminate();
    platform.log.clear();
    app->startTunnel();
    EXPECT_EQ(launches(), 1);
    EXPECT_TRUE(platform.log.entries().empty());
}

TEST_F(Tunnel, NothingStartsOnceShuttingDownEvenBeforeAnyClient) {
    // Builds the app without launching it, so no client and no log handle exist when shutdown
    // begins.
    construct();
    app->applicationWillTerminate();
    platform.log.clear();
    app->startTunnel();
    EXPECT_EQ(launches(), 0);
    EXPECT_FALSE(app->probe().tunnelHeld);
    EXPECT_TRUE(platform.fakeFiles.handles.empty());
    EXPECT_TRUE(platform.log.entries().empty());
}

TEST_F(Tunnel, AnUnopenableLogDiscardsDiagnosticsUntilALaterStartOpensIt) {
    platform.fakeFiles.failOpen = true;
    launch();

    ASSERT_EQ(launches(), 1);
    EXPECT_TRUE(app->probe().tunnelRunning) << "the client starts without its log";
    EXPECT_FALSE(app->probe().tunnelLogHeld);
    lastClient()->writeStandardError("debug1: Connecting to server.test\n");
    runUntilIdle();
    // The log was created before the open failed, so at() finds an empty file here. In the test
    // without a folder there is no file at all.
    EXPECT_EQ(platform.fakeFiles.files.at(kLogPath), "") << "its diagnostics are dropped";

    platform.fakeFiles.failOpen = false;
    // Completes the probe sent at launch. While one is in flight a tick does nothing, and the
    // ended client would not be replaced.
    answerDown();
    lastClient()->exit();
    passFailing(2);

    ASSERT_EQ(launches(), 2);
    ASSERT_TRUE(app->probe().tunnelLogHeld);
    // A failed open leaves no handle behind, so the one counted here belongs to the second start.
    ASSERT_EQ(platform.fakeFiles.handles.size(), 1u);
    expectDiagnosticsGoThrough(platform.fakeFiles.handles[0]);
}

TEST_F(Tunnel, AFailedLaunchLeavesNoClientAndTheNextHealthTickStartsOne) {
    platform.fakeProcesses.failLaunch = true;
    launch();
    // The launch starts it first of all, then in its place in the sequence, and the first
    // health check, finding none, tries once more.
    EXPECT_EQ(launches(), 3);
    // Held and running are separate states: a failed launch leaves no client to hold, while an
    // ended client may still be held without running, as the termination test shows.
    EXPECT_FALSE(app->probe().tunnelHeld);
    // Each failed start is in the log, where the user looks for why nothing connects.
    const std::string failed = "mev: клиент SSH не запущен: no such file\n";
    // The repeated line also shows that a later start adds to the log and does not overwrite what
    // an earlier one reported.
    EXPECT_EQ(platform.fakeFiles.files.at(kLogPath), failed + failed + failed);

    platform.fakeProcesses.failLaunch = false;
    answerDown();
    advance(2);

    // Three failed attempts and this one make four, but one client exists, since failed launches
    // are not listed among the launched.
    EXPECT_EQ(launches(), 4);
    ASSERT_EQ(platform.fakeProcesses.launched.size(), 1u);
    EXPECT_TRUE(app->probe().tunnelRunning);
    lastClient()->exit();
    EXPECT_FALSE(app->probe().tunnelRunning) << "the client held is the one launched";
}

TEST_F(Tunnel, AnEndedClientIsRestartedByTheNextTickThatSendsAProbe) {
    launch();
    ASSERT_EQ(probesSent(), 1u);
    lastClient()->exit();

    // The first probe is still in flight: that tick does nothing at all.
    advance(2);
    EXPECT_EQ(launches(), 1);
    EXPECT_EQ(probesSent(), 1u);

    // With the first probe answered, the next tick is free to act: it starts the missing client
    // and sends the second probe.
    answerDown();
    advance(2);
    EXPECT_EQ(launches(), 2);
    EXPECT_TRUE(app->probe().tunnelRunning);
    EXPECT_EQ(probesSent(), 2u);
    EXPECT_LT(platform.log.indexOf("processes.launch /usr/bin/ssh"),
              platform.log.indexOf(std::string("http.dataTask ") + kHealthUrl));
}

struct TerminationCase {
    const char* label;
    bool clientEnded;
    // When false, opening the log fails at launch, so there is no handle to close at termination.
    bool logOpens;
    // Termination signals the client must receive: 1 while it runs, 0 once it has ended, because
    // its process is gone by then.
    int signals;
};
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of the
// struct. Without it a failing case would be printed as raw bytes.
void PrintTo(const TerminationCase& c, std::ostream* out) {
    *out << c.label;
}

class TunnelTermination : public LinkHarness,
                          public ::testing::WithParamInterface<TerminationCase> {};

TEST_P(TunnelTermination, SignalsOnlyARunningClientAndClosesTheLog) {
    const TerminationCase& c = GetParam();
    platform.fakeFiles.failOpen = !c.logOpens;
    launch();
    const auto client = lastClient();
    ASSERT_TRUE(client);
    if (c.clientEnded) client->exit();
    // Guarded because the list of handles is empty when the log did not open, and at(0) would
    // throw.
    if (c.logOpens) platform.fakeFiles.handles.at(0)->failClose = true;  // ignored
    ASSERT_EQ(app->probe().tunnelLogHeld, c.logOpens);

    platform.app.terminate();

    EXPECT_EQ(client->terminateSignals, c.signals) << c.label;
    if (c.logOpens) {
        EXPECT_EQ(platform.fakeFiles.handles.at(0)->closes, 1) << c.label;
    }
    // Termination leaves the client object in place and ends just its run, so held stays true
    // while running turns false.
    EXPECT_TRUE(app->probe().tunnelHeld) << "the client is kept";
    EXPECT_FALSE(app->probe().tunnelRunning);
    EXPECT_FALSE(app->probe().tunnelLogHeld) << "the log is closed";
    EXPECT_EQ(platform.fakeFiles.handles.size(), c.logOpens ? 1u : 0u) << "nor reopened";
    EXPECT_EQ(launches(), 1) << "nothing restarts it";
}

INSTANTIATE_TEST_SUITE_P(Clients, TunnelTermination,
                         ::testing::Values(TerminationCase{"running", false, true, 1},
                                           TerminationCase{"ended", true, true, 0},
                                           TerminationCase{"running without log", false, false, 1}),
                         [](const auto& info) {
                             // GoogleTest accepts letters, digits and underscores in the name of a
                             // case, so "running without log" becomes "running_without_log".
                             std::string name = info.param.label;
                             for (auto& ch : name) {
                                 if (ch == ' ') ch = '_';
                             }
                             return name;
                         });

// ---- the destination ----

struct DestinationCase {
    const char* text;
    bool acceptable;
};

TEST(SshDestination, RefusesWhatSshCouldReadAsAnOptionOrSplit) {
    const DestinationCase cases[] = {
        {"mev@server.test", true},
        {"server.test", true},
        {"chat@10.0.0.7", true},
        {"ssh://chat@server.test:2222", true},
        {"пользователь@сервер.рф", true},
        {"", false},
        {"-oProxyCommand=touch /tmp/pwned", false},
        {"-F/tmp/config", false},
        {"-", false},
        {"mev@server.test -oProxyCommand=x", false},
        {" mev@server.test", false},
        {"mev@server.test\n", false},
        {"mev\t@server.test", false},
        {"mev@server\r.test", false},
        {"mev@\x01server.test", false},
        {"mev@server.test\x7f", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(acceptableSshDestination(c.text), c.acceptable) << "[" << c.text << "]";
    }
    // The length is passed by hand: 7 characters, the NUL and 3 more make 11. Built from the
    // pointer alone, the view would end at "mev@ser" and the NUL would not be tested.
    EXPECT_FALSE(acceptableSshDestination(std::string_view("mev@ser\0ver", 11)))
        << "an embedded NUL is a control character";
    // Longer ones could not be passed to ssh at all (or would crowd out its arguments).
    const std::string host = "@server.test";
    // The host part has 12 characters, so 1012 letters before it give exactly 1024, the longest
    // accepted. One more letter gives 1025 and is refused.
    EXPECT_TRUE(acceptableSshDestination(std::string(1024 - host.size(), 'u') + host));
    EXPECT_FALSE(acceptableSshDestination(std::string(1025 - host.size(), 'u') + host));
    EXPECT_FALSE(acceptableSshDestination(std::string(1024 * 1024, 'u') + host));
}

TEST(SshDestination, TheDefaultsKeyReplacesTheBuiltInOneWhenItHoldsAString) {
    FakeDefaults none;
    const std::string builtIn = resolveSshDestination(none);
    // The built-in destination may be empty. If it is not, it has to pass the same check as a
    // stored one.
    EXPECT_TRUE(builtIn.empty() || acceptableSshDestination(builtIn));

    struct Case {
        const char* label;
        // Kept as JSON so that values of other types can be stored. An acceptable string is used,
        // a refused string gives an empty result, and a value that is no string leaves the
        // built-in one in force.
        nlohmann::json stored;
        std::string expected;
    };
    const Case cases[] = {
        {"a string", "chat@messenger.example", "chat@messenger.example"},
        {"an option", "-oProxyCommand=sh", ""},
        {"whitespace", "chat@host extra", ""},
        {"an empty string is refused, not replaced", "", ""},
        {"null keeps the built-in one", nullptr, builtIn},
        {"a number keeps the built-in one", 22, builtIn},
        {"an array keeps the built-in one", nlohmann::json::array({"a@b"}), builtIn},
    };
    for (const auto& c : cases) {
        FakeDefaults defaults;
        defaults.values[kDestinationKey] = c.stored;
        EXPECT_EQ(resolveSshDestination(defaults), c.expected) << c.label;
    }
}

// The test parameter is a bare pointer into this string, so the string must live as long as the
// tests do. A temporary would be gone before the test reads it.
const std::string kMebibyteDestination = std::string(1024 * 1024, 'u') + "@server.test";

class RefusedDestination : public LinkHarness, public ::testing::WithParamInterface<const char*> {};

TEST_P(RefusedDestination, StartsNoClientAndNeverLoadsTheWebClient) {
    platform.fakeDefaults.values[kDestinationKey] = GetParam();
    launch();
    // The refusal has to show here first; otherwise the missing client below could have another
    // cause.
    ASSERT_EQ(app->sshDestination(), "");

    EXPECT_EQ(launches(), 0);
    EXPECT_FALSE(app->probe().tunnelHeld);
    EXPECT_FALSE(app->probe().tunnelLogHeld);
    EXPECT_TRUE(platform.fakeFiles.handles.empty()) << "no log is opened for a client never run";

    // The health check keeps probing, but without a client nothing counts as healthy.
    answerHealthy();
    advance(2);
    EXPECT_EQ(launches(), 0);
    // One probe goes out at launch and one on the tick after the answer, so the check goes on
    // without a client.
    EXPECT_EQ(probesSent(), 2u);
    EXPECT_FALSE(app->probe().loaded);
    EXPECT_EQ(clientLoads(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Values, RefusedDestination,
                         ::testing::Values("-oProxyCommand=touch /tmp/pwned", "", "a b",
                                           "mev@server.test\n", kMebibyteDestination.c_str()));

}  // namespace
}  // namespace mev::fake

namespace mev::fake {
namespace {

// ssh reads its -L value up to a colon and an argument up to nothing; a Unix socket's address
// holds 107 bytes. A runtime folder that breaks any of these starts no client at all.
struct RuntimeCase {
    const char* name;
    std::string runtime;
    // The sole expectation: a refused folder gives 0 launches, not a launch with a shortened or
    // altered path.
    bool starts;
};

class SocketPlaces : public LinkHarness, public ::testing::WithParamInterface<RuntimeCase> {};

TEST_P(SocketPlaces, OnlyAPathSshReadsWholeIsUsed) {
    platform.fakeFiles.runtime = GetParam().runtime;
    launch();
    EXPECT_EQ(launches(), GetParam().starts ? 1 : 0);
    if (GetParam().starts) {
        // Index 19 is the value of -L: two flags and eight option pairs fill 0 to 17, -L itself is
        // 18 and the destination is 20. An option added before -L moves this index.
        EXPECT_EQ(lastClient()->spec.arguments[19],
                  GetParam().runtime + "/mev/tunnel/forward:127.0.0.1:8787");
    }
}

// The fixed suffix has 19 bytes. A slash and 87 letters make 88, and 88 + 19 = 107 still fits;
// with 88 letters the path has 108 bytes and is refused.
INSTANTIATE_TEST_SUITE_P(Tunnel, SocketPlaces,
                         ::testing::Values(RuntimeCase{"usual", "/run/user/1000", true},
                                           // 107 bytes with "/mev/tunnel/forward" after it.
                                           RuntimeCase{"longest", "/" + std::string(87, 'r'), true},
                                           RuntimeCase{"too_long", "/" + std::string(88, 'r'),
                                                       false},
                                           RuntimeCase{"colon", "/run/user/a:b", false},
                                           RuntimeCase{"blank", "/run/user/a b", false},
                                           RuntimeCase{"relative", "run/user/1000", false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace mev::fake
