// LinuxSystemEvents against a stand-in logind on a private bus used as the system bus, and a
// network monitor of the test's.

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include <gio/gio.h>
#include <gtest/gtest.h>

#include "TestSupport.hpp"
#include "platform/linux/desktop/LinuxSystemEvents.hpp"

// A network monitor whose signals the test emits.
struct MevTestMonitor {
    GObject parent;
};
struct MevTestMonitorClass {
    GObjectClass parent;
};

static gboolean mev_test_monitor_initable_init(GInitable*, GCancellable*, GError**) {
    return TRUE;
}
static void mev_test_monitor_initable_iface_init(GInitableIface* iface) {
    iface->init = mev_test_monitor_initable_init;
}
static void mev_test_monitor_iface_init(GNetworkMonitorInterface*) {}

G_DEFINE_TYPE_WITH_CODE(MevTestMonitor, mev_test_monitor, G_TYPE_OBJECT,
                        G_IMPLEMENT_INTERFACE(G_TYPE_INITABLE, mev_test_monitor_initable_iface_init)
                            G_IMPLEMENT_INTERFACE(G_TYPE_NETWORK_MONITOR,
                                                  mev_test_monitor_iface_init))

static void mev_test_monitor_init(MevTestMonitor*) {}

static void mev_test_monitor_get_property(GObject*, guint id, GValue* value, GParamSpec*) {
    switch (id) {
        case 1:
            g_value_set_boolean(value, TRUE);
            break;
        case 2:
            g_value_set_boolean(value, FALSE);
            break;
        default:
            g_value_set_enum(value, G_NETWORK_CONNECTIVITY_FULL);
            break;
    }
}

static void mev_test_monitor_class_init(MevTestMonitorClass* klass) {
    GObjectClass* object = G_OBJECT_CLASS(klass);
    object->get_property = mev_test_monitor_get_property;
    g_object_class_override_property(object, 1, "network-available");
    g_object_class_override_property(object, 2, "network-metered");
    g_object_class_override_property(object, 3, "connectivity");
}

namespace mev {
namespace {

using testing::runFor;
using testing::runUntil;

constexpr const char* kBusConfig = R"(<!DOCTYPE busconfig PUBLIC
 "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=@FOLDER@</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*"/>
    <allow receive_sender="*"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";

class Counter : public SystemEventsDelegate {
public:
    void systemDidWake() override { ++wakes; }
    void networkDidChange() override { ++networkChanges; }
    int wakes = 0;
    int networkChanges = 0;
};

class SystemEventsTest : public ::testing::Test {
protected:
    SystemEventsTest() {
        const char* previous = g_getenv("DBUS_SYSTEM_BUS_ADDRESS");
        if (previous) previousAddress_ = previous;
        monitor_ = G_NETWORK_MONITOR(g_object_new(mev_test_monitor_get_type(), nullptr));
    }
    ~SystemEventsTest() override {
        for (GDBusConnection* connection : connections_) {
            g_dbus_connection_close_sync(connection, nullptr, nullptr);
            g_object_unref(connection);
        }
        g_object_unref(monitor_);
        if (previousAddress_) {
            g_setenv("DBUS_SYSTEM_BUS_ADDRESS", previousAddress_->c_str(), TRUE);
        } else {
            g_unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
        }
    }

    // A private bus, made the system bus of this process.
    void startSystemBus() {
        std::string config = kBusConfig;
        config.replace(config.find("@FOLDER@"), 8, folder_.path());
        testing::writeText(folder_.file("bus.conf"), config);
        bus_ = std::make_unique<testing::TestProcess>(
            std::vector<std::string>{"dbus-daemon", "--config-file=" + folder_.file("bus.conf"),
                                     "--nofork", "--print-address=3"},
            testing::TestProcess::Options{.pipeOnFd3 = true, .quiet = true});
        const auto address = bus_->readFd3Line(20);
        ASSERT_TRUE(address) << "dbus-daemon did not start";
        address_ = *address;
        g_setenv("DBUS_SYSTEM_BUS_ADDRESS", address_.c_str(), TRUE);
    }

    GDBusConnection* connect() {
        GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
            address_.c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr);
        if (connection) connections_.push_back(connection);
        return connection;
    }

    // A connection that owns logind's name.
    GDBusConnection* logind() {
        GDBusConnection* connection = connect();
        if (!connection) return nullptr;
        GVariant* reply = g_dbus_connection_call_sync(
            connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
            "RequestName", g_variant_new("(su)", "org.freedesktop.login1", 4u),
            G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
        guint32 result = 0;
        if (reply) {
            g_variant_get(reply, "(u)", &result);
            g_variant_unref(reply);
        }
        return result == 1 ? connection : nullptr;
    }

    static void prepareForSleep(GDBusConnection* connection, bool sleeping) {
        g_dbus_connection_emit_signal(connection, nullptr, "/org/freedesktop/login1",
                                      "org.freedesktop.login1.Manager", "PrepareForSleep",
                                      g_variant_new("(b)", sleeping), nullptr);
        g_dbus_connection_flush_sync(connection, nullptr, nullptr);
    }

    void networkChanged() { g_signal_emit_by_name(monitor_, "network-changed", TRUE); }

    // Longer than the quiet period.
    static constexpr double kSettle = LinuxSystemEvents::kQuietMilliseconds / 1000.0 + 0.4;

    testing::TempDir folder_;
    std::unique_ptr<testing::TestProcess> bus_;
    std::string address_;
    std::optional<std::string> previousAddress_;
    std::vector<GDBusConnection*> connections_;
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
    g_setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + folder_.file("no-bus")).c_str(), TRUE);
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
