// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/linux/ui/LinuxStatusItem.hpp"

#include <cairo.h>
#include <libdbusmenu-glib/server.h>
#include <libdbusmenu-gtk/parser.h>
#include <unistd.h>

#include <atomic>
#include <memory>

#include "core/Text.hpp"
#include "platform/linux/ui/LinuxMenu.hpp"
#include "platform/linux/ui/StatusIcon.hpp"

namespace mev {

namespace {

constexpr int kIconPixels = 64;
// The widest label the item shows, so that hosts keep its width steady.
constexpr const char* kLabelGuide = "m \u2022";
// The most of a label, a description or a tooltip that goes to the status host, in bytes.
constexpr std::size_t kMaxLabelBytes = 256;
constexpr std::size_t kMaxToolTipBytes = 512;

constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
constexpr const char* kWatcher = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";

constexpr const char* kIntrospection =
    "<node><interface name='org.kde.StatusNotifierItem'>"
    "<property name='Category' type='s' access='read'/>"
    "<property name='Id' type='s' access='read'/>"
    "<property name='Title' type='s' access='read'/>"
    "<property name='Status' type='s' access='read'/>"
    "<property name='WindowId' type='i' access='read'/>"
    "<property name='IconThemePath' type='s' access='read'/>"
    "<property name='IconName' type='s' access='read'/>"
    "<property name='IconPixmap' type='a(iiay)' access='read'/>"
    "<property name='IconAccessibleDesc' type='s' access='read'/>"
    "<property name='OverlayIconName' type='s' access='read'/>"
    "<property name='OverlayIconPixmap' type='a(iiay)' access='read'/>"
    "<property name='AttentionIconName' type='s' access='read'/>"
    "<property name='AttentionIconPixmap' type='a(iiay)' access='read'/>"
    "<property name='AttentionAccessibleDesc' type='s' access='read'/>"
    "<property name='AttentionMovieName' type='s' access='read'/>"
    "<property name='ToolTip' type='(sa(iiay)ss)' access='read'/>"
    "<property name='ItemIsMenu' type='b' access='read'/>"
    "<property name='Menu' type='o' access='read'/>"
    "<property name='XAyatanaLabel' type='s' access='read'/>"
    "<property name='XAyatanaLabelGuide' type='s' access='read'/>"
    "<property name='XAyatanaOrderingIndex' type='u' access='read'/>"
    "<method name='Activate'><arg type='i' direction='in'/><arg type='i' direction='in'/>"
    "</method>"
    "<method name='SecondaryActivate'><arg type='i' direction='in'/>"
    "<arg type='i' direction='in'/></method>"
    "<method name='ContextMenu'><arg type='i' direction='in'/><arg type='i' direction='in'/>"
    "</method>"
    "<method name='Scroll'><arg type='i' direction='in'/><arg type='s' direction='in'/>"
    "</method>"
    "<method name='ProvideXdgActivationToken'><arg type='s' direction='in'/></method>"
    "<signal name='NewTitle'/><signal name='NewIcon'/><signal name='NewAttentionIcon'/>"
    "<signal name='NewOverlayIcon'/><signal name='NewToolTip'/>"
    "<signal name='NewIconThemePath'><arg type='s'/></signal>"
    "<signal name='NewStatus'><arg type='s'/></signal>"
    "<signal name='XAyatanaNewLabel'><arg type='s'/><arg type='s'/></signal>"
    "</interface></node>";

struct SurfaceDestroy {
    void operator()(cairo_surface_t* surface) const { cairo_surface_destroy(surface); }
};

// The icon file's pixels as the protocol carries them: ARGB32 rows, network byte order, not
// premultiplied.
std::vector<unsigned char> readPixels(const std::string& path, int& side) {
    std::unique_ptr<cairo_surface_t, SurfaceDestroy> surface(
        cairo_image_surface_create_from_png(path.c_str()));
    side = 0;
    if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) return {};
    const int width = cairo_image_surface_get_width(surface.get());
    const int height = cairo_image_surface_get_height(surface.get());
    if (width != height || cairo_image_surface_get_format(surface.get()) != CAIRO_FORMAT_ARGB32) {
        return {};
    }
    const int stride = cairo_image_surface_get_stride(surface.get());
    const unsigned char* data = cairo_image_surface_get_data(surface.get());
    std::vector<unsigned char> pixels;
    pixels.reserve(static_cast<std::size_t>(width) * height * 4);
    for (int y = 0; y < height; ++y) {
        const auto* row = reinterpret_cast<const std::uint32_t*>(data + y * stride);
        for (int x = 0; x < width; ++x) {
            const std::uint32_t value = row[x];
            const unsigned alpha = value >> 24;
            auto unpremultiplied = [alpha](unsigned channel) -> unsigned char {
                return alpha == 0 ? 0 : static_cast<unsigned char>(channel * 255 / alpha);
            };
            pixels.push_back(static_cast<unsigned char>(alpha));
            pixels.push_back(unpremultiplied((value >> 16) & 0xff));
            pixels.push_back(unpremultiplied((value >> 8) & 0xff));
            pixels.push_back(unpremultiplied(value & 0xff));
        }
    }
    side = width;
    return pixels;
}

GVariant* emptyPixmap() {
    return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0);
}

GDBusInterfaceInfo* itemInterface() {
    static GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
    return node ? node->interfaces[0] : nullptr;
}

}  // namespace

LinuxStatusItem::LinuxStatusItem(const std::string& id, std::string iconFolder,
                                 const std::string& applicationId)
    : id_(id), iconFolder_(std::move(iconFolder)), launcher_(applicationId) {
    showTitle();
    shown_ = false;
    bus_ = glib::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
    if (!bus_ || !itemInterface()) return;

    static const GDBusInterfaceVTable vtable = {
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
           GVariant*, GDBusMethodInvocation* invocation, gpointer self) {
            auto* me = static_cast<LinuxStatusItem*>(self);
            g_dbus_method_invocation_return_value(invocation, nullptr);
            // A plain click, and the middle click that hosts send as the secondary one.
            if ((g_strcmp0(method, "Activate") == 0 ||
                 g_strcmp0(method, "SecondaryActivate") == 0) &&
                me->primaryAction_) {
                glib::guarded([&] { me->primaryAction_(); });
            }
        },
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GError**,
           gpointer self) -> GVariant* {
            return static_cast<LinuxStatusItem*>(self)->property(name);
        },
        nullptr,
        {}};
    object_ = g_dbus_connection_register_object(bus_.get(), kObjectPath, itemInterface(), &vtable,
                                                this, nullptr, nullptr);

    static std::atomic<int> items{0};
    busName_ =
        "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-" + std::to_string(++items);
    ownership_ = g_bus_own_name_on_connection(
        bus_.get(), busName_.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, gpointer self) {
            static_cast<LinuxStatusItem*>(self)->registerWithWatcher();
        },
        nullptr, this, nullptr);
    // A tray that starts (or restarts) later learns of the item then.
    watcher_ = g_bus_watch_name_on_connection(
        bus_.get(), kWatcher, G_BUS_NAME_WATCHER_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar*, gpointer self) {
            static_cast<LinuxStatusItem*>(self)->registerWithWatcher();
        },
        [](GDBusConnection*, const gchar*, gpointer self) {
            static_cast<LinuxStatusItem*>(self)->registered_ = false;
        },
        this, nullptr);
}

LinuxStatusItem::~LinuxStatusItem() {
    g_cancellable_cancel(cancellable_.get());
    if (watcher_) g_bus_unwatch_name(watcher_);
    if (ownership_) g_bus_unown_name(ownership_);
    if (object_ && bus_) g_dbus_connection_unregister_object(bus_.get(), object_);
}

void LinuxStatusItem::registerWithWatcher() {
    if (!bus_) return;
    g_dbus_connection_call(
        bus_.get(), kWatcher, kWatcherPath, kWatcher, "RegisterStatusNotifierItem",
        g_variant_new("(s)", busName_.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, -1,
        cancellable_.get(),
        [](GObject* source, GAsyncResult* result, gpointer self) {
            GError* error = nullptr;
            GVariant* reply =
                g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
            if (error && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
                g_error_free(error);
                return;
            }
            static_cast<LinuxStatusItem*>(self)->registered_ = reply != nullptr;
            if (reply) g_variant_unref(reply);
            if (error) g_error_free(error);
        },
        this);
}

GVariant* LinuxStatusItem::pixmap() const {
    if (pixels_.empty()) return emptyPixmap();
    GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, pixels_.data(), pixels_.size(),
                                                sizeof(unsigned char));
    GVariant* entry = g_variant_new("(ii@ay)", pixelSide_, pixelSide_, bytes);
    return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), &entry, 1);
}

GVariant* LinuxStatusItem::property(const char* name) const {
    const std::string key = name ? name : "";
    if (key == "Category") return g_variant_new_string("Communications");
    if (key == "Id") return g_variant_new_string(id_.c_str());
    if (key == "Title") return g_variant_new_string(toolTip_.c_str());
    if (key == "Status") return g_variant_new_string(attention_ ? "NeedsAttention" : "Active");
    if (key == "WindowId") return g_variant_new_int32(0);
    if (key == "IconThemePath") return g_variant_new_string(iconFolder_.c_str());
    // The same picture whatever the status: a host that keeps the icon of the status it had
    // still shows the current count.
    if (key == "IconName" || key == "AttentionIconName") return g_variant_new_string(icon_.c_str());
    if (key == "IconPixmap" || key == "AttentionIconPixmap") return pixmap();
    if (key == "IconAccessibleDesc" || key == "AttentionAccessibleDesc") {
        return g_variant_new_string(accessibilityLabel_.c_str());
    }
    if (key == "OverlayIconName" || key == "AttentionMovieName") return g_variant_new_string("");
    if (key == "OverlayIconPixmap") return emptyPixmap();
    if (key == "ToolTip") {
        return g_variant_new("(s@a(iiay)ss)", "", emptyPixmap(), toolTip_.c_str(), "");
    }
    // A click is a click: the menu has its own button.
    if (key == "ItemIsMenu") return g_variant_new_boolean(FALSE);
    if (key == "Menu") return g_variant_new_object_path(menuServer_ ? kMenuPath : "/");
    if (key == "XAyatanaLabel") return g_variant_new_string(title_.c_str());
    if (key == "XAyatanaLabelGuide") return g_variant_new_string(kLabelGuide);
    if (key == "XAyatanaOrderingIndex") return g_variant_new_uint32(0);
    return nullptr;
}

void LinuxStatusItem::emit(const char* signal, GVariant* parameters) {
    if (!bus_) {
        if (parameters) g_variant_unref(g_variant_ref_sink(parameters));
        return;
    }
    g_dbus_connection_emit_signal(bus_.get(), nullptr, kObjectPath, kItemInterface, signal,
                                  parameters, nullptr);
}

// mev sets its status after every poll, mostly to what it already is; each real change
// redraws and wakes the status host, so only changes go out.
void LinuxStatusItem::setButtonTitle(const std::string& text) {
    std::string title = text::bounded(text, kMaxLabelBytes);
    if (title == title_ && shown_) return;
    title_ = std::move(title);
    showTitle();
}

void LinuxStatusItem::setAccessibilityLabel(const std::string& text) {
    std::string label = text::bounded(text, kMaxToolTipBytes);
    if (label == accessibilityLabel_ && shown_) return;
    accessibilityLabel_ = std::move(label);
    showTitle();
}

void LinuxStatusItem::setBadgeCount(std::int64_t count) {
    if (count < 0) count = 0;
    launcher_.setCount(count);
    if (count == badge_ && shown_) return;
    badge_ = count;
    showTitle();
}

void LinuxStatusItem::showTitle() {
    std::string badge = ui::badgeText(badge_);
    // With the number in the icon the bullet says nothing more.
    std::string drawn = title_;
    if (!badge.empty()) {
        if (auto bullet = drawn.find(kBullet); bullet != std::string::npos) {
            drawn.erase(bullet, std::string(kBullet).size());
            while (!drawn.empty() && drawn.back() == ' ') drawn.pop_back();
        }
    }
    const std::string icon = ui::writeStatusIcon(iconFolder_, drawn, kIconPixels, badge);
    const bool attention = title_.find(kBullet) != std::string::npos || badge_ > 0;
    if (!icon.empty() && icon != icon_) {
        glib::CharPtr path(g_build_filename(iconFolder_.c_str(), (icon + ".png").c_str(), nullptr));
        pixels_ = readPixels(path.get(), pixelSide_);
        icon_ = icon;
    }
    // Hosts re-read the item on these; both icons are the one picture.
    emit("NewIcon");
    emit("NewAttentionIcon");
    if (attention != attention_ || !shown_) {
        attention_ = attention;
        emit("NewStatus", g_variant_new("(s)", attention_ ? "NeedsAttention" : "Active"));
    }
    emit("XAyatanaNewLabel", g_variant_new("(ss)", title_.c_str(), kLabelGuide));
    shown_ = true;
}

void LinuxStatusItem::setToolTip(const std::string& text) {
    std::string toolTip = text::bounded(text, kMaxToolTipBytes);
    if (toolTip == toolTip_) return;
    toolTip_ = std::move(toolTip);
    emit("NewTitle");
    emit("NewToolTip");
}

void LinuxStatusItem::setMenu(std::shared_ptr<Menu> menu) {
    auto linuxMenu = std::dynamic_pointer_cast<LinuxMenu>(menu);
    if (!linuxMenu) return;
    menuWidget_ = linuxMenu->makeGtkMenu();
    menu_ = std::move(linuxMenu);
    // The menu as dbusmenu sees the GTK menu: labels and states follow the widgets.
    DbusmenuServer* server = dbusmenu_server_new(kMenuPath);
    DbusmenuMenuitem* root = dbusmenu_gtk_parse_menu_structure(menuWidget_.get());
    dbusmenu_server_set_root(server, root);
    if (root) g_object_unref(root);
    menuServer_ = glib::adopt(G_OBJECT(server));
}

}  // namespace mev
