// SPDX-License-Identifier: GPL-3.0-or-later
// LinuxSystemEvents against a stand-in logind on a private bus used as the system bus, and a
// network monitor of the test's.

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include <gio/gio.h>
#include <gtest/gtest.h>

#include "TestBus.hpp"
#include "TestSupport.hpp"
#include "platform/linux/desktop/LinuxSystemEvents.hpp"

namespace mev {
namespace {

using testing::runFor;
using testing::runUntil;

class Counter : public SystemEventsDelegate {
public:
    void systemDidWake() override { ++wakes; }
    void networkDidChange() override { ++networkChanges; }
    int wakes = 0;
    int networkChanges = 0;
};

class SystemEventsTest : public ::testing::Test {
protected:
    SystemEventsTest() : monitor_(testing::makeTestNetworkMonitor()) {}
    ~SystemEventsTest() override { g_object_unref(monitor_); }

    // A private bus, made the system bus of this process.
    void startSystemBus() {
        bus_ = std::make_unique<testing::PrivateBus>();
        ASSERT_FALSE(bus_->address().empty()) << "dbus-daemon did not start";
        systemBus_.emplace("DBUS_SYSTEM_BUS_ADDRESS", bus_->address());
    }

    GDBusConnection* connect() { return bus_->connect(); }
    // A connection that owns logind's name.
    GDBusConnection* logind() { return bus_->owner("org.freedesktop.login1"); }

    static void prepareForSleep(GDBusConnection* connection, bool sleeping) {
        testing::prepareForSleep(connection, sleeping);
    }

    void networkChanged() { g_signal_emit_by_name(monitor_, "network-changed", TRUE); }

    // Longer than the quiet period.
    static constexpr double kSettle = LinuxSystemEvents::kQuietMilliseconds / 1000.0 + 0.4;

    testing::TempDir folder_;
    std::unique_ptr<testing::PrivateBus> bus_;
    std::optional<testing::ScopedEnvironment> systemBus_;
    GNetworkMonitor* monitor_ = nullptr;
    Counter counter_;
};

TEST_F(SystemEventsTest, AResumeFromLogindIsOneWake) {
    startSystemBus();
    GDBusConnection* login = logind();
    ASSERT_TRUE(login);
    GDBusConnection* impostor = connect();
    ASSERT_TRUE(impostor);
    LinuxSystemEvents events(monitor_);
    events.setDelegate(&counter_);
    ASSERT_TRUE(runUntil([&] { return events.listeningForSleep(); }, 10));

    prepareForSleep(login, true);
    runFor(kSettle);
    EXPECT_EQ(counter_.wakes, 0) << "going to sleep is no wake";
    prepareForSleep(login, false);
    ASSERT_TRUE(runUntil([&] { return counter_.wakes == 1; }, 5));
    runFor(kSettle);
    EXPECT_EQ(counter_.wakes, 1);

    // Only logind speaks for logind.
    prepareForSleep(impostor, false);
    runFor(kSettle);
    EXPECT_EQ(counter_.wakes, 1);

    // The next resume is reported too.
    prepareForSleep(login, true);
    prepareForSleep(login, false);
    ASSERT_TRUE(runUntil([&] { return counter_.wakes == 2; }, 5));
    EXPECT_EQ(counter_.networkChanges, 0);
}

TEST_F(SystemEventsTest, ABurstOfNetworkChangesIsOneCall) {
    startSystemBus();
    LinuxSystemEvents events(monitor_);
    events.setDelegate(&counter_);
    // Ten changes, closer together than the quiet period.
    for (int i = 0; i < 10; ++i) {
        networkChanged();
        runFor(0.05);
    }
    EXPECT_EQ(counter_.networkChanges, 0) << "reported before the network settled";
    ASSERT_TRUE(runUntil([&] { return counter_.networkChanges == 1; }, 5));
    runFor(kSettle);
    EXPECT_EQ(counter_.networkChanges, 1);

    g_object_notify(G_OBJECT(monitor_), "connectivity");
    ASSERT_TRUE(runUntil([&] { return counter_.networkChanges == 2; }, 5));
    EXPECT_EQ(counter_.wakes, 0);

    // Without a delegate nothing is called, and a change pending at the end is dropped.
    events.setDelegate(nullptr);
    networkChanged();
    runFor(kSettle);
    EXPECT_EQ(counter_.networkChanges, 2);
    networkChanged();
}

TEST_F(SystemEventsTest, TheMonitorsEchoOfAReportedChangeIsNotReportedAgain) {
    startSystemBus();
    LinuxSystemEvents events(monitor_);
    events.setDelegate(&counter_);
    networkChanged();
    ASSERT_TRUE(runUntil([&] { return counter_.networkChanges == 1; }, 5));
    // The monitor's own second word on the same change, with the network as it was.
    runFor(0.3);
    networkChanged();
    runFor(kSettle);
    EXPECT_EQ(counter_.networkChanges, 1);

    // Soon after, but the network is gone: news.
    g_signal_emit_by_name(monitor_, "network-changed", FALSE);
    ASSERT_TRUE(runUntil([&] { return counter_.networkChanges == 2; }, 5));
    // Long after a report, the same availability is news too.
    runFor(LinuxSystemEvents::kEchoMilliseconds / 1000.0 + 0.1);
    g_signal_emit_by_name(monitor_, "network-changed", FALSE);
    ASSERT_TRUE(runUntil([&] { return counter_.networkChanges == 3; }, 5));
    EXPECT_EQ(counter_.wakes, 0);
}

TEST_F(SystemEventsTest, WithoutASystemBusOnlyNetworkChangesAreReported) {
    systemBus_.emplace("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + folder_.file("no-bus"));
    LinuxSystemEvents events(monitor_);
    events.setDelegate(&counter_);
    runFor(0.3);
    EXPECT_FALSE(events.listeningForSleep());
    networkChanged();
    ASSERT_TRUE(runUntil([&] { return counter_.networkChanges == 1; }, 5));
    EXPECT_EQ(counter_.wakes, 0);
}

}  // namespace
}  // namespace mev
