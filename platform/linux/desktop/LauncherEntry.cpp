// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/linux/desktop/LauncherEntry.hpp"

#include <algorithm>
#include <cctype>
#include <memory>

namespace mev::desktop {

namespace {

constexpr const char* kIntrospection =
    "<node><interface name='com.canonical.Unity.LauncherEntry'>"
    "<signal name='Update'><arg type='s' name='app_uri'/>"
    "<arg type='a{sv}' name='properties'/></signal>"
    "<method name='Query'><arg type='s' name='app_uri' direction='out'/>"
    "<arg type='a{sv}' name='properties' direction='out'/></method>"
    "</interface></node>";

struct NodeInfoUnref {
    void operator()(GDBusNodeInfo* info) const { g_dbus_node_info_unref(info); }
};

}  // namespace

std::string LauncherEntry::objectPathFor(const std::string& applicationId) {
    std::string path = "/";
    for (char c : applicationId) {
        if (c == '.') {
            path += '/';
        } else if (std::isalnum(static_cast<unsigned char>(c)) || c == '_') {
            path += c;
        } else {
            path += '_';
        }
    }
    // No empty elements: "a..b" or a trailing dot.
    std::string clean;
    for (char c : path) {
        if (c == '/' && !clean.empty() && clean.back() == '/') continue;
        clean += c;
    }
    if (clean.size() > 1 && clean.back() == '/') clean.pop_back();
    return (clean == "/" ? std::string() : clean) + "/LauncherEntry";
}

LauncherEntry::LauncherEntry(const std::string& applicationId)
    : appUri_("application://" + applicationId + ".desktop"),
      objectPath_(objectPathFor(applicationId)) {
    bus_ = glib::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
    if (!bus_) return;
    std::unique_ptr<GDBusNodeInfo, NodeInfoUnref> node(
        g_dbus_node_info_new_for_xml(kIntrospection, nullptr));
    if (!node) return;
    static const GDBusInterfaceVTable vtable{methodCall, nullptr, nullptr, {}};
    registration_ = g_dbus_connection_register_object(
        bus_.get(), objectPath_.c_str(), node->interfaces[0], &vtable, this, nullptr, nullptr);
}

LauncherEntry::~LauncherEntry() {
    // Docks keep the last count they heard: leave none behind.
    setCount(0);
    if (registration_) g_dbus_connection_unregister_object(bus_.get(), registration_);
}

GVariant* LauncherEntry::properties() const {
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&builder, "{sv}", "count", g_variant_new_int64(count_));
    g_variant_builder_add(&builder, "{sv}", "count-visible", g_variant_new_boolean(count_ > 0));
    g_variant_builder_add(&builder, "{sv}", "urgent", g_variant_new_boolean(count_ > 0));
    return g_variant_builder_end(&builder);
}

void LauncherEntry::setCount(std::int64_t count) {
    count = std::max<std::int64_t>(count, 0);
    if (count == count_) return;
    count_ = count;
    if (!bus_) return;
    g_dbus_connection_emit_signal(bus_.get(), nullptr, objectPath_.c_str(), kInterface, "Update",
                                  g_variant_new("(s@a{sv})", appUri_.c_str(), properties()),
                                  nullptr);
}

void LauncherEntry::methodCall(GDBusConnection*, const char*, const char*, const char*,
                               const char* method, GVariant*, GDBusMethodInvocation* invocation,
                               gpointer self) {
    auto* me = static_cast<LauncherEntry*>(self);
    if (g_strcmp0(method, "Query") != 0) {
        g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD,
                                              "no such method");
        return;
    }
    g_dbus_method_invocation_return_value(
        invocation, g_variant_new("(s@a{sv})", me->appUri_.c_str(), me->properties()));
}

}  // namespace mev::desktop
