// SPDX-License-Identifier: GPL-3.0-or-later
#include "TestBus.hpp"

#include <algorithm>
#include <cstdlib>
#include <utility>

// A network monitor whose signals the test emits.
struct MevTestMonitor {
    // GObject needs the parent struct as the first member, so that one pointer serves as both
    // types.
    GObject parent;
};
struct MevTestMonitorClass {
    GObjectClass parent;
};

// GNetworkMonitor requires GInitable, so the type implements it too, with an init that has nothing
// to set up.
static gboolean mev_test_monitor_initable_init(GInitable*, GCancellable*, GError**) {
    return TRUE;
}
static void mev_test_monitor_initable_iface_init(GInitableIface* iface) {
    iface->init = mev_test_monitor_initable_init;
}
// No virtual function is filled in: the tests use the monitor through its signals and properties.
static void mev_test_monitor_iface_init(GNetworkMonitorInterface*) {}

// GInitable is added first, since GObject accepts an interface only on a type that already has its
// prerequisites.
G_DEFINE_TYPE_WITH_CODE(MevTestMonitor, mev_test_monitor, G_TYPE_OBJECT,
                        G_IMPLEMENT_INTERFACE(G_TYPE_INITABLE, mev_test_monitor_initable_iface_init)
                            G_IMPLEMENT_INTERFACE(G_TYPE_NETWORK_MONITOR,
                                                  mev_test_monitor_iface_init))

static void mev_test_monitor_init(MevTestMonitor*) {}

// The ids are those given out in class_init: 1 is available, 2 is metered, and 3 falls to the
// default, connectivity.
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

namespace mev::testing {

namespace {

// With unix:dir the daemon picks a socket name inside the folder, so the address is known only
// once it prints it. The open policy lets a plain test connection own a system service's name.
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

}  // namespace

PrivateBus::PrivateBus() {
    std::string config = kBusConfig;
    // 8 is the length of "@FOLDER@".
    config.replace(config.find("@FOLDER@"), 8, folder_.path());
    writeText(folder_.file("bus.conf"), config);
    // Without forking, the process started here stays the daemon itself, so stopping its pid stops
    // the bus.
    daemon_ = std::make_unique<TestProcess>(
        std::vector<std::string>{"dbus-daemon", "--config-file=" + folder_.file("bus.conf"),
                                 "--nofork", "--print-address=3"},
        TestProcess::Options{.pipeOnFd3 = true, .quiet = true});
    // Without a line in 20 seconds the address stays empty, and connect() then returns nullptr.
    if (const auto address = daemon_->readFd3Line(20)) address_ = *address;
}

// This body runs before the members are destroyed, so the connections close while the daemon is
// still up. Then daemon_ goes before folder_, in reverse order of declaration.
PrivateBus::~PrivateBus() {
    for (GDBusConnection* connection : connections_) {
        g_dbus_connection_close_sync(connection, nullptr, nullptr);
        g_object_unref(connection);
    }
}

GDBusConnection* PrivateBus::connect() {
    if (address_.empty()) return nullptr;
    // A new connection each time, not GLib's shared one, so two of them are different senders on
    // the bus.
    GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
        address_.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    // The list keeps the one reference; callers borrow the pointer and must not unref it.
    if (connection) connections_.push_back(connection);
    return connection;
}

// When the name is refused, the new connection stays in the list until the bus goes.
GDBusConnection* PrivateBus::owner(const std::string& name) {
    GDBusConnection* connection = connect();
    if (!connection) return nullptr;
    // 4: DBUS_NAME_FLAG_DO_NOT_QUEUE; 1 in the reply: now the primary owner.
    GVariant* reply = g_dbus_connection_call_sync(
        connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "RequestName", g_variant_new("(su)", name.c_str(), 4u), G_VARIANT_TYPE("(u)"),
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    // Stays 0 when the call fails, which counts as not owning the name.
    guint32 result = 0;
    if (reply) {
        g_variant_get(reply, "(u)", &result);
        g_variant_unref(reply);
    }
    return result == 1 ? connection : nullptr;
}

void PrivateBus::close(GDBusConnection* connection) {
    const auto found = std::find(connections_.begin(), connections_.end(), connection);
    if (found == connections_.end()) return;
    // Taken off the list first, so the destructor does not close and unref it a second time.
    connections_.erase(found);
    g_dbus_connection_close_sync(connection, nullptr, nullptr);
    g_object_unref(connection);
}

ScopedEnvironment::ScopedEnvironment(std::string name, const std::string& value)
    : name_(std::move(name)) {
    // had_ tells a variable that was set but empty from one that was not set. The value is copied
    // before g_setenv can invalidate the pointer.
    if (const char* previous = g_getenv(name_.c_str())) {
        had_ = true;
        previous_ = previous;
    }
    g_setenv(name_.c_str(), value.c_str(), TRUE);
}

ScopedEnvironment::~ScopedEnvironment() {
    if (had_) {
        g_setenv(name_.c_str(), previous_.c_str(), TRUE);
    } else {
        g_unsetenv(name_.c_str());
    }
}

// Without a destination the signal is broadcast. Emitting only queues it, so the flush makes sure
// it has left before the test goes on.
void prepareForSleep(GDBusConnection* connection, bool sleeping) {
    g_dbus_connection_emit_signal(connection, nullptr, "/org/freedesktop/login1",
                                  "org.freedesktop.login1.Manager", "PrepareForSleep",
                                  g_variant_new("(b)", sleeping), nullptr);
    g_dbus_connection_flush_sync(connection, nullptr, nullptr);
}

GNetworkMonitor* makeTestNetworkMonitor() {
    return G_NETWORK_MONITOR(g_object_new(mev_test_monitor_get_type(), nullptr));
}

}  // namespace mev::testing
