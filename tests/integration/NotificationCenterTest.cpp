// SPDX-License-Identifier: GPL-3.0-or-later
// LinuxNotificationCenter against dunst, a real notification daemon, on a private bus.

#include <algorithm>
#include <memory>
#include <mutex>
#include <set>

#include <gio/gio.h>
#include <glib/gstdio.h>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "DesktopSession.hpp"
#include "platform/linux/system/LinuxNotificationCenter.hpp"

namespace mev {
namespace {

using testing::DesktopSession;
using testing::Dunst;
using testing::runUntil;

// Every Notify call on the bus, as the daemon received it.
class NotifyMonitor {
public:
    // Opens a bus connection of its own, because a connection turned into a monitor can no longer
    // make calls. The destructor closes and releases it.
    NotifyMonitor() : connection_(DesktopSession::get().openConnection()) {
        // The filter goes in before BecomeMonitor, so a Notify that arrives right behind the reply
        // is already recorded. It gets a bare `this` with no destroy notify, so the monitor object
        // must stay at one address while the connection is open.
        g_dbus_connection_add_filter(connection_, filter, this, nullptr);
        const gchar* rules[] = {
            "type='method_call',interface='org.freedesktop.Notifications',"
            "member='Notify'",
            nullptr};
        // The match rule limits the copies to Notify calls, and the synchronous call means that
        // once the constructor returns the bus is already copying. In "(^asu)" the null-terminated
        // array becomes the `as` and the 0 is the flags argument. The call takes over the floating
        // variant.
        GVariant* reply = g_dbus_connection_call_sync(
            connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
            "org.freedesktop.DBus.Monitoring", "BecomeMonitor", g_variant_new("(^asu)", rules, 0u),
            nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
        // The error text is dropped; a bus that refuses monitoring shows up through ok(), which a
        // test should assert before it trusts a count of 0.
        ok_ = reply != nullptr;
        if (reply) g_variant_unref(reply);
    }
    ~NotifyMonitor() {
        g_dbus_connection_close_sync(connection_, nullptr, nullptr);
        g_object_unref(connection_);
        // Gives back the references that filter() took, one for each stored body. Pointers
        // obtained from call() end here.
        for (auto* v : calls_) g_variant_unref(v);
    }
    bool ok() const { return ok_; }
    // Takes the lock because GDBus runs filters on its worker thread, while the tests ask from the
    // main thread.
    std::size_t count() {
        std::lock_guard lock(mutex_);
        return calls_.size();
    }
    // The most calls seen within any one second.
    std::size_t mostInOneSecond() {
        std::lock_guard lock(mutex_);
        std::size_t most = 0;
        std::size_t first = 0;
        // A sliding window over times that never decrease. For each `last`, `first` moves up until
        // the two are less than a second apart. With times 0, 400000 and 1000000 µs, the third is
        // a full second after the first, so `first` becomes 1 and the window holds 2 calls; the
        // result is 2. `first` cannot pass `last`, since their difference would then be 0.
        for (std::size_t last = 0; last < times_.size(); ++last) {
            while (times_[last] - times_[first] >= G_USEC_PER_SEC) ++first;
            most = std::max(most, last - first + 1);
        }
        return most;
    }
    // The body of call `i`, (susssasa{sv}i).
    GVariant* call(std::size_t i) {
        std::lock_guard lock(mutex_);
        // The reference stays with the monitor, so callers must not unref the result, and strings
        // read from it with "&s" live as long as the monitor. An index that has not arrived yet
        // throws std::out_of_range, hence the waits on count() before calls to this.
        return calls_.at(i);
    }

private:
    // Runs on the GDBus worker thread for messages in both directions. It owns `message`:
    // returning it passes it on, while returning null means the filter has consumed it and must
    // have released it.
    static GDBusMessage* filter(GDBusConnection*, GDBusMessage* message, gboolean incoming,
                                gpointer data) {
        auto* self = static_cast<NotifyMonitor*>(data);
        // Outgoing messages have to pass, or the BecomeMonitor request itself would not be sent.
        // Replies have to pass too, or the constructor's synchronous call would wait until its
        // timeout.
        if (!incoming ||
            g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_METHOD_CALL) {
            return message;
        }
        if (g_strcmp0(g_dbus_message_get_member(message), "Notify") == 0) {
            std::lock_guard lock(self->mutex_);
            // The body belongs to the message, which is released below, so it needs a reference of
            // its own. Body and time are added under one lock, which keeps the two vectors the
            // same length and index i the same call in both.
            self->calls_.push_back(g_variant_ref(g_dbus_message_get_body(message)));
            self->times_.push_back(g_get_monotonic_time());
        }
        // A monitor must never answer the calls it sees, so they do not go on to GDBus.
        g_object_unref(message);
        return nullptr;
    }

    GDBusConnection* connection_;
    bool ok_ = false;
    // Guards calls_ and times_, which the worker thread fills and the main thread reads.
    std::mutex mutex_;
    std::vector<GVariant*> calls_;
    // Monotonic microseconds at which each call reached the filter, parallel to calls_.
    std::vector<gint64> times_;
};

// Records what the center tells its delegate and answers at once, inside the callback, so a test
// can change `answer` before a post and look at the vectors after it.
class RecordingDelegate : public NotificationCenterDelegate {
public:
    void userNotificationCenterWillPresent(
        const Notification& notification,
        std::function<void(PresentationOptions)> completionHandler) override {
        asked.push_back(notification);
        // The recorded copy is made before the answer, so whatever the answer sets off already
        // finds the question in `asked`.
        completionHandler(answer);
    }
    void userNotificationCenterDidReceive(const NotificationResponse& response,
                                          std::function<void()> completionHandler) override {
        responses.push_back(response);
        completionHandler();
    }
    void notificationServiceChanged() override { ++serviceChanges; }
    int serviceChanges = 0;
    PresentationOptions answer = PresentationOptions::BannerAndList;
    std::vector<Notification> asked;
    std::vector<NotificationResponse> responses;
};

// Each test makes its own center and, where it needs one, its own daemon as locals. The fixture
// holds the delegate and the helpers that turn the center's callbacks into plain return values by
// running the main loop.
class NotificationCenterTest : public ::testing::Test {
protected:
    // Each body is different by default: dunst stacks identical notifications into one.
    NotificationRequest request(const std::string& identifier, const std::string& body = "") {
        NotificationRequest r;
        r.identifier = identifier;
        r.title = "Анна";
        r.body = body.empty() ? "text of " + identifier : body;
        // The room follows the identifier, so by default two requests with different identifiers
        // land in different rooms and are not merged: "message-1" gets "room-message-1". Tests
        // about merging overwrite threadIdentifier.
        r.userInfo = {{"mevTest", false}, {"mevUserID", "u1"}, {"roomId", "room-" + identifier}};
        r.threadIdentifier = "room-" + identifier;
        return r;
    }

    // Posts and waits for the completion, which must not come inside add().
    std::optional<PlatformError> post(LinuxNotificationCenter& center,
                                      const NotificationRequest& r) {
        // The result is empty on success, so callers write EXPECT_FALSE(post(...)) for a post that
        // must work. The flag is separate from the error because an empty error alone could not
        // tell success from a completion that has not come.
        bool done = false;
        std::optional<PlatformError> error;
        center.add(r, [&](std::optional<PlatformError> e) {
            done = true;
            error = std::move(e);
        });
        EXPECT_FALSE(done) << "completion ran inside add()";
        EXPECT_TRUE(runUntil([&] { return done; }, 10));
        return error;
    }

    AuthorizationStatus status(LinuxNotificationCenter& center) {
        std::optional<AuthorizationStatus> result;
        center.getAuthorizationStatus([&](AuthorizationStatus s) { result = s; });
        EXPECT_FALSE(result) << "completion ran inside the call";
        EXPECT_TRUE(runUntil([&] { return result.has_value(); }, 10));
        // Without an answer this yields Other, which matches neither Authorized nor Denied, so the
        // caller's comparison fails as well.
        return result.value_or(AuthorizationStatus::Other);
    }

    // The error argument is ignored: a refusal and a missing answer both give false, but a missing
    // answer also fails the expectation on the wait.
    bool requestGranted(LinuxNotificationCenter& center) {
        std::optional<bool> granted;
        center.requestAuthorization(kAuthorizationAlert | kAuthorizationSound | kAuthorizationBadge,
                                    [&](bool g, std::optional<PlatformError>) { granted = g; });
        EXPECT_TRUE(runUntil([&] { return granted.has_value(); }, 10));
        return granted.value_or(false);
    }

    // A member of the fixture, so it outlives the centers, which are locals of the test bodies and
    // hold a pointer to it.
    RecordingDelegate delegate_;
};

TEST_F(NotificationCenterTest, PermissionIsGrantedWhileANotificationServiceRuns) {
    // The callback tells the center whether mev is in front. With false the delegate is not asked
    // before a notification is shown.
    LinuxNotificationCenter center([] { return false; });
    EXPECT_EQ(status(center), AuthorizationStatus::Denied);
    EXPECT_FALSE(requestGranted(center));
    {
        // The block limits the daemon's life: one center must see the status go from Denied to
        // Authorized and, after the block, back to Denied without being made anew.
        Dunst dunst;
        ASSERT_TRUE(dunst.ready());
        EXPECT_EQ(status(center), AuthorizationStatus::Authorized);
        EXPECT_TRUE(requestGranted(center));
    }
    EXPECT_EQ(status(center), AuthorizationStatus::Denied);
}

TEST_F(NotificationCenterTest, ADaemonKilledAndStartedAgainIsToldAndUsedAgain) {
    LinuxNotificationCenter center([] { return false; });
    center.setDelegate(&delegate_);
    auto dunst = std::make_unique<Dunst>();
    ASSERT_TRUE(dunst->ready());
    ASSERT_EQ(status(center), AuthorizationStatus::Authorized);
    ASSERT_FALSE(post(center, request("message-1")));
    // The state the watch finds at the start is not a change.
    EXPECT_EQ(delegate_.serviceChanges, 0);

    // Destroying the object takes the daemon off the bus. The count must reach exactly 1 here and
    // 2 after the restart, one report for each change.
    dunst.reset();
    ASSERT_TRUE(runUntil([&] { return delegate_.serviceChanges == 1; }, 10));
    EXPECT_EQ(status(center), AuthorizationStatus::Denied);

    dunst = std::make_unique<Dunst>();
    ASSERT_TRUE(dunst->ready());
    ASSERT_TRUE(runUntil([&] { return delegate_.serviceChanges == 2; }, 10));
    EXPECT_EQ(status(center), AuthorizationStatus::Authorized);
    EXPECT_FALSE(post(center, request("message-2")));
    // One and not two: message-1 was shown by the first daemon and is gone with it, so only
    // message-2 is on screen.
    EXPECT_TRUE(runUntil([] { return Dunst::displayedCount() == 1; }, 10));
    // Locals are destroyed in reverse order, so the daemon goes before the center. Detaching the
    // delegate first keeps that last loss of the service from being reported to it.
    center.setDelegate(nullptr);
}

// No daemon runs here at any time. The status must follow from whether the bus knows how to start
// the service, and change with it on a living center.
TEST_F(NotificationCenterTest, PermissionIsGrantedWhenTheBusCanStartAService) {
    auto& session = DesktopSession::get();
    const auto serviceFile = session.folder() + "/services/org.freedesktop.Notifications.service";
    LinuxNotificationCenter center([] { return false; });
    EXPECT_EQ(status(center), AuthorizationStatus::Denied);
    // /bin/false exits at once, so no daemon could take the name. Authorized below can rest only
    // on the name being startable.
    testing::writeText(serviceFile,
                       "[D-BUS Service]\nName=org.freedesktop.Notifications\nExec=/bin/false\n");
    session.reloadBusConfig();
    EXPECT_EQ(status(center), AuthorizationStatus::Authorized);
    // The session is not made by this test, so the service file must not stay behind. The bus
    // drops the entry once its configuration is reloaded, which is why the reload comes after the
    // unlink.
    g_unlink(serviceFile.c_str());
    session.reloadBusConfig();
    EXPECT_EQ(status(center), AuthorizationStatus::Denied);
}

// A failed post still completes, after add() has returned, and carries the center's own error
// domain with a description to show.
TEST_F(NotificationCenterTest, WithoutAServicePostingFails) {
    LinuxNotificationCenter center([] { return false; });
    const auto error = post(center, request("message-1"));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain, kNotificationErrorDomain);
    EXPECT_FALSE(error->description.empty());
}

TEST_F(NotificationCenterTest, ShowsTheNotificationWithEscapedBodyAndMevHints) {
    Dunst dunst;
    ASSERT_TRUE(dunst.ready());
    NotifyMonitor monitor;
    ASSERT_TRUE(monitor.ok());
    LinuxNotificationCenter center([] { return false; });

    EXPECT_FALSE(post(center, request("message-7", "<b>x</b> & \"y\"")));
    ASSERT_TRUE(runUntil([] { return Dunst::displayedCount() == 1; }, 5));
    ASSERT_TRUE(runUntil([&] { return monitor.count() == 1; }, 5));

    const gchar* app = nullptr;
    // Starts at 1 so that the check for 0, meaning a new notification, proves that the value was
    // read from the call.
    guint32 replaces = 1;
    const gchar* icon = nullptr;
    const gchar* summary = nullptr;
    const gchar* body = nullptr;
    GVariant* actions = nullptr;
    GVariant* hints = nullptr;
    gint32 timeout = 0;
    // The "&s" strings point into the variant held by the monitor and are not freed. The "@as" and
    // "@a{sv}" values are new references, released at the end of the checks.
    g_variant_get(monitor.call(0), "(&su&s&s&s@as@a{sv}i)", &app, &replaces, &icon, &summary, &body,
                  &actions, &hints, &timeout);
    EXPECT_STREQ(app, "mev");
    EXPECT_EQ(replaces, 0u);
    EXPECT_STREQ(icon, MEV_APPLICATION_ID) << "the icon installed under the application id";
    EXPECT_STREQ(summary, "Анна");
    // The daemon reads the body as markup, so <b> from a message has to arrive as text: < becomes
    // &lt;, & becomes &amp; and the quotes become &quot;.
    EXPECT_STREQ(body, "&lt;b&gt;x&lt;/b&gt; &amp; &quot;y&quot;");
    // In the notification protocol -1 leaves the display time to the daemon.
    EXPECT_EQ(timeout, -1);
    gsize actionCount = 0;
    const gchar** actionList = g_variant_get_strv(actions, &actionCount);
    // Actions travel as a flat list of key and label pairs, so one action is two strings.
    // "default" is the key the protocol uses for a click on the notification itself.
    ASSERT_EQ(actionCount, 2u);
    EXPECT_STREQ(actionList[0], "default");
    EXPECT_STREQ(actionList[1], "Открыть");
    // Frees the array alone; its strings belong to `actions`.
    g_free(actionList);
    const gchar* text = nullptr;
    gboolean flag = FALSE;
    EXPECT_TRUE(g_variant_lookup(hints, "desktop-entry", "&s", &text));
    EXPECT_STREQ(text, MEV_APPLICATION_ID);
    EXPECT_TRUE(g_variant_lookup(hints, "category", "&s", &text));
    EXPECT_STREQ(text, "im.received");
    EXPECT_TRUE(g_variant_lookup(hints, "suppress-sound", "b", &flag));
    EXPECT_TRUE(flag);
    g_variant_unref(actions);
    g_variant_unref(hints);

    // What dunst showed, read back from its history.
    Dunst::control({"close-all"});
    // The history lists notifications that have left the screen, so it is read after the close has
    // taken effect.
    ASSERT_TRUE(runUntil([] { return Dunst::displayedCount() == 0; }, 5));
    const auto history = nlohmann::json::parse(Dunst::control({"history"}));
    const auto& shown = history["data"][0][0];
    EXPECT_EQ(shown["appname"]["data"], "mev");
    EXPECT_EQ(shown["summary"]["data"], "Анна");
    EXPECT_EQ(shown["category"]["data"], "im.received");
    EXPECT_EQ(shown["default_action_name"]["data"], "default");
}

// Limits must hold in bytes and not in user-perceived characters, and a huge post must not cost
// the center its connection to the daemon.
TEST_F(NotificationCenterTest, HugeCharactersReachTheDaemonBoundedAndLaterOnesAreShown) {
    Dunst dunst;
    ASSERT_TRUE(dunst.ready());
    NotifyMonitor monitor;
    ASSERT_TRUE(monitor.ok());
    LinuxNotificationCenter center([] { return false; });

    // One user-perceived character of 600 KB, and markup that grows when escaped.
    std::string huge = "A";
    // U+0301 is a combining mark of two bytes in UTF-8: 1 + 300,000 * 2 = 600,001 bytes that still
    // count as one character on screen. A limit that counted such characters would let all of it
    // through.
    for (int i = 0; i < 300'000; ++i) huge += "\u0301";
    auto flood = request("message-1");
    flood.title = huge;
    // Each & grows to the five bytes of &amp;, so the 10,000 at the end become 50,000. Measuring
    // before escaping would miss that.
    flood.body = huge + std::string(10'000, '&');
    EXPECT_FALSE(post(center, flood));
    EXPECT_FALSE(post(center, request("message-2", "after the flood")));
    ASSERT_TRUE(runUntil([&] { return monitor.count() == 2; }, 5));
    ASSERT_TRUE(runUntil([] { return Dunst::displayedCount() == 2; }, 5))
        << "the daemon lost the notification posted after the huge one";

    const gchar* summary = nullptr;
    const gchar* body = nullptr;
    // A null target skips its value, and nothing is allocated for the skipped actions and hints.
    g_variant_get(monitor.call(0), "(&su&s&s&s@as@a{sv}i)", nullptr, nullptr, nullptr, &summary,
                  &body, nullptr, nullptr, nullptr);
    EXPECT_LE(std::string_view(summary).size(), 1024u);
    EXPECT_LE(std::string_view(body).size(), 4096u);
    // The letter is kept with its first marks, the body's markup is whole entities.
    EXPECT_EQ(std::string_view(summary).substr(0, 3), "A\u0301");
    const std::string_view markup(body);
    // The body has to end in one of the escaped ampersands within 4096 bytes, so the run of marks
    // before them must have been shortened, and the cut may not fall inside an entity.
    EXPECT_EQ(markup.substr(markup.size() - 5), "&amp;");
    // The marks are two bytes each, so a cut at an arbitrary byte could split one and leave
    // invalid UTF-8, which D-Bus strings may not contain.
    EXPECT_TRUE(g_utf8_validate(summary, -1, nullptr));
    EXPECT_TRUE(g_utf8_validate(body, -1, nullptr));

    Dunst::control({"close-all"});
    ASSERT_TRUE(runUntil([] { return Dunst::displayedCount() == 0; }, 5));
    const auto history = nlohmann::json::parse(Dunst::control({"history"}));
    ASSERT_EQ(history["data"][0].size(), 2u);
}

// Child 1 of a Notify body is the id to replace, where 0 asks for a new notification. The test
// follows that value through a repeat, another identifier and a repeat after closing.
TEST_F(NotificationCenterTest, PostingAnIdentifierAgainReplacesItsNotification) {
    Dunst dunst;
    ASSERT_TRUE(dunst.ready());
    NotifyMonitor monitor;
    LinuxNotificationCenter center([] { return false; });
    EXPECT_FALSE(post(center, request("message-1", "first")));
    EXPECT_FALSE(post(center, request("message-1", "second")));
    EXPECT_FALSE(post(center, request("message-2", "other")));
    ASSERT_TRUE(runUntil([&] { return monitor.count() == 3; }, 5));
    guint32 replaces = 0;
    g_variant_get_child(monitor.call(1), 1, "u", &replaces);
    EXPECT_NE(replaces, 0u);
    g_variant_get_child(monitor.call(2), 1, "u", &replaces);
    EXPECT_EQ(replaces, 0u);
    // Three calls but two notifications, since the second call took the place of the first.
    EXPECT_TRUE(runUntil([] { return Dunst::displayedCount() == 2; }, 5));

    // Once the user has closed it, the identifier starts a new notification.
    Dunst::control({"close-all"});
    ASSERT_TRUE(runUntil([] { return Dunst::displayedCount() == 0; }, 5));
    // dunst's count can drop before the center has handled the signal that the notification was
    // closed. Posting too early could still name the old id.
    testing::runFor(0.3);
    EXPECT_FALSE(post(center, request("message-1", "third")));
    ASSERT_TRUE(runUntil([&] { return monitor.count() == 4; }, 5));
    g_variant_get_child(monitor.call(3), 1, "u", &replaces);
    EXPECT_EQ(replaces, 0u);
}

TEST_F(NotificationCenterTest, WithdrawingClosesOnlyTheNamedNotifications) {
    Dunst dunst;
    ASSERT_TRUE(dunst.ready());
    LinuxNotificationCenter center([] { return false; });
    center.setDelegate(&delegate_);
    // The default requests have a room each, so the three are shown separately and can be
    // withdrawn one at a time.
    for (const char* id : {"message-1", "message-2", "message-3"}) {
        EXPECT_FALSE(post(center, request(id)));
    }
    ASSERT_TRUE(runUntil([] { return Dunst::displayedCount() == 3; }, 5));

    center.removeDeliveredNotifications({"message-1"});
    // Message-3 is already on screen, yet withdrawing it as pending must close it too. An
    // identifier that was not posted must be ignored.
    center.removePendingNotificationRequests({"message-3", "never-posted"});
    ASSERT_TRUE(runUntil([] { return Dunst::displayedCount() == 1; }, 5));
    // The one left is message-2: clicking it says so.
    Dunst::control({"action", "0"});
    ASSERT_TRUE(runUntil([&] { return !delegate_.responses.empty(); }, 5));
    EXPECT_EQ(delegate_.responses[0].notification.identifier, "message-2");

    EXPECT_FALSE(post(center, request("message-4")));
    EXPECT_FALSE(post(center, request("message-5")));
    // Two, not three: the click above has also closed message-2.
    ASSERT_TRUE(runUntil([] { return Dunst::displayedCount() == 2; }, 5));
    center.removeAllDeliveredNotifications();
    center.removeAllPendingNotificationRequests();
    EXPECT_TRUE(runUntil([] { return Dunst::displayedCount() == 0; }, 5));
}

TEST_F(NotificationCenterTest, ABurstLeavesOneNotificationPerRoomWithItsLatestMessages) {
    Dunst dunst;
    ASSERT_TRUE(dunst.ready());
    NotifyMonitor monitor;
    ASSERT_TRUE(monitor.ok());
    LinuxNotificationCenter center([] { return false; });
    center.setDelegate(&delegate_);
    // Sets roomId along with threadIdentifier, so the userInfo that comes back with a click can be
    // compared in full.
    auto inRoom = [&](const std::string& identifier, const std::string& room) {
        auto r = request(identifier);
        r.threadIdentifier = room;
        r.userInfo["roomId"] = room;
        r.userInfo["eventId"] = identifier;
        return r;
    };

    // One main-loop turn, as when a poll brings many messages at once.
    int completed = 0;
    const std::vector<std::pair<std::string, std::string>> burst = {
        {"a1", "room-a"}, {"b1", "room-b"}, {"a2", "room-a"},
        {"c1", "room-c"}, {"b2", "room-b"}, {"a3", "room-a"}};
    // The main loop does not run between these adds, so the center holds all six before it can
    // send anything and can merge them by room.
    for (const auto& [identifier, room] : burst) {
        center.add(inRoom(identifier, room), [&](std::optional<PlatformError> error) {
            EXPECT_FALSE(error);
            ++completed;
        });
    }
    // Merged messages complete as well: six completions for three Notify calls.
    ASSERT_TRUE(runUntil([&] { return completed == 6; }, 10));
    ASSERT_TRUE(runUntil([] { return Dunst::displayedCount() == 3; }, 5));
    // Leaves time for a surplus call to show up before the exact count is checked.
    testing::runFor(0.3);
    ASSERT_EQ(monitor.count(), 3u);
    std::set<std::string> bodies;
    for (std::size_t i = 0; i < monitor.count(); ++i) {
        const gchar* body = nullptr;
        guint32 replaces = 1;
        g_variant_get_child(monitor.call(i), 1, "u", &replaces);
        g_variant_get_child(monitor.call(i), 4, "&s", &body);
        EXPECT_EQ(replaces, 0u);
        bodies.insert(body);
    }
    // Compared as a set, since the order in which the rooms are sent is not part of the test.
    // Within a room the messages run from oldest to newest.
    EXPECT_EQ(bodies, (std::set<std::string>{"text of a1\ntext of a2\ntext of a3",
                                             "text of b1\ntext of b2", "text of c1"}));

    // A newer message replaces the room's notification in place, and says what it replaced.
    EXPECT_FALSE(post(center, inRoom("a4", "room-a")));
    ASSERT_TRUE(runUntil([&] { return monitor.count() == 4; }, 5));
    guint32 replaces = 0;
    const gchar* body = nullptr;
    g_variant_get_child(monitor.call(3), 1, "u", &replaces);
    g_variant_get_child(monitor.call(3), 4, "&s", &body);
    EXPECT_NE(replaces, 0u);
    // The body holds the latest three messages and a count of the rest: a1 to a4 are four, so a2,
    // a3 and a4 are written out and 4 - 3 = 1 is left for the last line.
    EXPECT_STREQ(body, "text of a2\ntext of a3\ntext of a4\nи ещё 1");
    testing::runFor(0.2);
    EXPECT_EQ(Dunst::displayedCount(), 3);

    // Withdrawing replaced messages takes them out of their rooms' notifications, which stay.
    center.removeDeliveredNotifications({"a1", "a3", "b1"});
    center.removePendingNotificationRequests({"a2"});
    // Four calls so far plus one for each changed room. Room-a loses messages in both withdrawals
    // but is sent once, because the loop has not run between them.
    ASSERT_TRUE(runUntil([&] { return monitor.count() == 6; }, 5));
    std::set<std::string> recomposed;
    for (std::size_t i = 4; i < 6; ++i) {
        g_variant_get_child(monitor.call(i), 4, "&s", &body);
        recomposed.insert(body);
    }
    EXPECT_EQ(recomposed, (std::set<std::string>{"text of a4", "text of b2"}));
    testing::runFor(0.3);
    EXPECT_EQ(Dunst::displayedCount(), 3);
    // The newest of a room closes it.
    center.removeDeliveredNotifications({"b2"});
    center.removePendingNotificationRequests({"c1"});
    ASSERT_TRUE(runUntil([] { return Dunst::displayedCount() == 1; }, 5));

    Dunst::control({"action", "0"});
    ASSERT_TRUE(runUntil([&] { return !delegate_.responses.empty(); }, 5));
    ASSERT_EQ(delegate_.responses.size(), 1u);
    EXPECT_EQ(delegate_.responses[0].actionIdentifier, kDefaultActionIdentifier);
    EXPECT_EQ(delegate_.responses[0].notification.identifier, "a4");
    // The click carries the userInfo of the newest message in the room, not of the first one
    // posted.
    EXPECT_EQ(delegate_.responses[0].notification.userInfo, inRoom("a4", "room-a").userInfo);
    EXPECT_TRUE(runUntil([] { return Dunst::displayedCount() == 0; }, 5));
}

// Follows one room through withdrawals that come before the main loop has turned. In the whole
// test a single Notify may go out, the one for m2.
TEST_F(NotificationCenterTest, WithdrawingTheNewestBeforeItIsSentLeavesWhatIsOnScreen) {
    Dunst dunst;
    ASSERT_TRUE(dunst.ready());
    NotifyMonitor monitor;
    LinuxNotificationCenter center([] { return false; });
    auto r1 = request("m1");
    auto r2 = request("m2");
    r1.threadIdentifier = r2.threadIdentifier = "room-x";
    int completed = 0;
    // Shared by all three posts: a request withdrawn before it is sent still completes, and
    // without an error, so the count must reach 3.
    auto count = [&](std::optional<PlatformError> error) {
        EXPECT_FALSE(error);
        ++completed;
    };
    center.add(r1, count);
    center.add(r2, count);
    // m1 was replaced by m2 before anything was sent: it is stale, m2 still goes out.
    center.removeDeliveredNotifications({"m1"});
    ASSERT_TRUE(runUntil([&] { return completed == 2; }, 5));
    ASSERT_TRUE(runUntil([] { return Dunst::displayedCount() == 1; }, 5));

    auto r3 = request("m3");
    r3.threadIdentifier = "room-x";
    center.add(r3, count);
    // No loop turn lies between the add and this withdrawal, so m3 must vanish before a Notify for
    // it is sent.
    center.removeDeliveredNotifications({"m3"});
    ASSERT_TRUE(runUntil([&] { return completed == 3; }, 5));
    // The room is back at m2, which is on screen already: nothing is sent.
    testing::runFor(0.3);
    EXPECT_EQ(monitor.count(), 1u);
    EXPECT_EQ(Dunst::displayedCount(), 1);
    // The room's last message closes it.
    center.removeDeliveredNotifications({"m2"});
    EXPECT_TRUE(runUntil([] { return Dunst::displayedCount() == 0; }, 5));
    // Closing is a different bus method, so it does not add to the Notify count.
    EXPECT_EQ(monitor.count(), 1u);
}

// Floods the center with 10,000 rooms and checks two limits together: what stays on screen and how
// fast the daemon is called.
TEST_F(NotificationCenterTest, TenThousandRoomsShowFiveAndASummaryAtTenNotifiesASecond) {
    Dunst dunst;
    ASSERT_TRUE(dunst.ready());
    NotifyMonitor monitor;
    ASSERT_TRUE(monitor.ok());
    LinuxNotificationCenter center([] { return false; });
    center.setDelegate(&delegate_);

    // One feed run: 100 pages of 100 messages, each in a room of its own, a page every 30 ms.
    int completed = 0;
    int failed = 0;
    for (int page = 0; page < 100; ++page) {
        for (int i = 0; i < 100; ++i) {
            const std::string n = std::to_string(page * 100 + i);
            auto r = request("message-" + n);
            r.threadIdentifier = "room-" + n;
            center.add(r, [&](std::optional<PlatformError> error) {
                ++completed;
                if (error) ++failed;
            });
        }
        // Gives the main loop a turn between pages, so sending overlaps with new posts instead of
        // starting after the last one.
        testing::runFor(0.03);
    }
    ASSERT_TRUE(runUntil([&] { return completed == 10'000; }, 30));
    EXPECT_EQ(failed, 0);
    // The last states merged while they waited go out within a second.
    testing::runFor(1.5);
    // Five rooms and the summary.
    EXPECT_EQ(Dunst::displayedCount(), 6);
    // Checked over a window that starts at any call, so a burst across the boundary of two clock
    // seconds would be caught too.
    EXPECT_LE(monitor.mostInOneSecond(), 10u);
    RecordProperty("notifyCalls", static_cast<int>(monitor.count()));
    const gchar* title = nullptr;
    const gchar* body = nullptr;
    // By now nothing is waiting to be sent, so the last recorded call holds the final state of the
    // summary.
    GVariant* last = monitor.call(monitor.count() - 1);
    g_variant_get_child(last, 3, "&s", &title);
    g_variant_get_child(last, 4, "&s", &body);
    EXPECT_STREQ(title, "mev");
    // 10,000 rooms less the 5 shown on their own leave 9,995.
    EXPECT_STREQ(body, "Новые сообщения в 9995 комнатах");

    // A click on the summary names no room: the window comes, nothing opens.
    for (int i = 0; i < 6 && delegate_.responses.size() < 6; ++i) {
        const auto before = delegate_.responses.size();
        Dunst::control({"action", "0"});
        ASSERT_TRUE(runUntil([&] { return delegate_.responses.size() > before; }, 5));
    }
    bool summaryClicked = false;
    for (const auto& response : delegate_.responses) {
        if (response.notification.identifier != "mev-summary") continue;
        summaryClicked = true;
        EXPECT_EQ(response.notification.userInfo, nlohmann::json::object());
    }
    EXPECT_TRUE(summaryClicked);
    center.setDelegate(nullptr);
}

TEST_F(NotificationCenterTest, ClickDeliversTheDefaultActionWithIdentifierAndUserInfo) {
    Dunst dunst;
    ASSERT_TRUE(dunst.ready());
    LinuxNotificationCenter center([] { return false; });
    center.setDelegate(&delegate_);
    // Kept by name so that the userInfo delivered with the click can be compared with what was
    // posted.
    const auto r = request("message-42");
    EXPECT_FALSE(post(center, r));
    ASSERT_TRUE(runUntil([] { return Dunst::displayedCount() == 1; }, 5));

    Dunst::control({"action", "0"});
    ASSERT_TRUE(runUntil([&] { return !delegate_.responses.empty(); }, 5));
    ASSERT_EQ(delegate_.responses.size(), 1u);
    EXPECT_EQ(delegate_.responses[0].actionIdentifier, kDefaultActionIdentifier);
    EXPECT_EQ(delegate_.responses[0].notification.identifier, "message-42");
    EXPECT_EQ(delegate_.responses[0].notification.userInfo, r.userInfo);
    EXPECT_TRUE(delegate_.asked.empty()) << "asked although mev was not in front";
    // A notification acted on is closed; withdrawing it later changes nothing.
    EXPECT_TRUE(runUntil([] { return Dunst::displayedCount() == 0; }, 5));
    center.removeDeliveredNotifications({"message-42"});
    testing::runFor(0.2);
    EXPECT_EQ(delegate_.responses.size(), 1u);
}

TEST_F(NotificationCenterTest, WhileMevIsInFrontTheDelegateDecides) {
    Dunst dunst;
    ASSERT_TRUE(dunst.ready());
    NotifyMonitor monitor;
    bool active = true;
    // Captures `active` by reference, so changing the variable later in the test changes what the
    // center is told.
    LinuxNotificationCenter center([&] { return active; });
    center.setDelegate(&delegate_);

    delegate_.answer = PresentationOptions::None;
    const auto hidden = request("message-1");
    // A notification held back by the delegate counts as handled: it completes without an error.
    EXPECT_FALSE(post(center, hidden));
    ASSERT_EQ(delegate_.asked.size(), 1u);
    EXPECT_EQ(delegate_.asked[0].identifier, "message-1");
    EXPECT_EQ(delegate_.asked[0].userInfo, hidden.userInfo);
    testing::runFor(0.3);
    EXPECT_EQ(monitor.count(), 0u) << "shown although the delegate said no";
    EXPECT_EQ(Dunst::displayedCount(), 0);

    delegate_.answer = PresentationOptions::BannerAndList;
    EXPECT_FALSE(post(center, request("mev-test-1")));
    EXPECT_EQ(delegate_.asked.size(), 2u);
    EXPECT_TRUE(runUntil([] { return Dunst::displayedCount() == 1; }, 5));

    active = false;
    // With None set, a center that still asked the delegate would hide message-2. Its appearance
    // as the second notification shows that the answer was not used.
    delegate_.answer = PresentationOptions::None;
    EXPECT_FALSE(post(center, request("message-2")));
    EXPECT_EQ(delegate_.asked.size(), 2u) << "asked although mev was not in front";
    EXPECT_TRUE(runUntil([] { return Dunst::displayedCount() == 2; }, 5));
}

}  // namespace
}  // namespace mev
