// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/linux/desktop/ColorScheme.hpp"

#include "platform/linux/system/GLibKit.hpp"

namespace mev::desktop {

namespace {

constexpr const char* kPortal = "org.freedesktop.portal.Desktop";
constexpr const char* kPath = "/org/freedesktop/portal/desktop";
constexpr const char* kSettings = "org.freedesktop.portal.Settings";
constexpr const char* kNamespace = "org.freedesktop.appearance";
constexpr const char* kKey = "color-scheme";
constexpr guint32 kPreferDark = 1;

}  // namespace

ColorScheme::ColorScheme()
    : settings_(gtk_settings_get_default()), cancellable_(glib::adopt(g_cancellable_new())) {
    bus_ = glib::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
    if (!settings_ || !bus_) return;
    g_object_get(settings_, "gtk-application-prefer-dark-theme", &original_, nullptr);
    subscription_ = g_dbus_connection_signal_subscribe(
        bus_.get(), kPortal, kSettings, "SettingChanged", kPath, kNamespace,
        G_DBUS_SIGNAL_FLAGS_MATCH_ARG0_NAMESPACE, settingChanged, this, nullptr);
    // "Read" rather than the newer "ReadOne": every portal version has it.
    g_dbus_connection_call(bus_.get(), kPortal, kPath, kSettings, "Read",
                           g_variant_new("(ss)", kNamespace, kKey), G_VARIANT_TYPE("(v)"),
                           G_DBUS_CALL_FLAGS_NO_AUTO_START, 3000, cancellable_.get(), readDone,
                           this);
}

ColorScheme::~ColorScheme() {
    g_cancellable_cancel(cancellable_.get());
    if (subscription_) g_dbus_connection_signal_unsubscribe(bus_.get(), subscription_);
}

void ColorScheme::readDone(GObject* source, GAsyncResult* result, gpointer self) {
    GError* raw = nullptr;
    glib::VariantPtr reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &raw));
    glib::ErrorPtr error(raw);
    // Cancelled: `self` may be gone. No portal: nothing to follow.
    if (!reply) return;
    glib::VariantPtr value(g_variant_get_child_value(reply.get(), 0));
    glib::guarded([&] { static_cast<ColorScheme*>(self)->apply(value.get()); });
}

void ColorScheme::settingChanged(GDBusConnection*, const char*, const char*, const char*,
                                 const char*, GVariant* parameters, gpointer self) {
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ssv)"))) return;
    const char* space = nullptr;
    const char* key = nullptr;
    GVariant* raw = nullptr;
    g_variant_get(parameters, "(&s&sv)", &space, &key, &raw);
    glib::VariantPtr value(raw);
    if (g_strcmp0(space, kNamespace) != 0 || g_strcmp0(key, kKey) != 0) return;
    glib::guarded([&] { static_cast<ColorScheme*>(self)->apply(value.get()); });
}

// The value comes wrapped once or twice in variants, depending on the call.
void ColorScheme::apply(GVariant* value) {
    glib::VariantPtr unwrapped(g_variant_ref(value));
    while (g_variant_is_of_type(unwrapped.get(), G_VARIANT_TYPE_VARIANT)) {
        unwrapped.reset(g_variant_get_variant(unwrapped.get()));
    }
    if (!g_variant_is_of_type(unwrapped.get(), G_VARIANT_TYPE_UINT32)) return;
    // "No preference" and "prefer light" leave the user's own GTK setting as it was.
    gboolean dark = g_variant_get_uint32(unwrapped.get()) == kPreferDark ? TRUE : original_;
    g_object_set(settings_, "gtk-application-prefer-dark-theme", dark, nullptr);
}

}  // namespace mev::desktop
