// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/linux/ui/LinuxWindow.hpp"

#include <malloc.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <utility>

#include "core/Text.hpp"
#include "platform/linux/system/GLibKit.hpp"
#include "platform/linux/ui/FindBar.hpp"
#include "platform/linux/ui/LinuxApplication.hpp"
#include "platform/linux/ui/LinuxWebView.hpp"
#include "platform/linux/ui/PageZoom.hpp"

// Last: the X11 headers define macros (None, Status) that clash with mev's names.
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

namespace mev {

namespace {

// Resizing sends many events; the size is written once it has settled.
constexpr guint kFrameSaveDelayMs = 500;
// As long as the spelling dictionaries are kept after a close: a window shown again soon
// finds everything in place.
constexpr guint kDrawingMemoryDelaySeconds = 60;
// A show leaves much freed heap behind (the page laid out and painted again, the dictionaries
// read meanwhile), in pieces the allocator keeps for later; once the window has settled it goes
// back to the system, once per show.
constexpr guint kSettledTrimDelaySeconds = 20;

struct CairoSurfaceFree {
    void operator()(cairo_surface_t* surface) const { cairo_surface_destroy(surface); }
};

int whole(double value) {
    return static_cast<int>(std::lround(value));
}

std::optional<int> wholeWithin(const nlohmann::json& value, const char* key, int largest) {
    auto found = value.find(key);
    if (found == value.end() || !found->is_number_integer()) return std::nullopt;
    auto number = found->get<std::int64_t>();
    if (number < -largest || number > largest) return std::nullopt;
    return static_cast<int>(number);
}

// The key as the first keyboard layout has it, so that Ctrl+F is Ctrl+F with a Russian layout
// active as well.
guint latinKey(const GdkEventKey& event) {
    if (event.group == 0) return gdk_keyval_to_lower(event.keyval);
    guint keyval = event.keyval;
    GdkKeymap* keymap = gdk_keymap_get_for_display(gdk_window_get_display(event.window));
    gdk_keymap_translate_keyboard_state(keymap, event.hardware_keycode,
                                        static_cast<GdkModifierType>(event.state), 0, &keyval,
                                        nullptr, nullptr, nullptr);
    return gdk_keyval_to_lower(keyval);
}

}  // namespace

LinuxWindow::LinuxWindow(LinuxApplication& application, Defaults& defaults, Size contentSize,
                         bool startHidden)
    : window_(glib::retainSinking(
          GTK_WINDOW(gtk_application_window_new(application.gtkApplication())))),
      defaults_(defaults),
      box_(glib::retainSinking(gtk_box_new(GTK_ORIENTATION_VERTICAL, 0))),
      swallowShow_(startHidden) {
    gtk_window_set_default_size(window_.get(), whole(contentSize.width), whole(contentSize.height));
    gtk_application_window_set_show_menubar(GTK_APPLICATION_WINDOW(window_.get()), TRUE);
    gtk_container_add(GTK_CONTAINER(window_.get()), box_.get());
    gtk_widget_show(box_.get());
    GtkWidget* widget = GTK_WIDGET(window_.get());
    connections_.push_back(glib::connectSignal(widget, "key-press-event", keyPress, this));
    connections_.push_back(glib::connectSignal(widget, "delete-event", deleteEvent, this));
    connections_.push_back(
        glib::connectSignal(widget, "window-state-event", windowStateEvent, this));
    connections_.push_back(glib::connectSignal(widget, "configure-event", configureEvent, this));
    connections_.push_back(glib::connectSignal(widget, "hide", hidden, this));
    connections_.push_back(glib::connectSignal(widget, "show", shown, this));
    connections_.push_back(glib::connectSignal(widget, "map-event", mapped, this));
}

LinuxWindow::~LinuxWindow() {
    if (saveTimer_) saveFrame();
    saveTimer_.reset();
    releaseTimer_.reset();
    trimTimer_.reset();
    connections_.clear();
    findBar_.reset();
    zoom_.reset();
    gtk_widget_destroy(GTK_WIDGET(window_.get()));
}

void LinuxWindow::setTitle(const std::string& title) {
    // The window manager and the task bar get a bounded title, whatever the page calls itself.
    gtk_window_set_title(window_.get(), text::bounded(title, 1024).c_str());
}

void LinuxWindow::setMinSize(Size size) {
    minSize_ = size;
    GdkGeometry geometry{};
    geometry.min_width = whole(size.width);
    geometry.min_height = whole(size.height);
    gtk_window_set_geometry_hints(window_.get(), nullptr, &geometry, GDK_HINT_MIN_SIZE);
}

// The colour is the page area's, shown until the page has painted. The window itself (menu
// bar, find bar) keeps the theme's colours, so that a dark theme stays readable.
void LinuxWindow::setBackgroundColor(Color color) {
    background_ = color;
    if (content_) content_->setBackgroundColor(color);
}

void LinuxWindow::showBar(const std::string& text, std::vector<WindowBarAction> actions) {
    if (bar_) gtk_widget_destroy(bar_);
    barActions_ = std::move(actions);
    bar_ = gtk_info_bar_new();
    gtk_info_bar_set_message_type(GTK_INFO_BAR(bar_), GTK_MESSAGE_WARNING);
    barLabel_ = gtk_label_new(text.c_str());
    gtk_label_set_line_wrap(GTK_LABEL(barLabel_), TRUE);
    gtk_label_set_xalign(GTK_LABEL(barLabel_), 0);
    gtk_container_add(GTK_CONTAINER(gtk_info_bar_get_content_area(GTK_INFO_BAR(bar_))), barLabel_);
    for (std::size_t i = 0; i < barActions_.size(); ++i) {
        gtk_info_bar_add_button(GTK_INFO_BAR(bar_), barActions_[i].title.c_str(),
                                static_cast<gint>(i));
    }
    g_signal_connect(bar_, "response", G_CALLBACK(barResponse), this);
    // Above the find bar and the page.
    gtk_box_pack_start(GTK_BOX(box_.get()), bar_, FALSE, FALSE, 0);
    gtk_box_reorder_child(GTK_BOX(box_.get()), bar_, 0);
    gtk_widget_show_all(bar_);
}

void LinuxWindow::hideBar() {
    if (!bar_) return;
    gtk_widget_destroy(bar_);
    bar_ = nullptr;
    barLabel_ = nullptr;
    barActions_.clear();
}

void LinuxWindow::barResponse(GtkInfoBar*, gint response, gpointer data) {
    auto* self = static_cast<LinuxWindow*>(data);
    if (response < 0 || static_cast<std::size_t>(response) >= self->barActions_.size()) return;
    // The action may replace the bar and with it this list.
    auto action = self->barActions_[static_cast<std::size_t>(response)].action;
    glib::guarded([&] {
        if (action) action();
    });
}

void LinuxWindow::setContentView(WebView& view) {
    auto* web = dynamic_cast<LinuxWebView*>(&view);
    if (!web) return;
    if (content_) {
        if (findBar_) gtk_container_remove(GTK_CONTAINER(box_.get()), findBar_->widget());
        gtk_container_remove(GTK_CONTAINER(box_.get()), content_->widget());
    }
    content_ = web;
    findBar_.reset();
    zoom_ = std::make_unique<ui::PageZoom>(web->webView(), defaults_);
    gtk_box_pack_start(GTK_BOX(box_.get()), web->widget(), TRUE, TRUE, 0);
    gtk_widget_show(web->widget());
    // Typing goes to the page from the start.
    gtk_widget_grab_focus(web->widget());
    g_object_set_data_full(G_OBJECT(window_.get()), LinuxApplication::kWebViewKey,
                           g_object_ref(web->webView()), g_object_unref);
    if (background_) web->setBackgroundColor(*background_);
}

// Made at the first search: most sessions never search, and the bar's widgets, icons and
// the entry's machinery would be kept all day for nothing.
ui::FindBar* LinuxWindow::ensureFindBar() {
    if (!content_) return nullptr;
    if (!findBar_) {
        findBar_ = std::make_unique<ui::FindBar>(content_->webView());
        // Right above the page, below the problem bar if one is shown.
        gtk_box_pack_start(GTK_BOX(box_.get()), findBar_->widget(), FALSE, FALSE, 0);
        gtk_box_reorder_child(GTK_BOX(box_.get()), findBar_->widget(), bar_ ? 1 : 0);
    }
    return findBar_.get();
}

std::optional<Size> LinuxWindow::storedSize(const nlohmann::json& value) {
    if (!value.is_object()) return std::nullopt;
    auto width = value.find("width");
    auto height = value.find("height");
    if (width == value.end() || height == value.end()) return std::nullopt;
    if (!width->is_number_integer() || !height->is_number_integer()) return std::nullopt;
    auto w = width->get<std::int64_t>();
    auto h = height->get<std::int64_t>();
    if (w <= 0 || h <= 0 || w > kLargestSide || h > kLargestSide) return std::nullopt;
    return Size{static_cast<double>(w), static_cast<double>(h)};
}

std::optional<std::pair<int, int>> LinuxWindow::storedPosition(const nlohmann::json& value) {
    if (!value.is_object()) return std::nullopt;
    std::optional<int> x = wholeWithin(value, "x", kLargestSide);
    std::optional<int> y = wholeWithin(value, "y", kLargestSide);
    if (!x || !y) return std::nullopt;
    return std::pair{*x, *y};
}

// Only an X11 server lets a program place its window; elsewhere the compositor does.
bool LinuxWindow::canPlace() const {
#ifdef GDK_WINDOWING_X11
    return GDK_IS_X11_DISPLAY(gtk_widget_get_display(GTK_WIDGET(window_.get())));
#else
    return false;
#endif
}

LinuxWindow::Frame LinuxWindow::fitted(Size size, std::optional<std::pair<int, int>> position,
                                       const std::vector<Area>& workAreas, Size minimum) {
    Frame frame{whole(size.width), whole(size.height), std::nullopt};
    if (workAreas.empty()) {
        frame.position = position;
        return frame;
    }
    const Area* area = &workAreas.front();
    if (position) {
        // A position from another screen layout counts only if enough of the title bar to take
        // hold of would be on one of today's monitors.
        const int grip = 48;
        const Area* holding = nullptr;
        for (const Area& candidate : workAreas) {
            if (position->first + grip > candidate.x &&
                position->first < candidate.x + candidate.width - grip &&
                position->second >= candidate.y &&
                position->second < candidate.y + candidate.height - grip) {
                holding = &candidate;
                break;
            }
        }
        if (holding) area = holding;
        if (!holding) position.reset();
    }
    const int roomWidth = std::max(area->width, 1);
    const int roomHeight = std::max(area->height - kTitleBarRoom, 1);
    frame.width =
        std::max(std::min(frame.width, roomWidth), std::min(whole(minimum.width), roomWidth));
    frame.height =
        std::max(std::min(frame.height, roomHeight), std::min(whole(minimum.height), roomHeight));
    if (position) {
        const int x = std::clamp(position->first, area->x, area->x + area->width - frame.width);
        const int y = std::clamp(position->second, area->y,
                                 area->y + area->height - kTitleBarRoom - frame.height);
        frame.position = std::pair{x, y};
    }
    return frame;
}

// The primary monitor first: a window with no position of its own opens there.
std::vector<LinuxWindow::Area> LinuxWindow::workAreas() const {
    std::vector<Area> areas;
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window_.get()));
    GdkMonitor* primary = gdk_display_get_primary_monitor(display);
    auto add = [&](GdkMonitor* monitor) {
        GdkRectangle rectangle;
        gdk_monitor_get_workarea(monitor, &rectangle);
        if (rectangle.width > 0 && rectangle.height > 0) {
            areas.push_back(Area{rectangle.x, rectangle.y, rectangle.width, rectangle.height});
        }
    };
    if (primary) add(primary);
    for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
        GdkMonitor* monitor = gdk_display_get_monitor(display, i);
        if (monitor != primary) add(monitor);
    }
    return areas;
}

// The size (and on X11 the position) as fitted into today's monitors, whatever was saved or
// asked for and at whatever scale; a screen smaller than the minimum lowers the minimum.
void LinuxWindow::applyFrame(Size size, std::optional<std::pair<int, int>> position) {
    if (!canPlace()) position.reset();
    const std::vector<Area> areas = workAreas();
    const Frame frame = fitted(size, position, areas, minSize_);
    if (frame.width < whole(minSize_.width) || frame.height < whole(minSize_.height)) {
        GdkGeometry geometry{};
        geometry.min_width = std::min(frame.width, whole(minSize_.width));
        geometry.min_height = std::min(frame.height, whole(minSize_.height));
        gtk_window_set_geometry_hints(window_.get(), nullptr, &geometry, GDK_HINT_MIN_SIZE);
    }
    if (frame.position) {
        savedPosition_ = position;
        positionRestored_ = true;
        gtk_window_move(window_.get(), frame.position->first, frame.position->second);
    }
    if (gtk_widget_get_realized(GTK_WIDGET(window_.get()))) {
        gtk_window_resize(window_.get(), frame.width, frame.height);
    } else {
        gtk_window_set_default_size(window_.get(), frame.width, frame.height);
    }
}

void LinuxWindow::setFrameAutosaveName(const std::string& name) {
    autosaveName_ = name;
    std::optional<nlohmann::json> stored =
        name.empty() ? std::nullopt : defaults_.objectForKey(name);
    std::optional<Size> size = stored ? storedSize(*stored) : std::nullopt;
    if (!size) {
        // The first size too must fit a small or highly scaled screen.
        int width = 0;
        int height = 0;
        gtk_window_get_default_size(window_.get(), &width, &height);
        if (width > 0 && height > 0) {
            applyFrame(Size{static_cast<double>(width), static_cast<double>(height)}, std::nullopt);
        }
        return;
    }
    // What was saved is kept as saved: the fitted frame is for today's screens only.
    savedSize_ = size;
    // Never below the minimum, whatever was written.
    size->width = std::max(size->width, minSize_.width);
    size->height = std::max(size->height, minSize_.height);
    applyFrame(*size, storedPosition(*stored));
}

// A window put back where the user left it stays there; centring is for a first start.
void LinuxWindow::center() {
    if (positionRestored_) return;
    gtk_window_set_position(window_.get(), GTK_WIN_POS_CENTER);
    if (!gtk_widget_get_visible(GTK_WIDGET(window_.get()))) return;
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window_.get()));
    GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window_.get()));
    GdkMonitor* monitor = surface ? gdk_display_get_monitor_at_window(display, surface) : nullptr;
    if (!monitor) return;
    GdkRectangle area;
    gdk_monitor_get_workarea(monitor, &area);
    int width = 0;
    int height = 0;
    gtk_window_get_size(window_.get(), &width, &height);
    gtk_window_move(window_.get(), area.x + (area.width - width) / 2,
                    area.y + (area.height - height) / 2);
}

void LinuxWindow::orderOut() {
    gtk_widget_hide(GTK_WIDGET(window_.get()));
}

void LinuxWindow::deminiaturize() {
    gtk_window_deiconify(window_.get());
}

void LinuxWindow::makeKeyAndOrderFront() {
    if (swallowShow_) {
        swallowShow_ = false;
        return;
    }
#ifdef GDK_WINDOWING_X11
    // Asked for from the status menu there is no input event to take a time from, and window
    // managers refuse focus to a request without one; the server's time is a fair stand-in.
    GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window_.get()));
    if (surface && GDK_IS_X11_WINDOW(surface)) {
        // Without a window manager the server refuses focus to a window not yet mapped.
        focusOnMap_ = !gtk_widget_get_mapped(GTK_WIDGET(window_.get()));
        gtk_window_present_with_time(window_.get(), gdk_x11_get_server_time(surface));
        return;
    }
#endif
    gtk_window_present(window_.get());
}

bool LinuxWindow::isVisible() const {
    return gtk_widget_get_visible(GTK_WIDGET(window_.get()));
}

gboolean LinuxWindow::deleteEvent(GtkWidget*, GdkEvent*, gpointer self) {
    auto* me = static_cast<LinuxWindow*>(self);
    if (me->delegate_) glib::guarded([&] { me->delegate_->windowShouldClose(); });
    // The window object always stays; the delegate hides it or ends the application.
    return TRUE;
}

gboolean LinuxWindow::keyPress(GtkWidget*, GdkEventKey* event, gpointer self) {
    auto* me = static_cast<LinuxWindow*>(self);
    bool handled = false;
    glib::guarded([&] { handled = me->handleKey(*event); });
    return handled;
}

// Seen before the page and the menu accelerators, so the page cannot take these keys away.
bool LinuxWindow::handleKey(const GdkEventKey& event) {
    const guint modifiers = event.state & gtk_accelerator_get_default_mod_mask();
    const guint key = latinKey(event);
    if (key == GDK_KEY_F3 && (modifiers & ~GDK_SHIFT_MASK) == 0 && content_) {
        ui::FindBar* find = ensureFindBar();
        if (modifiers & GDK_SHIFT_MASK) {
            find->previous();
        } else {
            find->next();
        }
        return true;
    }
    // The page's menu has no reload; the keys browsers use for it do.
    if (key == GDK_KEY_F5 && modifiers == 0 && content_) {
        webkit_web_view_reload(content_->webView());
        return true;
    }
    if (key == GDK_KEY_Escape && modifiers == 0 && findBar_ && findBar_->isOpen()) {
        findBar_->close();
        return true;
    }
    if ((modifiers & GDK_CONTROL_MASK) == 0 || (modifiers & ~(GDK_CONTROL_MASK | GDK_SHIFT_MASK))) {
        return false;
    }
    const bool shift = (modifiers & GDK_SHIFT_MASK) != 0;
    // In a text field (the find field) the editing keys are the field's: the Edit menu's
    // accelerators would act on the page.
    GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(window_.get()));
    if (focus && GTK_IS_EDITABLE(focus) && !shift) {
        const char* command = nullptr;
        switch (key) {
            case GDK_KEY_a:
                command = WEBKIT_EDITING_COMMAND_SELECT_ALL;
                break;
            case GDK_KEY_c:
                command = WEBKIT_EDITING_COMMAND_COPY;
                break;
            case GDK_KEY_x:
                command = WEBKIT_EDITING_COMMAND_CUT;
                break;
            case GDK_KEY_v:
                command = WEBKIT_EDITING_COMMAND_PASTE;
                break;
            case GDK_KEY_z:
                command = WEBKIT_EDITING_COMMAND_UNDO;
                break;
            default:
                break;
        }
        if (command) return ui::editField(focus, command);
    }
    switch (key) {
        case GDK_KEY_equal:
        case GDK_KEY_plus:
        case GDK_KEY_KP_Add:
            if (zoom_) zoom_->zoomIn();
            return zoom_ != nullptr;
        case GDK_KEY_minus:
        case GDK_KEY_underscore:
        case GDK_KEY_KP_Subtract:
            if (zoom_) zoom_->zoomOut();
            return zoom_ != nullptr;
        case GDK_KEY_0:
        case GDK_KEY_KP_0:
        case GDK_KEY_KP_Insert:
            if (shift || !zoom_) return false;
            zoom_->reset();
            return true;
        case GDK_KEY_f:
            if (shift || !content_) return false;
            ensureFindBar()->open();
            return true;
        case GDK_KEY_r:
            if (shift || !content_) return false;
            webkit_web_view_reload(content_->webView());
            return true;
        case GDK_KEY_w:
            if (shift) return false;
            // The same way as the title bar's close button.
            if (delegate_) delegate_->windowShouldClose();
            return true;
        default:
            return false;
    }
}

gboolean LinuxWindow::windowStateEvent(GtkWidget*, GdkEventWindowState* event, gpointer self) {
    auto* me = static_cast<LinuxWindow*>(self);
    me->iconified_ = (event->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
    me->maximizedOrFullscreen_ =
        (event->new_window_state &
         (GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN | GDK_WINDOW_STATE_TILED)) != 0;
    return FALSE;
}

gboolean LinuxWindow::configureEvent(GtkWidget*, GdkEventConfigure*, gpointer self) {
    static_cast<LinuxWindow*>(self)->scheduleFrameSave();
    return FALSE;
}

void LinuxWindow::hidden(GtkWidget*, gpointer self) {
    auto* me = static_cast<LinuxWindow*>(self);
    me->iconified_ = false;
    me->trimTimer_.reset();
    if (me->saveTimer_) glib::guarded([&] { me->saveFrame(); });
    me->releaseTimer_ = glib::SourceId(g_timeout_add_seconds(
        kDrawingMemoryDelaySeconds,
        [](gpointer self) -> gboolean {
            auto* me = static_cast<LinuxWindow*>(self);
            me->releaseTimer_.forget();
            glib::guarded([&] { me->releaseDrawingMemory(); });
            return G_SOURCE_REMOVE;
        },
        me));
}

gboolean LinuxWindow::mapped(GtkWidget* widget, GdkEvent*, gpointer self) {
    auto* me = static_cast<LinuxWindow*>(self);
    me->trimTimer_ = glib::SourceId(g_timeout_add_seconds_full(
        G_PRIORITY_LOW, kSettledTrimDelaySeconds,
        [](gpointer self) -> gboolean {
            static_cast<LinuxWindow*>(self)->trimTimer_.forget();
            malloc_trim(0);
            return G_SOURCE_REMOVE;
        },
        me, nullptr));
#ifdef GDK_WINDOWING_X11
    GdkWindow* surface = gtk_widget_get_window(widget);
    if (std::exchange(me->focusOnMap_, false) && surface && GDK_IS_X11_WINDOW(surface)) {
        gdk_window_focus(surface, gdk_x11_get_server_time(surface));
    }
#else
    (void)widget;
    me->focusOnMap_ = false;
#endif
    return FALSE;
}

void LinuxWindow::shown(GtkWidget*, gpointer self) {
    static_cast<LinuxWindow*>(self)->releaseTimer_.reset();
}

// On X11 the window is drawn through shared-memory images that cairo takes from a pool of its
// own (a 32 MB segment for a window of this size, 7 MB of it touched), kept while the window is
// hidden. cairo gives back a pool with no image left in it whenever it lets an image go; a small
// image made and let go, once the X server is done with the last frames, is such a moment. The
// next show makes a new pool: about 5 ms more before its first frame.
void LinuxWindow::releaseDrawingMemory() {
#ifdef GDK_WINDOWING_X11
    if (gtk_widget_get_visible(GTK_WIDGET(window_.get()))) return;
    GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window_.get()));
    if (!surface || !GDK_IS_X11_WINDOW(surface)) return;
    gdk_display_sync(gdk_window_get_display(surface));
    std::unique_ptr<cairo_surface_t, CairoSurfaceFree> image(
        gdk_window_create_similar_image_surface(surface, CAIRO_FORMAT_ARGB32, 64, 64, 1));
#endif
}

void LinuxWindow::scheduleFrameSave() {
    if (autosaveName_.empty() || saveTimer_) return;
    saveTimer_ = glib::SourceId(g_timeout_add(
        kFrameSaveDelayMs,
        [](gpointer self) -> gboolean {
            auto* me = static_cast<LinuxWindow*>(self);
            me->saveTimer_.forget();
            glib::guarded([&] { me->saveFrame(); });
            return G_SOURCE_REMOVE;
        },
        this));
}

// A maximised or tiled size is the screen's, not the user's: it is not kept. The position is
// kept where the display server tells it (X11).
void LinuxWindow::saveFrame() {
    saveTimer_.reset();
    if (autosaveName_.empty() || maximizedOrFullscreen_) return;
    if (!gtk_widget_get_realized(GTK_WIDGET(window_.get()))) return;
    int width = 0;
    int height = 0;
    gtk_window_get_size(window_.get(), &width, &height);
    if (width <= 0 || height <= 0) return;
    Size size{static_cast<double>(width), static_cast<double>(height)};
    nlohmann::json frame{{"width", width}, {"height", height}};
    std::optional<std::pair<int, int>> position;
    if (canPlace()) {
        int x = 0;
        int y = 0;
        gtk_window_get_position(window_.get(), &x, &y);
        position = std::pair{x, y};
        frame["x"] = x;
        frame["y"] = y;
    }
    bool sameSize =
        savedSize_ && savedSize_->width == size.width && savedSize_->height == size.height;
    if (sameSize && (!position || position == savedPosition_)) return;
    savedSize_ = size;
    if (position) savedPosition_ = position;
    defaults_.setObject(frame, autosaveName_);
}

}  // namespace mev
