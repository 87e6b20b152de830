// SPDX-License-Identifier: GPL-3.0-or-later
#include <string>

#include <gtest/gtest.h>

#include "core/DefaultsKeys.hpp"
#include "tests/unit/bridge/BridgeHarness.hpp"

namespace mev::fake {
namespace {

// Checks how the app talks to the page. Outgoing events are wrapped as JSON in a fixed one-line
// script, which must carry any valid text unchanged, and are dropped while the page is not ready.
// Incoming settings changes are validated, stored and put in force, and the page is answered with
// the values that then hold, together with the notification permission. The tests read events back
// from the scripts the fake web view recorded.
const std::string kPrefix = "(()=>{const e=";
const std::string kSuffix = ";window.dispatchEvent(new CustomEvent(e.name,{detail:e.detail}));})()";

// Adds a way to look at the raw JSON inside the newest script, so escaping can be checked on the
// text itself and not only on parsed events.
class PageEvents : public BridgeHarness {
protected:
    // The JSON text between the prefix and the suffix of the last script.
    std::string lastEnvelope() const {
        // At least one script must have been sent, since back() on an empty list is undefined. The
        // envelope is what remains once both fixed ends are cut off: a script of 132 characters
        // leaves 132 - 14 - 69 = 49.
        const std::string& script = platform.web->scripts.back();
        EXPECT_EQ(script.rfind(kPrefix, 0), 0u) << script;
        EXPECT_GE(script.size(), kPrefix.size() + kSuffix.size());
        EXPECT_EQ(script.substr(script.size() - kSuffix.size()), kSuffix) << script;
        return script.substr(kPrefix.size(), script.size() - kPrefix.size() - kSuffix.size());
    }
};

TEST_F(PageEvents, TheScriptIsPrefixCompactEnvelopeAndSuffix) {
    // Pins the lengths of the two constants, so an accidental edit to either is noticed here
    // before the comparison below.
    ASSERT_EQ(kPrefix.size(), 14u);
    ASSERT_EQ(kSuffix.size(), 69u);
    app->dispatchEvent("mev-open-room", {{"roomId", "r1"}});
    ASSERT_EQ(web().scripts.size(), 1u);
    // The detail comes before the name because nlohmann::json sorts object keys, and there are no
    // spaces because the dump is compact.
    EXPECT_EQ(web().scripts[0],
              kPrefix + R"({"detail":{"roomId":"r1"},"name":"mev-open-room"})" + kSuffix);
}

TEST_F(PageEvents, DetailTextReachesThePageUnchanged) {
    // Texts that would end a string literal, close a script element or start a template if they
    // were pasted in unescaped, along with line separators, control characters and multi-byte
    // letters. The NUL case gives its length of 8, or the string would stop after "nul".
    const std::string texts[] = {
        R"(he said "hi")",
        R"(C:\Users\anna\file.txt)",
        "line one\nline two\r\nthree\ttabbed",
        "Сессия завершена. Переписка сохранена на сервере.",
        "«Разрешить уведомления»",
        "a\u2028b\u2029c",
        "\"});alert(1);({\"",
        "</script><script>alert(1)</script>",
        "`${alert(1)}`",
        std::string("nul\0byte", 8),
        "\x01\x1f\x7f",
        "emoji 👍🏽 and combining é",
    };
    for (const auto& text : texts) {
        SCOPED_TRACE(text);
        // The same text serves as event name and as detail, so neither may skip the escaping.
        const nlohmann::json detail = {{"event", "error"}, {"title", text}, {"body", text}};
        app->dispatchEvent(text, detail);
        const auto envelope = nlohmann::json::parse(lastEnvelope());
        EXPECT_EQ(envelope, (nlohmann::json{{"name", text}, {"detail", detail}}));
        // One line of script: every line break inside the text is escaped.
        EXPECT_EQ(lastEnvelope().find('\n'), std::string::npos);
        EXPECT_EQ(lastEnvelope().find('\r'), std::string::npos);
        const auto events = web().events();
        ASSERT_FALSE(events.empty());
        EXPECT_EQ(events.back().name, text);
        EXPECT_EQ(events.back().detail, detail);
    }
}

TEST_F(PageEvents, AnEmptyDetailIsAnEmptyObject) {
    app->dispatchEvent("kalvo-download-result", nlohmann::json::object());
    // Empty braces make a null value in nlohmann::json, not an object. The page must get {} in
    // both cases, so that it can read members of the detail without a check.
    app->dispatchEvent("mev-open-settings", {});
    const auto events = web().events();
    ASSERT_EQ(events.size(), 2u);
    for (const auto& event : events) {
        EXPECT_TRUE(event.detail.is_object());
        EXPECT_TRUE(event.detail.empty());
    }
    EXPECT_NE(web().scripts[1].find(R"("detail":{})"), std::string::npos);
}

TEST_F(PageEvents, NothingIsSentOrKeptWhileThePageIsNotReady) {
    leavePage();
    // The log must not grow either, which shows that no script was even attempted.
    const auto log = platform.log.entries().size();
    app->dispatchEvent("mev-open-room", {{"roomId", "r1"}});
    app->sendSettings();
    EXPECT_TRUE(web().scripts.empty());
    EXPECT_EQ(platform.log.entries().size(), log);

    // Back on the client, only the settings of its own load and the new event arrive: what
    // was sent while away is not replayed.
    makeReady();
    app->dispatchEvent("mev-open-settings", nlohmann::json::object());
    const auto events = web().events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].name, "mev-settings");
    EXPECT_EQ(events[1].name, "mev-open-settings");
}

TEST_F(PageEvents, TextThatIsNotUtf8IsDropped) {
    // The byte C3 opens a two-byte UTF-8 sequence that never ends. It is tried as a value, as the
    // event name and as a key, because nlohmann::json by default throws when it dumps such text,
    // wherever it stands.
    const std::string broken = "caf\xc3";
    app->dispatchEvent("mev-native-event", {{"title", broken}});
    app->dispatchEvent(broken, nlohmann::json::object());
    app->dispatchEvent("mev-native-event", {{broken, "x"}});
    EXPECT_TRUE(web().scripts.empty());

    // A dropped event must not block the ones after it.
    app->dispatchEvent("mev-native-event", {{"title", "ok"}});
    EXPECT_EQ(web().scripts.size(), 1u);
}

TEST_F(PageEvents, SettingsCarryTheRecordAndThePermission) {
    // The refresh on activation reads the centre's answer.
    platform.notifications.status = AuthorizationStatus::NotDetermined;
    platform.app.becomeActive();
    native({{"action", "setSettings"}, {"settings", settingsWith("volume", 0.3)}});
    ASSERT_EQ(app->probe().permission, "notDetermined");
    ASSERT_DOUBLE_EQ(app->probe().settings.volume, 0.3);

    // Activation and the change above may already have sent settings, so only the increase is
    // checked.
    const auto before = web().events("mev-settings").size();
    app->sendSettings();
    const auto events = web().events("mev-settings");
    ASSERT_EQ(events.size(), before + 1);
    // The expected detail is built from the record in force, with the permission added at the same
    // level and not nested.
    nlohmann::json expected = app->probe().settings.dictionary();
    expected["notificationPermission"] = "notDetermined";
    EXPECT_EQ(events.back().detail, expected);
    EXPECT_EQ(events.back().detail.size(), 7u);
}

// Starts each test signed in, with notifications authorized, so a change of settings has a
// background assertion and a status line to act on.
class SettingsChange : public BridgeHarness {
protected:
    void SetUp() override {
        // Set before the base setup, because the app has already read the permission by the time
        // that returns. If the check below fails, neither signIn nor the test body runs.
        platform.notifications.status = AuthorizationStatus::Authorized;
        BridgeHarness::SetUp();
        ASSERT_EQ(app->probe().permission, "authorized");
        signIn();
    }
};

TEST_F(SettingsChange, AValidObjectIsTakenStoredAndReported) {
    // The session started in SetUp holds one background assertion, which is what the change gives
    // up.
    ASSERT_EQ(platform.activity.held(), 1);
    const int writes = platform.fakeDefaults.writes;
    native({{"action", "setSettings"}, {"settings", otherSettings()}});

    const auto expected = MevSettings::validated(otherSettings());
    ASSERT_TRUE(expected);
    EXPECT_EQ(app->probe().settings, *expected);
    // One change costs one write: the record is stored whole under a single key, not member by
    // member.
    EXPECT_EQ(platform.fakeDefaults.writes, writes + 1);
    EXPECT_EQ(platform.fakeDefaults.values.at(kSettingsKey), otherSettings());
    // Background work switched off with a session: the assertion is given up.
    EXPECT_EQ(platform.activity.held(), 0);
    EXPECT_FALSE(app->probe().backgroundHeld);
    EXPECT_EQ(app->probe().notificationLine, "Уведомления: Выключены в mev");

    const auto events = web().events("mev-settings");
    ASSERT_EQ(events.size(), 1u);
    // The page gets back the object it sent plus the permission, which is not part of the stored
    // record.
    nlohmann::json detail = otherSettings();
    detail["notificationPermission"] = "authorized";
    EXPECT_EQ(events[0].detail, detail);

    // Switching it on again takes the assertion back.
    auto on = otherSettings();
    // Only this member differs from the change before, so the assertion's return can have no other
    // cause.
    on["backgroundEnabled"] = true;
    native({{"action", "setSettings"}, {"settings", on}});
    EXPECT_EQ(platform.activity.held(), 1);
}

TEST_F(SettingsChange, ARefusedChangeLeavesEverythingAndReportsTheOldValues) {
    // Three copies of a valid object, each with one defect: a volume of 1.5, a missing member and
    // a sound name that is not known.
    auto outOfRange = otherSettings();
    outOfRange["volume"] = 1.5;
    auto missingMember = otherSettings();
    missingMember.erase("sounds");
    auto unknownSound = otherSettings();
    unknownSound["sounds"]["message"] = "trumpet";
    // The object is taken whole or not at all. A missing, null, text, array or empty value is
    // refused like the three defective copies, and so is a valid object under the wrong key.
    const nlohmann::json bodies[] = {
        {{"action", "setSettings"}},
        {{"action", "setSettings"}, {"settings", nullptr}},
        {{"action", "setSettings"}, {"settings", "soundsEnabled=false"}},
        {{"action", "setSettings"}, {"settings", nlohmann::json::array({otherSettings()})}},
        {{"action", "setSettings"}, {"settings", nlohmann::json::object()}},
        {{"action", "setSettings"}, {"settings", outOfRange}},
        {{"action", "setSettings"}, {"settings", missingMember}},
        {{"action", "setSettings"}, {"settings", unknownSound}},
        {{"action", "setSettings"}, {"value", otherSettings()}},
    };
    const MevSettings old = app->probe().settings;
    nlohmann::json oldDetail = old.dictionary();
    oldDetail["notificationPermission"] = "authorized";
    for (const auto& body : bodies) {
        SCOPED_TRACE(body.dump());
        // Counters are read before each body, because the fakes keep counting across the loop.
        const int writes = platform.fakeDefaults.writes;
        const auto activity = platform.log.startingWith("activity.").size();
        const auto statusLine = app->probe().statusLine;
        const auto events = web().events("mev-settings").size();

        native(body);

        EXPECT_EQ(app->probe().settings, old);
        EXPECT_EQ(platform.fakeDefaults.writes, writes);
        EXPECT_EQ(platform.log.startingWith("activity.").size(), activity);
        EXPECT_EQ(app->probe().statusLine, statusLine);
        const auto after = web().events("mev-settings");
        // A refusal still sends one event. It carries the values in force, so the page learns that
        // its change was not taken.
        ASSERT_EQ(after.size(), events + 1);
        EXPECT_EQ(after.back().detail, oldDetail);
    }
}

TEST_F(SettingsChange, AChangeTheStoreCouldNotWriteIsToldAndTheStoredValuesReported) {
    const MevSettings stored = app->probe().settings;
    const auto storedValue = platform.fakeDefaults.values.find("mev.settings.v1");
    // Makes every write fail with this text until it is reset below. The object sent is valid, so
    // the refusal comes from the store and not from validation.
    platform.fakeDefaults.failWrites = "defaults.json: No space left on device";
    const auto held = platform.activity.held();
    const auto alerts = platform.fakePanels.alerts.size();

    native({{"action", "setSettings"}, {"settings", otherSettings()}});

    // Nothing of the change is in force: it would be gone at the next start.
    EXPECT_EQ(app->probe().settings, stored);
    EXPECT_EQ(platform.fakeDefaults.values.find("mev.settings.v1"), storedValue);
    EXPECT_EQ(platform.activity.held(), held);
    const auto events = web().events("mev-settings");
    ASSERT_EQ(events.size(), 1u);
    nlohmann::json detail = stored.dictionary();
    detail["notificationPermission"] = "authorized";
    EXPECT_EQ(events[0].detail, detail);
    // Unlike a refused object, which only sends the old values back, a failed write is also told
    // to the user. The alert quotes the store's text and adds that the earlier settings remain in
    // force.
    ASSERT_EQ(platform.fakePanels.alerts.size(), alerts + 1);
    EXPECT_EQ(platform.fakePanels.alerts.back().message, "Не удалось сохранить настройки");
    EXPECT_EQ(platform.fakePanels.alerts.back().informative,
              "defaults.json: No space left on device. Действуют прежние настройки.");

    // Once the disk takes it again, the same change goes through.
    platform.fakeDefaults.failWrites.reset();
    native({{"action", "setSettings"}, {"settings", otherSettings()}});
    EXPECT_EQ(platform.fakeDefaults.values.at("mev.settings.v1"), otherSettings());
    EXPECT_FALSE(app->probe().settings.soundsEnabled);
    // The count has not moved since the failure, so the successful retry shows no alert.
    EXPECT_EQ(platform.fakePanels.alerts.size(), alerts + 1);
}

TEST_F(SettingsChange, AChangeWhileThePageIsNotReadyIsStillTaken) {
    leavePage();
    // Messages from the page are handled even when nothing can be sent to it. The change takes
    // effect, while the event that would confirm it is dropped, as in
    // NothingIsSentOrKeptWhileThePageIsNotReady.
    native({{"action", "setSettings"}, {"settings", otherSettings()}});
    EXPECT_FALSE(app->probe().settings.soundsEnabled);
    EXPECT_TRUE(web().scripts.empty());
}

}  // namespace
}  // namespace mev::fake
