// SPDX-License-Identifier: GPL-3.0-or-later
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "core/Text.hpp"
#include "tests/unit/bridge/BridgeHarness.hpp"

namespace mev::fake {
namespace {

// Drives the page's download request through a fake platform, from the posted message to the saved
// file. A "kalvoDownload" message opens a save dialog, and only a confirmed destination starts the
// HTTP transfer. The transferred temporary file is then read and written to that destination, and
// the page gets an event and the user a notification. Failures bring the window forward, show an
// alert and play a sound instead. Tests queue work on the fakes and must call runUntilIdle before
// checking results. Loops over cases share one platform, so they clear its records between rounds.
constexpr const char* kDestination = "/home/user/Downloads/report.pdf";
// 20 * 1024 * 1024 bytes, the largest body that is still stored. The size test treats it as
// inclusive.
constexpr std::int64_t kLimit = 20971520;

// Adds the steps shared by the download tests to the harness: a valid request body, the dialog
// round trip and the checks for a failure. Each test starts with a fresh fixture, but rounds
// inside one test do not.
class Download : public BridgeHarness {
protected:
    void SetUp() override {
        BridgeHarness::SetUp();
        // The folder of kDestination is registered after the base setup, so every test saves into
        // a directory the fake file system knows.
        platform.fakeFiles.directories.insert("/home/user/Downloads");
    }

    // A body that passes validation. Only the name varies, so a test that needs a bad id or token
    // builds its own object.
    static nlohmann::json request(const std::string& name = "report.pdf") {
        return {{"fileId", "file_42"}, {"token", kToken}, {"name", name}};
    }

    // Returns with the save dialog still open when the body is valid, because nothing here answers
    // it.
    void ask(const nlohmann::json& body = request()) {
        web().postFromClient("kalvoDownload", body);
        runUntilIdle();
    }

    // Asks, saves to kDestination and returns the file request.
    std::shared_ptr<FakeHttpTask> askAndSave() {
        ask();
        // ASSERT_ macros cannot be used in a function that returns a value, so the count is
        // checked with EXPECT and the next line returns null. Callers therefore assert the
        // returned task before using it. Expecting exactly one panel also means no earlier dialog
        // may be left unanswered.
        EXPECT_EQ(platform.fakePanels.savePanels.size(), 1u);
        if (platform.fakePanels.savePanels.empty()) return nullptr;
        platform.fakePanels.answerSave(true, kDestination);
        runUntilIdle();
        // Hides the window while the transfer is pending. expectAlert relies on this log entry to
        // prove that a failure brings the window back.
        window().orderOut();
        return platform.openRequest(kFilesUrl);
    }

    // Expects exactly one alert and one sound player, so a test that loops must clear both, and
    // the log, before each round. A fatal failure in here leaves only this helper, not the calling
    // test.
    void expectAlert(const std::string& title, const std::string& text) {
        ASSERT_EQ(platform.fakePanels.alerts.size(), 1u);
        EXPECT_EQ(platform.fakePanels.alerts[0].message, title);
        EXPECT_EQ(platform.fakePanels.alerts[0].informative, text);
        // The window, closed while the file was on its way, comes forward before the sheet.
        EXPECT_TRUE(window().visible);
        const auto& entries = platform.log.entries();
        const long shown = platform.log.indexOf("panels.showAlert " + title);
        // The loop keeps the last index of each entry, so an activation from before the window was
        // hidden does not count. With orderOut at 5, makeKeyAndOrderFront at 8 and the alert at 9,
        // the order 5 < 8 < 9 passes.
        long hidden = -1;
        long front = -1;
        for (long i = 0; i < static_cast<long>(entries.size()); ++i) {
            if (entries[static_cast<std::size_t>(i)] == "window.orderOut") hidden = i;
            if (entries[static_cast<std::size_t>(i)] == "window.makeKeyAndOrderFront") front = i;
        }
        EXPECT_LT(hidden, front);
        EXPECT_LT(front, shown);
        // The error sound plays.
        ASSERT_EQ(platform.fakeAudio.players.size(), 1u);
        EXPECT_EQ(platform.fakeAudio.players[0]->path, "/resources/Sounds/ember.wav");
        // A failure is told by the alert alone; the page gets no result event. Rounds that follow
        // a stored file must have cleared the scripts first.
        EXPECT_TRUE(web().events("kalvo-download-result").empty());
    }

    // One text covers every failure to get the file, whatever the status or transport error.
    // Failures to store it use other texts, so the two kinds can be told apart.
    void expectFetchFailure() {
        expectAlert("Не удалось скачать файл", "Проверьте подключение и повторите попытку.");
        EXPECT_FALSE(platform.fakeFiles.fileExists(kDestination));
    }
};

TEST_F(Download, TheDialogSuggestsTheFileName) {
    ask();
    ASSERT_EQ(platform.fakePanels.savePanels.size(), 1u);
    const auto& options = platform.fakePanels.savePanels[0].options;
    EXPECT_EQ(options.title, "Сохранить файл из mev");
    EXPECT_EQ(options.suggestedName, "report.pdf");
    EXPECT_TRUE(options.canCreateDirectories);
    // No transfer may start before the user has chosen a destination.
    EXPECT_TRUE(platform.log.startingWith("http.downloadTask").empty());
}

TEST_F(Download, TheSuggestedNameLosesItsFoldersAndIsCut) {
    std::string longName;
    std::string longCut;
    // 300 characters is over the 240 limit. Each of these letters takes two bytes in UTF-8, so a
    // cut that counted bytes would end after 120 of them.
    for (int i = 0; i < 300; ++i) longName += "я";
    for (int i = 0; i < 240; ++i) longCut += "я";
    std::string emoji;  // one character of two code points, eight bytes
    for (int i = 0; i < 300; ++i) emoji += "👍🏽";
    struct Case {
        std::string name;
        std::string suggested;
    };
    // Only the last path component survives, and a trailing slash does not make it empty:
    // "photos/" gives "photos". An empty name is valid and still opens the dialog. The folder is
    // dropped before the cut, so "dir/" takes none of the 240 characters.
    const Case cases[] = {
        {"folder/sub/report.pdf", "report.pdf"},
        {"/etc/passwd", "passwd"},
        {"../../.ssh/authorized_keys", "authorized_keys"},
        {"photos/", "photos"},
        {"", ""},
        {"отчёт за март.docx", "отчёт за март.docx"},
        {longName, longCut},
        {"dir/" + longName, longCut},
        {std::string(300, 'a'), std::string(240, 'a')},
        {emoji, text::prefix(emoji, 240)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ask(request(c.name));
        ASSERT_FALSE(platform.fakePanels.savePanels.empty());
        // The dialogs of earlier cases are never answered and stay in the list, so the newest one
        // is at the back.
        const auto suggested = platform.fakePanels.savePanels.back().options.suggestedName;
        EXPECT_EQ(suggested, c.suggested);
        EXPECT_LE(text::characterCount(suggested), 240u);
    }
    EXPECT_EQ(text::characterCount(text::prefix(emoji, 240)), 240u);
    // Each emoji is one character made of two four-byte code points. The cut keeps 240 whole ones,
    // 1920 bytes, and never separates a thumb from its skin tone.
    EXPECT_EQ(text::prefix(emoji, 240).size(), 240u * 8);
}

TEST_F(Download, InvalidRequestsShowNoDialog) {
    // Each body breaks one rule: a member is absent, has the wrong type, or holds a refused value
    // such as an id with a slash, an empty id, an id of 129 characters or a token that is too
    // short. The name must be a string, so null, a number and an object are refused although an
    // empty string is accepted.
    const nlohmann::json bodies[] = {
        nlohmann::json::object(),
        {{"token", kToken}, {"name", "a.txt"}},
        {{"fileId", "file_42"}, {"name", "a.txt"}},
        {{"fileId", "file_42"}, {"token", kToken}},
        {{"fileId", 42}, {"token", kToken}, {"name", "a.txt"}},
        {{"fileId", "../etc"}, {"token", kToken}, {"name", "a.txt"}},
        {{"fileId", ""}, {"token", kToken}, {"name", "a.txt"}},
        {{"fileId", std::string(129, 'f')}, {"token", kToken}, {"name", "a.txt"}},
        {{"fileId", "file_42"}, {"token", 12345678901234567}, {"name", "a.txt"}},
        {{"fileId", "file_42"}, {"token", "short"}, {"name", "a.txt"}},
        {{"fileId", "file_42"}, {"token", "tok_0123456789abcdef=="}, {"name", "a.txt"}},
        {{"fileId", "file_42"}, {"token", kToken}, {"name", nullptr}},
        {{"fileId", "file_42"}, {"token", kToken}, {"name", 7}},
        {{"fileId", "file_42"}, {"token", kToken}, {"name", {{"text", "a.txt"}}}},
    };
    for (const auto& body : bodies) {
        SCOPED_TRACE(body.dump());
        // Taken anew for each body, so a change is blamed on the request that caused it.
        const auto before = snapshot();
        ask(body);
        EXPECT_EQ(snapshot(), before);
    }
}

TEST_F(Download, CancellingTheDialogSendsNoRequest) {
    ask();
    // Both halves of the answer count: a path without confirmation is ignored, and a confirmation
    // without a path, as below, is treated like a cancel. Neither is an error, so there is no
    // alert, sound or page event.
    platform.fakePanels.answerSave(false, kDestination);
    ask();
    platform.fakePanels.answerSave(true, std::nullopt);
    runUntilIdle();
    EXPECT_TRUE(platform.log.startingWith("http.downloadTask").empty());
    EXPECT_TRUE(platform.fakePanels.alerts.empty());
    EXPECT_TRUE(platform.fakeAudio.players.empty());
    EXPECT_TRUE(web().events().empty());
}

TEST_F(Download, TheRequestCarriesTheTokenOfTheDownload) {
    signIn(kOtherToken, kUser);  // the polling session's token plays no part
    auto task = askAndSave();
    ASSERT_TRUE(task);
    EXPECT_TRUE(task->download);
    EXPECT_TRUE(task->resumed);
    // The limit is handed to the transfer itself, besides being checked on the finished file.
    EXPECT_EQ(task->maxBodyBytes, kLimit);
    EXPECT_EQ(task->request.method, "GET");
    EXPECT_EQ(task->request.url, "http://127.0.0.1:18787/api/files/file_42");
    EXPECT_EQ(task->header("Authorization"), std::string("Bearer ") + kToken);
    // Authorization is the only header set, so a new default header would fail here.
    EXPECT_EQ(task->request.headers.size(), 1u);
    EXPECT_EQ(task->request.timeoutSeconds, 120);
    EXPECT_EQ(task->request.cachePolicy, CachePolicy::ProtocolDefault);
}

TEST_F(Download, ASuccessfulDownloadIsWrittenAndReported) {
    auto task = askAndSave();
    ASSERT_TRUE(task);
    // The length is given because the text holds a NUL: 15 bytes before it, the NUL, two bytes
    // that are not valid UTF-8 and 5 more make 23. Without it the string would end after "binary",
    // and the test would not show that binary data survives.
    const std::string body("%PDF-1.7 binary\0\xff\xfe data", 23);
    task->respond(200, body, static_cast<std::int64_t>(body.size()));
    runUntilIdle();

    EXPECT_EQ(platform.fakeFiles.files.at(kDestination), body);
    // Storing the file takes a single job on the background queue. FetchFailures expects none,
    // since there is nothing to store.
    EXPECT_EQ(platform.fakeQueue.backgroundJobs(), 1);
    const auto events = web().events("kalvo-download-result");
    ASSERT_EQ(events.size(), 1u);
    // Success is reported with an empty detail object; the page is not told the path.
    EXPECT_EQ(events[0].detail, nlohmann::json::object());
    EXPECT_TRUE(platform.fakePanels.alerts.empty());
    EXPECT_TRUE(platform.fakeAudio.players.empty());
    // The temporary file is released once it has been read.
    EXPECT_FALSE(platform.fakeFiles.fileExists("/tmp/download-1"));
}

// The notification of a good save opens the file, or shows it in its folder; a failed one has
// none.
TEST_F(Download, AGoodSaveIsToldByANotificationThatOpensTheFileOrItsFolder) {
    struct Case {
        const char* action;
        std::vector<std::string> opened;
        std::vector<std::string> shown;
    };
    // A click on the notification itself, the default action, does the same as the "open" button.
    // Each case fills just one of the two lists, so an action that did both would fail.
    const Case cases[] = {
        {"open", {kDestination}, {}},
        {"show-in-folder", {}, {kDestination}},
        {kDefaultActionIdentifier, {kDestination}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.action);
        // Notifications and workspace calls pile up in the fakes, and the checks below compare
        // whole lists.
        platform.notifications.added.clear();
        platform.fakeWorkspace.openedFiles.clear();
        platform.fakeWorkspace.shownInFolder.clear();
        auto task = askAndSave();
        ASSERT_TRUE(task);
        task->respond(200, "data", 4);
        runUntilIdle();

        ASSERT_EQ(platform.notifications.added.size(), 1u);
        const NotificationRequest& request = platform.notifications.added[0];
        EXPECT_EQ(request.title, "Файл сохранён");
        EXPECT_EQ(request.body, std::filesystem::path(kDestination).filename().string());
        EXPECT_EQ(request.actions,
                  (std::vector<NotificationAction>{{"open", "Открыть"},
                                                   {"show-in-folder", "Показать в папке"}}));
        EXPECT_FALSE(request.threadIdentifier);
        // Shown even while mev is in front: the user asked for the file.
        EXPECT_EQ(platform.notifications.present({request.identifier, request.userInfo}),
                  PresentationOptions::BannerAndList);

        EXPECT_TRUE(platform.notifications.click(request.identifier, c.action));
        EXPECT_EQ(platform.fakeWorkspace.openedFiles, c.opened);
        EXPECT_EQ(platform.fakeWorkspace.shownInFolder, c.shown);
    }

    // The same round trip with a 404 shows that the notification depends on a stored file, not
    // merely on a finished request.
    platform.notifications.added.clear();
    auto task = askAndSave();
    ASSERT_TRUE(task);
    task->respond(404, "", 0);
    runUntilIdle();
    EXPECT_TRUE(platform.notifications.added.empty());
}

TEST_F(Download, AnExistingFileIsReplaced) {
    // The file is there before the dialog is answered. Its old contents must be gone afterwards,
    // not merged with the shorter new ones.
    platform.fakeFiles.files[kDestination] = "old contents";
    auto task = askAndSave();
    ASSERT_TRUE(task);
    task->respond(200, "new");
    runUntilIdle();
    EXPECT_EQ(platform.fakeFiles.files.at(kDestination), "new");
}

TEST_F(Download, SizeLimitAndAnnouncedLength) {
    struct Case {
        const char* what;
        std::int64_t bytes;
        std::int64_t announced;
        bool stored;
    };
    // An announced length of -1 stands for none. At 20971520 bytes the file is stored, at 20971521
    // it is refused with or without an announcement. An announced length must match exactly: 9 or
    // 11 bytes against 10 are both refused. An empty body is a valid file unless more was
    // announced.
    const Case cases[] = {
        {"exactly 20 MiB, unannounced", kLimit, -1, true},
        {"exactly 20 MiB, announced", kLimit, kLimit, true},
        {"one byte more, unannounced", kLimit + 1, -1, false},
        {"one byte more, announced", kLimit + 1, kLimit + 1, false},
        {"far more, cut by the transfer", kLimit + 4096, -1, false},
        {"shorter than announced", 9, 10, false},
        {"longer than announced", 11, 10, false},
        {"an empty body, announced", 0, 0, true},
        {"an empty body, announced as more", 0, 5, false},
        {"an empty body, unannounced", 0, -1, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A file stored by the previous case would make the check for a missing file fail.
        platform.fakeFiles.files.erase(kDestination);
        platform.fakePanels.alerts.clear();
        platform.fakeAudio.players.clear();
        // Result events are read back from the scripts, so one from an earlier stored case would
        // break both the count of one and expectAlert.
        platform.web->scripts.clear();
        platform.log.clear();
        advance(1);  // keep each case's error sound clear of the previous one's spacing

        auto task = askAndSave();
        ASSERT_TRUE(task);
        task->respond(200, std::string(static_cast<std::size_t>(c.bytes), 'x'), c.announced);
        runUntilIdle();
        if (c.stored) {
            ASSERT_TRUE(platform.fakeFiles.fileExists(kDestination));
            EXPECT_EQ(platform.fakeFiles.files.at(kDestination).size(),
                      static_cast<std::size_t>(c.bytes));
            EXPECT_EQ(web().events("kalvo-download-result").size(), 1u);
            EXPECT_TRUE(platform.fakePanels.alerts.empty());
        } else {
            // A wrong size is a storing failure, not a fetch failure, although the server answered
            // 200.
            expectAlert("Не удалось сохранить файл", "Файл повреждён или получен не полностью.");
            EXPECT_FALSE(platform.fakeFiles.fileExists(kDestination));
        }
    }
}

TEST_F(Download, FetchFailures) {
    struct Case {
        const char* what;
        std::function<void(FakeHttpTask&)> answer;
    };
    // Only a 200 that delivers a file counts as fetched. Other success codes fail too, since a 206
    // holds just a part, and so does a 200 without a file.
    const Case cases[] = {
        {"not found", [](FakeHttpTask& t) { t.respond(404, "missing", 7); }},
        {"unauthorised", [](FakeHttpTask& t) { t.respond(401, ""); }},
        {"a redirection", [](FakeHttpTask& t) { t.respond(302, ""); }},
        {"another success code", [](FakeHttpTask& t) { t.respond(206, "partial"); }},
        {"a transport error", [](FakeHttpTask& t) { t.fail(); }},
        {"no file", [](FakeHttpTask& t) { t.respondWithoutBody(200); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        platform.fakePanels.alerts.clear();
        platform.fakeAudio.players.clear();
        platform.log.clear();
        // Moves the clock on for the same reason as in the size test: each round must get its own
        // error sound.
        advance(1);

        auto task = askAndSave();
        ASSERT_TRUE(task);
        c.answer(*task);
        runUntilIdle();
        expectFetchFailure();
        // The answer is rejected before any work is queued for the disk.
        EXPECT_EQ(platform.fakeQueue.backgroundJobs(), 0);
    }
}

TEST_F(Download, AnUnwritableDestinationIsLeftAsItWas) {
    platform.fakeFiles.files[kDestination] = "keep me";
    // Writing is refused only for this path, so the transfer and the reading of its temporary file
    // still succeed and the failure comes from the last step.
    platform.fakeFiles.unwritable.insert(kDestination);
    auto task = askAndSave();
    ASSERT_TRUE(task);
    task->respond(200, "new contents", 12);
    runUntilIdle();
    expectAlert("Не удалось сохранить файл", "Нет прав на запись в эту папку.");
    EXPECT_EQ(platform.fakeFiles.files.at(kDestination), "keep me");
}

TEST_F(Download, AnUnreadableTemporaryFileIsAStoringFailure) {
    // The first download of a test gets this temporary path. It is marked before the request
    // starts, so the answer arrives normally and reading it back fails.
    platform.fakeFiles.unreadable.insert("/tmp/download-1");
    auto task = askAndSave();
    ASSERT_TRUE(task);
    task->respond(200, "contents");
    runUntilIdle();
    expectAlert("Не удалось сохранить файл", "Файл не удалось прочитать.");
    EXPECT_FALSE(platform.fakeFiles.fileExists(kDestination));
}

TEST_F(Download, TheDownloadOutlivesThePageButItsEventIsLost) {
    auto task = askAndSave();
    ASSERT_TRUE(task);
    // The page goes away after the transfer has begun. Saving does not depend on it, and the
    // undeliverable event is neither kept nor turned into an alert.
    leavePage();
    task->respond(200, "contents");
    runUntilIdle();
    EXPECT_EQ(platform.fakeFiles.files.at(kDestination), "contents");
    EXPECT_TRUE(web().events().empty());
    EXPECT_TRUE(platform.fakePanels.alerts.empty());
}

TEST_F(Download, TwoDownloadsRunSideBySide) {
    // Both dialogs are open before either is answered, so each request must keep its own state.
    ask(request("a.txt"));
    ask(request("b.txt"));
    platform.fakePanels.answerSave(true, "/home/user/Downloads/a.txt");
    platform.fakePanels.answerSave(true, "/home/user/Downloads/b.txt");
    runUntilIdle();
    const auto tasks = platform.requests(kFilesUrl);
    ASSERT_EQ(tasks.size(), 2u);
    // Answered in reverse order, so a destination shared between the transfers would put the
    // contents in the wrong file.
    tasks[1]->respond(200, "B");
    tasks[0]->respond(200, "A");
    runUntilIdle();
    EXPECT_EQ(platform.fakeFiles.files.at("/home/user/Downloads/a.txt"), "A");
    EXPECT_EQ(platform.fakeFiles.files.at("/home/user/Downloads/b.txt"), "B");
    EXPECT_EQ(web().events("kalvo-download-result").size(), 2u);
}

TEST_F(Download, QuittingCancelsTheDownloadWithoutAnAlert) {
    auto task = askAndSave();
    ASSERT_TRUE(task);
    // Quitting cancels the transfer, and a cancel must not take the path of a transport error,
    // which would show an alert and bring the hidden window forward.
    platform.app.terminate();
    runUntilIdle();
    EXPECT_TRUE(task->cancelled);
    EXPECT_TRUE(platform.fakePanels.alerts.empty());
    EXPECT_TRUE(platform.fakeAudio.players.empty());
    EXPECT_FALSE(window().visible);
}

TEST_F(Download, NothingHappensOnceTheControllerIsGone) {
    auto task = askAndSave();
    ASSERT_TRUE(task);
    task->respond(404);
    // The 404 is already delivered but its handling has not run yet. Destroying the controller
    // before runUntilIdle makes the pending callback arrive with nobody left to show the alert.
    app.reset();
    runUntilIdle();
    EXPECT_TRUE(platform.fakePanels.alerts.empty());
    EXPECT_TRUE(platform.fakeAudio.players.empty());
}

}  // namespace
}  // namespace mev::fake
