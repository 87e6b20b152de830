// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/linux/desktop/LinuxSystemEvents.hpp"

#include <utility>

#include "platform/linux/system/GLibKit.hpp"

namespace mev {

namespace {

constexpr const char* kLogin = "org.freedesktop.login1";
constexpr const char* kLoginPath = "/org/freedesktop/login1";
constexpr const char* kLoginManager = "org.freedesktop.login1.Manager";

}  // namespace

struct LinuxSystemEvents::Core : std::enable_shared_from_this<Core> {
    // Waits for a quiet moment, then calls once.
    struct Quiet {
        guint source = 0;
        void (SystemEventsDelegate::*report)() = nullptr;
        gint64 reportedAt = 0;  // monotonic microseconds of the last report, 0 for none
    };

    SystemEventsDelegate* delegate = nullptr;
    unsigned quietMilliseconds = kQuietMilliseconds;
    glib::ObjectPtr<GCancellable> cancellable{g_cancellable_new()};
    glib::ObjectPtr<GDBusConnection> systemBus;
    guint sleepSubscription = 0;
    glib::ObjectPtr<GNetworkMonitor> monitor;
    gulong networkChanged = 0;
    gulong connectivityChanged = 0;
    // What the monitor said last, and what it had said when the network was last reported.
    bool available = true;
    bool reportedAvailable = true;
    Quiet wake{0, &SystemEventsDelegate::systemDidWake};
    Quiet network{0, &SystemEventsDelegate::networkDidChange};

    std::weak_ptr<Core> weak() { return weak_from_this(); }

    void start(GNetworkMonitor* given);
    void systemBusReady(GDBusConnection* connection);
    void onNetworkChanged(bool nowAvailable);
    void arm(Quiet& quiet);

    ~Core() {
        g_cancellable_cancel(cancellable.get());
        for (Quiet* quiet : {&wake, &network}) {
            if (quiet->source) g_source_remove(quiet->source);
        }
        if (sleepSubscription) {
            g_dbus_connection_signal_unsubscribe(systemBus.get(), sleepSubscription);
        }
        if (systemBus) g_dbus_connection_close(systemBus.get(), nullptr, nullptr, nullptr);
        if (networkChanged) g_signal_handler_disconnect(monitor.get(), networkChanged);
        if (connectivityChanged) g_signal_handler_disconnect(monitor.get(), connectivityChanged);
    }
};

void LinuxSystemEvents::Core::start(GNetworkMonitor* given) {
    monitor = glib::retain(given ? given : g_network_monitor_get_default());
    if (monitor) {
        available = g_network_monitor_get_network_available(monitor.get());
        // A weak reference per handler, freed when the handler goes.
        auto closureFree =
            +[](gpointer data, GClosure*) { glib::destroyBox<std::weak_ptr<Core>>(data); };
        networkChanged = g_signal_connect_data(
            monitor.get(), "network-changed",
            G_CALLBACK(+[](GNetworkMonitor*, gboolean nowAvailable, gpointer data) {
                glib::guarded([&] {
                    if (auto core = static_cast<std::weak_ptr<Core>*>(data)->lock()) {
                        core->onNetworkChanged(nowAvailable);
                    }
                });
            }),
            glib::box(weak()), closureFree, GConnectFlags(0));
        connectivityChanged = g_signal_connect_data(
            monitor.get(), "notify::connectivity",
            G_CALLBACK(+[](GObject*, GParamSpec*, gpointer data) {
                glib::guarded([&] {
                    if (auto core = static_cast<std::weak_ptr<Core>*>(data)->lock()) {
                        core->arm(core->network);
                    }
                });
            }),
            glib::box(weak()), closureFree, GConnectFlags(0));
    }

    // No system bus (or no address for one): no resumes are reported.
    glib::CharPtr address(
        g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SYSTEM, cancellable.get(), nullptr));
    if (!address) return;
    g_dbus_connection_new_for_address(
        address.get(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, cancellable.get(),
        [](GObject*, GAsyncResult* result, gpointer data) {
            auto weakCore = glib::unbox<std::weak_ptr<Core>>(data);
            auto connection =
                glib::adopt(g_dbus_connection_new_for_address_finish(result, nullptr));
            if (auto core = weakCore->lock()) {
                glib::guarded([&] { core->systemBusReady(connection.get()); });
            }
        },
        glib::box(weak()));
}

void LinuxSystemEvents::Core::systemBusReady(GDBusConnection* connection) {
    if (!connection) return;
    systemBus = glib::retain(connection);
    // Only logind's own signals count; the bus filters on its well-known name.
    sleepSubscription = g_dbus_connection_signal_subscribe(
        connection, kLogin, kLoginManager, "PrepareForSleep", kLoginPath, nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
           GVariant* parameters, gpointer data) {
            glib::guarded([&] {
                auto core = static_cast<std::weak_ptr<Core>*>(data)->lock();
                if (!core || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(b)"))) return;
                gboolean sleeping = TRUE;
                g_variant_get(parameters, "(b)", &sleeping);
                // true: going to sleep now; false: resumed.
                if (!sleeping) core->arm(core->wake);
            });
        },
        glib::box(weak()), glib::destroyBox<std::weak_ptr<Core>>);
}

void LinuxSystemEvents::Core::onNetworkChanged(bool nowAvailable) {
    available = nowAvailable;
    const bool echo = network.reportedAt != 0 && nowAvailable == reportedAvailable &&
                      g_get_monotonic_time() - network.reportedAt <
                          gint64{kEchoMilliseconds} * G_TIME_SPAN_MILLISECOND;
    if (!echo) arm(network);
}

void LinuxSystemEvents::Core::arm(Quiet& quiet) {
    if (quiet.source) g_source_remove(quiet.source);
    struct Fire {
        std::weak_ptr<Core> core;
        Quiet* quiet;
    };
    quiet.source = g_timeout_add_full(
        G_PRIORITY_DEFAULT, quietMilliseconds,
        [](gpointer data) -> gboolean {
            auto* fire = static_cast<Fire*>(data);
            if (auto core = fire->core.lock()) {
                fire->quiet->source = 0;
                fire->quiet->reportedAt = g_get_monotonic_time();
                if (fire->quiet == &core->network) core->reportedAvailable = core->available;
                if (core->delegate) {
                    auto report = fire->quiet->report;
                    glib::guarded([&] { (core->delegate->*report)(); });
                }
            }
            return G_SOURCE_REMOVE;
        },
        glib::box(Fire{weak(), &quiet}), glib::destroyBox<Fire>);
}

LinuxSystemEvents::LinuxSystemEvents(GNetworkMonitor* monitor, unsigned quietMilliseconds)
    : core_(std::make_shared<Core>()) {
    core_->quietMilliseconds = quietMilliseconds;
    core_->start(monitor);
}

LinuxSystemEvents::~LinuxSystemEvents() = default;

void LinuxSystemEvents::setDelegate(SystemEventsDelegate* delegate) {
    core_->delegate = delegate;
}

bool LinuxSystemEvents::listeningForSleep() const {
    return core_->sleepSubscription != 0;
}

}  // namespace mev
