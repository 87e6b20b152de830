// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "link/ConnectionProblem.hpp"
#include "link/Destination.hpp"
#include "tests/unit/link/LinkHarness.hpp"
#include "tests/unit/link/SshTools.hpp"

namespace mev::fake {
namespace {

constexpr const char* kUnknownHostKeyLog =
    "No ED25519 host key is known for [127.0.0.1]:2222 and you have requested strict "
    "checking.\nHost key verification failed.\n";

// What the user sees of the link: the bar while the client is loaded, and the dialogs of a
// first connection (the server's host key, the user's key).
class FirstConnection : public LinkHarness {
protected:
    // The lambda goes through this to tools at each call, so a test can still change an answer
    // after construction, as the changed-key test does before it launches.
    FirstConnection() {
        platform.fakeProcesses.answer = [this](const CommandSpec& spec) { return tools(spec); };
    }
    double now() const { return platform.fakeQueue.now(); }
    // Ends the current client the way ssh does when it fails by itself, with exit status 255. The
    // text goes into the log before the exit, so it is already there when the app looks for a
    // reason. It is appended, so the words of earlier clients stay in the log as well.
    void clientFails(const std::string& log) {
        platform.fakeFiles.files[kLogPath] += log;
        lastClient()->exit(255);
        runUntilIdle();
    }
    // A missing tooltip reads as an empty string, so a search for a problem's text finds nothing
    // instead of dereferencing an empty optional.
    std::string tooltip() {
        const auto& tip = platform.statusItem->toolTip;
        return tip ? *tip : std::string();
    }
    std::vector<std::string> barTitles() {
        std::vector<std::string> titles;
        for (const auto& action : window().barActions) titles.push_back(action.title);
        return titles;
    }
    std::size_t pageLoads() const { return platform.web->loads.size(); }
    // Time passes until a probe goes out, which the server answers.
    void nextProbeHealthy() {
        // At most 12 steps of 0.25 s, three seconds in all, which is longer than the two seconds
        // between timer ticks. The loop ends at once if a probe is already open. The queue runs
        // after each step so that a tick can send its request before the next look.
        for (int i = 0; i < 12 && !platform.openRequest(kHealthUrl); ++i) {
            advance(0.25);
            runUntilIdle();
        }
        answerHealthy();
    }

    Tools tools;
};

TEST_F(FirstConnection, ALinkLostForSixSecondsWhileChattingShowsTheBarAboveThePage) {
    launchToReady();
    // Loads and scripts are counted before the loss, so the later comparisons show that losing the
    // link touched neither the page nor its content.
    const std::size_t loads = pageLoads();
    const std::size_t scripts = web().scripts.size();
    advance(2);  // the timer's next probe goes out and gets no answer
    runUntilIdle();
    const double lostAt = now();
    // The two waits end 5.75 s and 6.25 s after lostAt, one on each side of the six-second limit.
    passFailing(5.75);
    EXPECT_FALSE(window().barText) << "a gap shorter than six seconds is no loss";
    passFailing(0.5);
    ASSERT_TRUE(window().barText) << "at " << now() - lostAt << " s";
    EXPECT_EQ(*window().barText, describe(ConnectionProblem::NoAnswer));
    EXPECT_EQ(barTitles(),
              (std::vector<std::string>{"Повторить", "Изменить сервер…", "Открыть журнал"}));
    // The bar and the tooltip must name the same problem. Below, both must also drop it once the
    // link is back.
    EXPECT_NE(tooltip().find(describe(ConnectionProblem::NoAnswer)), std::string::npos);
    EXPECT_EQ(pageLoads(), loads) << "the page is neither reloaded nor replaced";
    EXPECT_TRUE(app->probe().documentReady);
    EXPECT_EQ(web().scripts.size(), scripts) << "nothing is injected into the page";

    // The link back: the bar goes with the first healthy probe, at the timer's next tick
    // at the latest, and the page stays.
    const double backAt = now();
    nextProbeHealthy();
    EXPECT_LE(now() - backAt, 2.0);
    EXPECT_FALSE(window().barText);
    EXPECT_EQ(tooltip().find(describe(ConnectionProblem::NoAnswer)), std::string::npos);
    EXPECT_EQ(pageLoads(), loads);
}

TEST_F(FirstConnection, ALinkBackWithinSixSecondsShowsNothing) {
    launchToReady();
    advance(2);
    runUntilIdle();
    passFailing(5.5);
    nextProbeHealthy();
    // 40 steps of 0.25 s make ten seconds, more than the limit. A loss still counted from the
    // first failed probe would therefore bring up the bar within this loop.
    for (int i = 0; i < 40; ++i) {
        advance(0.25);
        runUntilIdle();
        // The list also holds probes that were answered earlier, so finished ones are skipped. The
        // queue runs again afterwards to deliver the answers before the bar is checked.
        for (const auto& task : platform.requests(kHealthUrl)) {
            if (!task->finished()) task->respond(200, R"({"ok": true})");
        }
        runUntilIdle();
        ASSERT_FALSE(window().barText) << "at step " << i;
    }
}

TEST_F(FirstConnection, AClientThatEndedWhileChattingSaysWhy) {
    launchToReady();
    clientFails("ssh: connect to host 127.0.0.1 port 2222: Connection refused\n");
    const double lostAt = now();
    // Each client started during the wait has to fail with the same words. There may be none
    // running between two attempts, hence the check. The bar must then give ssh's reason and not
    // the plain lack of an answer that the first test expects.
    while (now() - lostAt < 6.5) {
        passFailing(0.25);
        if (lastClient()->running)
            clientFails(
                "ssh: connect to host 127.0.0.1 port 2222: "
                "Connection refused\n");
    }
    ASSERT_TRUE(window().barText);
    EXPECT_EQ(*window().barText, describe(ConnectionProblem::HostUnreachable));
}

TEST_F(FirstConnection, AnUnknownHostKeyAsksAtOnceAndTrustConnectsAtOnce) {
    launch();
    clientFails(kUnknownHostKeyLog);
    ASSERT_EQ(platform.fakePanels.explanations.size(), 1u) << "the dialog comes by itself";
    const auto& dialog = platform.fakePanels.explanations[0].dialog;
    std::string shown;
    for (const auto& block : dialog.blocks) shown += block.text + "\n";
    EXPECT_NE(shown.find("ED25519  SHA256:edPRINT"), std::string::npos);
    // The first command run must end with the configured destination, so the questions are asked
    // about the same server the client connects to.
    EXPECT_EQ(platform.fakeProcesses.commands.front().arguments.back(), kSshDestination);

    // A client failing the same way meanwhile does not stack a second dialog.
    passFailing(2.5);
    if (lastClient()->running) clientFails(kUnknownHostKeyLog);
    // explanationsShown counts the dialogs ever shown, while explanations holds those still
    // waiting for an answer, so this also rules out one that was shown and removed.
    EXPECT_EQ(platform.fakePanels.explanationsShown, 1);

    const int before = launches();
    ASSERT_TRUE(platform.fakePanels.answerExplanation(std::string("Доверять этому серверу")));
    runUntilIdle();
    // The log named only the ED25519 key, yet both scanned keys are written, in the order of the
    // scan.
    EXPECT_EQ(platform.fakeFiles.files[kKnownHosts],
              "[127.0.0.1]:2222 ssh-rsa " + std::string(kRsa) + "\n[127.0.0.1]:2222 ssh-ed25519 " +
                  kEd25519 + "\n");
    EXPECT_EQ(launches(), before + 1) << "a client starts at once, without the back-off's wait";
}

TEST_F(FirstConnection, CancellingTheHostKeyDialogWritesNothing) {
    launch();
    clientFails(kUnknownHostKeyLog);
    ASSERT_TRUE(platform.fakePanels.answerExplanation(std::string("Отмена")));
    runUntilIdle();
    // Asked with contains, because indexing the map would itself create the entry whose absence is
    // being checked.
    EXPECT_FALSE(platform.fakeFiles.files.contains(kKnownHosts));
    EXPECT_EQ(platform.fakeFiles.atomicWrites, 0);
    // Only the bar's button brings it back, until the user retries.
    passFailing(2.5);
    if (lastClient()->running) clientFails(kUnknownHostKeyLog);
    EXPECT_TRUE(platform.fakePanels.explanations.empty());
    // The loop has no limit of its own and ends only when the bar appears. Failing each new client
    // the same way keeps the host key as the reason, which is what puts the key button on the bar.
    while (!window().barText) {
        passFailing(0.25);
        if (lastClient()->running) clientFails(kUnknownHostKeyLog);
    }
    EXPECT_TRUE(platform.fakePanels.explanations.empty());
    ASSERT_TRUE(window().clickBar("Ключ сервера…"));
    runUntilIdle();
    EXPECT_EQ(platform.fakePanels.explanations.size(), 1u);
}

TEST_F(FirstConnection, AChangedHostKeyIsAWarningThatChangesNoFile) {
    const std::string before = "[127.0.0.1]:2222 ssh-ed25519 AAAAold\n";
    platform.fakeFiles.directories.insert("/home/user/.ssh");
    platform.fakeFiles.files[kKnownHosts] = before;
    // Imitates what ssh-keygen -F prints for a match: a comment with the line number, then the
    // stored line itself.
    tools.found[kKnownHosts] = "# Host [127.0.0.1]:2222 found: line 1 \n" + before;
    launch();
    clientFails(
        "@    WARNING: REMOTE HOST IDENTIFICATION HAS CHANGED!     @\n"
        "Host key verification failed.\n");
    ASSERT_EQ(platform.fakePanels.explanations.size(), 1u);
    const auto& dialog = platform.fakePanels.explanations[0].dialog;
    EXPECT_TRUE(dialog.warning);
    // The only button closes the dialog, so there is no way to accept the new key from here.
    EXPECT_EQ(dialog.buttons, std::vector<std::string>{"Закрыть"});
    ASSERT_TRUE(platform.fakePanels.answerExplanation(std::string("Закрыть")));
    runUntilIdle();
    EXPECT_EQ(platform.fakeFiles.files[kKnownHosts], before);
    // Comparing the content alone would miss a rewrite with the same text, so the writes are
    // counted too.
    EXPECT_EQ(platform.fakeFiles.atomicWrites, 0);
}

TEST_F(FirstConnection, WithNoKeyTheBarOffersToMakeOneAndShowsIt) {
    launch();
    const std::string refused = "mev@server.test: Permission denied (publickey).\n";
    clientFails(refused);
    while (!window().barText) {
        passFailing(0.25);
        if (lastClient()->running) clientFails(refused);
    }
    ASSERT_TRUE(window().clickBar("Ключ SSH…"));
    runUntilIdle();
    ASSERT_EQ(platform.fakePanels.explanations.size(), 1u);
    EXPECT_EQ(platform.fakePanels.explanations[0].dialog.heading, "Ключа SSH пока нет");

    // From here on the key files appear only when ssh-keygen is run with -q, the call that makes a
    // key. Its other uses, such as printing fingerprints, leave the files alone. The result itself
    // still comes from tools.
    platform.fakeProcesses.answer =
        [this](const CommandSpec& spec) -> std::optional<CommandResult> {
        if (spec.executable == ssh::kKeygen && spec.arguments.at(0) == "-q") {
            platform.fakeFiles.files["/home/user/.ssh/id_ed25519"] = "private";
            platform.fakeFiles.files["/home/user/.ssh/id_ed25519.pub"] =
                "ssh-ed25519 AAAAnew u@h\n";
        }
        return tools(spec);
    };
    ASSERT_TRUE(platform.fakePanels.answerExplanation(std::string("Создать ключ")));
    runUntilIdle();
    // One dialog is open again: the answered one is gone and the one showing the new key has taken
    // its place.
    ASSERT_EQ(platform.fakePanels.explanations.size(), 1u);
    bool keyShown = false;
    for (const auto& block : platform.fakePanels.explanations[0].dialog.blocks) {
        // The file's text ends with a line break and the block's does not, so the text offered for
        // copying is the bare key line.
        if (block.text == "ssh-ed25519 AAAAnew u@h") keyShown = true;
    }
    EXPECT_TRUE(keyShown);

    // Closed once the key is on the server: a client starts at once.
    const int before = launches();
    ASSERT_TRUE(platform.fakePanels.answerExplanation(std::string("Закрыть")));
    runUntilIdle();
    EXPECT_EQ(launches(), before + 1);
}

TEST_F(FirstConnection, RetryWithoutAServerAsksForOne) {
    // With no destination stored, the launch asks for one. The prompt is then answered without a
    // value, which leaves the app with no server at all.
    platform.fakeDefaults.values[kDestinationKey] = nullptr;
    launch();
    ASSERT_TRUE(platform.fakePanels.answerPrompt(std::nullopt));
    passFailing(10.5);
    ASSERT_TRUE(window().clickBar("Повторить"));
    // The first prompt was answered above, so the one waiting here was opened by the button.
    EXPECT_EQ(platform.fakePanels.prompts.size(), 1u);
}

TEST_F(FirstConnection, TheLogBeforeAnyLogExistsSaysThereIsNone) {
    platform.fakeDefaults.values[kDestinationKey] = nullptr;
    launch();
    ASSERT_TRUE(platform.fakePanels.answerPrompt(std::nullopt));
    passFailing(10.5);
    ASSERT_TRUE(window().clickBar("Открыть журнал"));
    // With no log to open, the workspace must not be asked to open a file, and the user gets a
    // message instead.
    EXPECT_TRUE(platform.fakeWorkspace.openedFiles.empty());
    ASSERT_EQ(platform.fakePanels.alerts.size(), 1u);
    EXPECT_EQ(platform.fakePanels.alerts[0].message, "Журнала пока нет");
}

TEST_F(FirstConnection, TheNameNotFoundIsNamed) {
    launch();
    const std::string log =
        "ssh: Could not resolve hostname server.test: Name or service not known\n";
    clientFails(log);
    // Clients keep failing with the same line until the bar appears, so the reason shown at that
    // moment is the name that was not found.
    while (!window().barText) {
        passFailing(0.25);
        if (lastClient()->running) clientFails(log);
    }
    EXPECT_EQ(*window().barText,
              "Имя сервера server.test не найдено: проверьте адрес сервера и сеть.");
}

}  // namespace
}  // namespace mev::fake
