// SPDX-License-Identifier: GPL-3.0-or-later
// LinuxBackgroundActivity with a real GApplication and a stand-in Background portal on the
// private bus.

#include <gio/gio.h>
#include <gtest/gtest.h>

#include "DesktopSession.hpp"
#include "platform/linux/system/LinuxBackgroundActivity.hpp"

namespace mev {
namespace {

using testing::DesktopSession;
using testing::monotonicSeconds;
using testing::runUntil;

// Checks how LinuxBackgroundActivity keeps a GApplication running and when it asks the Background
// portal for permission. Two tests run a real application through runApplication, which turns "did
// not quit by itself" into a negative duration, so hold and release show up as elapsed time. The
// other two pass a null application and look at the D-Bus side, one with FakePortal owning the
// portal's name and one with that name unowned. The portal tests need the main context to be
// iterated before a request can show up in FakePortal's list.
constexpr const char* kReason = "Receive messages while mev runs in the background";

// Owns org.freedesktop.portal.Desktop and records every RequestBackground.
class FakePortal {
public:
    // The object is registered before the name is requested, so a caller that sees the name owned
    // finds the interface already answering.
    FakePortal() : connection_(DesktopSession::get().openConnection()) {
        static const char* xml =
            "<node><interface name='org.freedesktop.portal.Background'>"
            "<method name='RequestBackground'><arg type='s' direction='in'/>"
            "<arg type='a{sv}' direction='in'/><arg type='o' direction='out'/></method>"
            "</interface></node>";
        GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(xml, nullptr);
        static const GDBusInterfaceVTable vtable = {call, nullptr, nullptr, {}};
        registration_ =
            g_dbus_connection_register_object(connection_, "/org/freedesktop/portal/desktop",
                                              info->interfaces[0], &vtable, this, nullptr, nullptr);
        // Registration holds its own reference to the interface description, so the parsed node
        // can be released here.
        g_dbus_node_info_unref(info);
        // Flag 4 tells the bus not to queue the request. If another connection holds the name, the
        // reply is a failure code rather than a place in line.
        GVariant* reply = g_dbus_connection_call_sync(
            connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
            "RequestName", g_variant_new("(su)", "org.freedesktop.portal.Desktop", 4u),
            G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
        guint32 result = 0;
        if (reply) {
            g_variant_get(reply, "(u)", &result);
            g_variant_unref(reply);
        }
        // Reply code 1 means primary owner. A failed call leaves result at 0, so owned() is false
        // then as well.
        owned_ = result == 1;
    }
    // Unregistering comes first because the handler's user data is this object. Closing the
    // connection then makes the bus drop the name, so a later test can find it unowned.
    ~FakePortal() {
        g_dbus_connection_unregister_object(connection_, registration_);
        g_dbus_connection_close_sync(connection_, nullptr, nullptr);
        g_object_unref(connection_);
    }
    bool owned() const { return owned_; }

    std::vector<std::string> reasons;

private:
    // GLib dispatches this from the main context that was the thread default at registration, so
    // reasons grows while a test iterates the loop, not at the moment of the request.
    static void call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                     GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
        auto* self = static_cast<FakePortal*>(data);
        GVariant* options = g_variant_get_child_value(parameters, 1);
        const gchar* reason = nullptr;
        // The "&s" format borrows the string from options, so it has to be copied into reasons
        // before options is released. A request without a reason is answered but not recorded.
        if (g_variant_lookup(options, "reason", "&s", &reason)) self->reasons.push_back(reason);
        g_variant_unref(options);
        // The reply carries a fixed request path, and no Response signal follows it.
        g_dbus_method_invocation_return_value(
            invocation, g_variant_new("(o)", "/org/freedesktop/portal/desktop/request/1_1/mev"));
    }

    GDBusConnection* connection_;
    guint registration_ = 0;
    bool owned_ = false;
};

// Runs a GApplication whose activation calls `activate`; returns how long run() took, or a
// negative value when the application had to be stopped from outside after `limit` seconds.
double runApplication(const std::function<void(GApplication*)>& activate, double limit) {
    // NON_UNIQUE keeps activation in this process instead of handing it to another instance with
    // the same id.
    GApplication* app = g_application_new("org.mev.BackgroundTest", G_APPLICATION_NON_UNIQUE);
    struct Context {
        const std::function<void(GApplication*)>* activate;
        bool stoppedFromOutside = false;
    } context{&activate};
    g_signal_connect(app, "activate", G_CALLBACK(+[](GApplication* a, gpointer data) {
                         (*static_cast<Context*>(data)->activate)(a);
                     }),
                     &context);
    struct Guard {
        GApplication* app;
        Context* context;
    } guard{app, &context};
    // Quitting ends run() even while holds remain, so a leaked hold costs `limit` seconds instead
    // of hanging the test; a limit of 5 becomes 5000 ms.
    const guint watchdog = g_timeout_add(
        static_cast<guint>(limit * 1000),
        +[](gpointer data) -> gboolean {
            auto* g = static_cast<Guard*>(data);
            g->context->stoppedFromOutside = true;
            g_application_quit(g->app);
            return G_SOURCE_REMOVE;
        },
        &guard);
    const double start = monotonicSeconds();
    g_application_run(app, 0, nullptr);
    const double took = monotonicSeconds() - start;
    // A watchdog that fired has already removed its own source, and removing an id twice makes
    // GLib complain.
    if (!context.stoppedFromOutside) g_source_remove(watchdog);
    g_object_unref(app);
    // Portal requests still on their way end here, not in the next test.
    testing::runFor(0.3);
    return context.stoppedFromOutside ? -1 : took;
}

TEST(BackgroundActivityTest, OneHoldKeepsTheApplicationUntilTheActivityEnds) {
    // Lives outside the activation callback because the activity and its token must survive until
    // the timer fires inside run().
    struct Held {
        std::unique_ptr<LinuxBackgroundActivity> activity;
        std::shared_ptr<ActivityToken> token;
    } held;
    const double took = runApplication(
        [&](GApplication* app) {
            held.activity = std::make_unique<LinuxBackgroundActivity>(app);
            auto first =
                held.activity->beginActivity(kUserInitiatedAllowingIdleSystemSleep, kReason);
            auto second =
                held.activity->beginActivity(kUserInitiatedAllowingIdleSystemSleep, kReason);
            EXPECT_EQ(first, second) << "a second hold was taken";
            held.token = first;
            g_timeout_add(
                300,
                +[](gpointer data) -> gboolean {
                    auto* h = static_cast<Held*>(data);
                    // One end must undo both begins. Were a second hold taken, run() would go on
                    // to the 5-second watchdog and return -1.
                    h->activity->endActivity(h->token);
                    return G_SOURCE_REMOVE;
                },
                &held);
        },
        5);
    ASSERT_GE(took, 0) << "the application did not quit once the activity ended";
    EXPECT_GE(took, 0.3) << "quit while the activity was held";
}

TEST(BackgroundActivityTest, DroppingTheTokenReleasesTheHold) {
    const double took = runApplication(
        [](GApplication* app) {
            LinuxBackgroundActivity activity(app);
            auto token = activity.beginActivity(kUserInitiatedAllowingIdleSystemSleep, kReason);
            // Resetting the last reference stands in for endActivity, which is not called here.
            token.reset();
        },
        3);
    EXPECT_GE(took, 0) << "a hold outlived its token";
}

TEST(BackgroundActivityTest, AsksTheBackgroundPortalOncePerHold) {
    FakePortal portal;
    ASSERT_TRUE(portal.owned());
    LinuxBackgroundActivity activity(nullptr);
    auto token = activity.beginActivity(kUserInitiatedAllowingIdleSystemSleep, kReason);
    ASSERT_TRUE(runUntil([&] { return !portal.reasons.empty(); }, 5));
    EXPECT_EQ(portal.reasons, std::vector<std::string>{kReason});

    // The returned token is discarded while `token` still keeps the first hold, so this begin must
    // not reach the portal.
    activity.beginActivity(kUserInitiatedAllowingIdleSystemSleep, kReason);
    testing::runFor(0.3);
    EXPECT_EQ(portal.reasons.size(), 1u) << "asked again while held";

    // Ending the hold makes the next begin a new one, which brings the count from 1 to 2.
    activity.endActivity(token);
    token = activity.beginActivity(kUserInitiatedAllowingIdleSystemSleep, kReason);
    EXPECT_TRUE(runUntil([&] { return portal.reasons.size() == 2; }, 5));
}

TEST(BackgroundActivityTest, WithoutAPortalBeginningDoesNotWait) {
    // The test means something only while nobody owns the portal's name, so a leftover owner stops
    // it here.
    ASSERT_FALSE(DesktopSession::get().nameHasOwner("org.freedesktop.portal.Desktop"));
    LinuxBackgroundActivity activity(nullptr);
    const double start = monotonicSeconds();
    auto token = activity.beginActivity(kUserInitiatedAllowingIdleSystemSleep, kReason);
    // Beginning must return within 50 ms, so it cannot wait for the bus to answer.
    EXPECT_LT(monotonicSeconds() - start, 0.05);
    EXPECT_TRUE(token);
    testing::runFor(0.3);  // the refused request comes back and is ignored
    activity.endActivity(token);
}

}  // namespace
}  // namespace mev
