// SPDX-License-Identifier: GPL-3.0-or-later
#include "DesktopSession.hpp"

#include <cstdlib>

#include <glib.h>
#include <gtest/gtest.h>

namespace mev::testing {

namespace {

std::unique_ptr<DesktopSession>& instance() {
    static std::unique_ptr<DesktopSession> session;
    return session;
}

constexpr const char* kBusConfig = R"(<!DOCTYPE busconfig PUBLIC
 "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=@FOLDER@</listen>
  <auth>EXTERNAL</auth>
  <servicedir>@FOLDER@/services</servicedir>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";

constexpr const char* kDunstConfig = R"([global]
    monitor = 0
    follow = none
    markup = full
    format = "%s\n%b"
    show_indicators = no
    idle_threshold = 0
    history_length = 50
    sticky_history = yes
[urgency_low]
    timeout = 0
[urgency_normal]
    timeout = 0
[urgency_critical]
    timeout = 0
)";

std::string replaced(std::string text, const std::string& from, const std::string& to) {
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from)) {
        text.replace(at, from.size(), to);
    }
    return text;
}

}  // namespace

DesktopSession& DesktopSession::get() {
    if (!instance()) instance() = std::make_unique<DesktopSession>();
    return *instance();
}

void DesktopSession::stop() {
    instance().reset();
}

DesktopSession::DesktopSession() {
    // Nothing of the user's own desktop may leak in.
    g_setenv("XDG_CONFIG_HOME", (folder_.path() + "/config").c_str(), TRUE);
    g_setenv("XDG_CACHE_HOME", (folder_.path() + "/cache").c_str(), TRUE);
    g_setenv("XDG_DATA_HOME", (folder_.path() + "/data").c_str(), TRUE);
    g_setenv("XDG_RUNTIME_DIR", folder_.path().c_str(), TRUE);
    g_unsetenv("WAYLAND_DISPLAY");

    xserver_ = std::make_unique<TestProcess>(
        std::vector<std::string>{"Xvfb", "-displayfd", "3", "-nolisten", "tcp", "-screen", "0",
                                 "800x600x24"},
        TestProcess::Options{.pipeOnFd3 = true, .quiet = true});
    if (auto number = xserver_->readFd3Line(20)) {
        display_ = ":" + *number;
        g_setenv("DISPLAY", display_.c_str(), TRUE);
    }

    g_mkdir_with_parents(folder_.file("services").c_str(), 0700);
    const std::string config = folder_.file("bus.conf");
    writeText(config, replaced(kBusConfig, "@FOLDER@", folder_.path()));
    bus_ = std::make_unique<TestProcess>(
        std::vector<std::string>{"dbus-daemon", "--config-file=" + config, "--nofork",
                                 "--print-address=3"},
        TestProcess::Options{.pipeOnFd3 = true, .quiet = true});
    if (auto address = bus_->readFd3Line(20)) {
        busAddress_ = *address;
        g_setenv("DBUS_SESSION_BUS_ADDRESS", busAddress_.c_str(), TRUE);
        // The program's shared connection would end the tests when the bus goes away.
        sharedBus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        if (sharedBus_) g_dbus_connection_set_exit_on_close(sharedBus_, FALSE);
    }
    writeText(folder_.file("dunstrc"), kDunstConfig);
}

DesktopSession::~DesktopSession() {
    if (sharedBus_) g_object_unref(sharedBus_);
}

GDBusConnection* DesktopSession::openConnection() const {
    return g_dbus_connection_new_for_address_sync(
        busAddress_.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
}

void DesktopSession::reloadBusConfig() const {
    GDBusConnection* connection = openConnection();
    if (!connection) return;
    GVariant* reply = g_dbus_connection_call_sync(
        connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "ReloadConfig", nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (reply) g_variant_unref(reply);
    g_dbus_connection_close_sync(connection, nullptr, nullptr);
    g_object_unref(connection);
}

bool DesktopSession::nameHasOwner(const std::string& name) const {
    GDBusConnection* connection = openConnection();
    if (!connection) return false;
    GVariant* reply = g_dbus_connection_call_sync(
        connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "NameHasOwner", g_variant_new("(s)", name.c_str()), G_VARIANT_TYPE("(b)"),
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    gboolean owned = FALSE;
    if (reply) {
        g_variant_get(reply, "(b)", &owned);
        g_variant_unref(reply);
    }
    g_dbus_connection_close_sync(connection, nullptr, nullptr);
    g_object_unref(connection);
    return owned;
}

Dunst::Dunst() {
    auto& session = DesktopSession::get();
    process_ = std::make_unique<TestProcess>(
        std::vector<std::string>{"dunst", "-config", session.folder() + "/dunstrc"},
        TestProcess::Options{.quiet = true});
    const double end = monotonicSeconds() + 15;
    while (monotonicSeconds() < end && process_->isRunning()) {
        if (session.nameHasOwner("org.freedesktop.Notifications")) {
            ready_ = true;
            break;
        }
        g_usleep(20'000);
    }
}

Dunst::~Dunst() {
    process_->stop();
    // Wait until the bus has let go of the name, so the next test starts from nothing.
    const double end = monotonicSeconds() + 5;
    while (monotonicSeconds() < end &&
           DesktopSession::get().nameHasOwner("org.freedesktop.Notifications")) {
        g_usleep(20'000);
    }
}

std::string Dunst::control(const std::vector<std::string>& arguments) {
    std::vector<std::string> argv{"dunstctl"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::vector<gchar*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    gchar* out = nullptr;
    gint status = 0;
    g_spawn_sync(nullptr, args.data(), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, &out,
                 nullptr, &status, nullptr);
    std::string text = out ? out : "";
    g_free(out);
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
}

int Dunst::displayedCount() {
    const auto text = control({"count", "displayed"});
    return text.empty() ? -1 : std::atoi(text.c_str());
}

}  // namespace mev::testing

namespace {

class DesktopEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        auto& session = mev::testing::DesktopSession::get();
        ASSERT_FALSE(session.display().empty()) << "Xvfb did not start";
        ASSERT_FALSE(session.busAddress().empty()) << "dbus-daemon did not start";
    }
    void TearDown() override { mev::testing::DesktopSession::stop(); }
};

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new DesktopEnvironment);
    return RUN_ALL_TESTS();
}
