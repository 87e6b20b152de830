// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <gtk/gtk.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/Defaults.hpp"
#include "platform/Window.hpp"
#include "platform/linux/system/GLibKit.hpp"

namespace mev {

class LinuxApplication;
class LinuxWebView;

namespace ui {
class FindBar;
class PageZoom;
}  // namespace ui

// The main window: a GtkApplicationWindow, so that it carries the application's menu bar. Above
// the page it has a find bar; the page can be zoomed; its keys are the ones every desktop
// program has (Ctrl+W closes, Ctrl+F finds, Ctrl+=/-/0 zoom, F5 and Ctrl+R reload).
class LinuxWindow final : public Window {
public:
    // `startHidden`: the first request to show the window is not carried out (mev started at
    // login); the next one is.
    LinuxWindow(LinuxApplication& application, Defaults& defaults, Size contentSize,
                bool startHidden = false);
    ~LinuxWindow() override;
    LinuxWindow(const LinuxWindow&) = delete;
    LinuxWindow& operator=(const LinuxWindow&) = delete;

    void setTitle(const std::string& title) override;
    void setDelegate(WindowDelegate* delegate) override { delegate_ = delegate; }
    void setMinSize(Size size) override;
    void setBackgroundColor(Color color) override;
    void setContentView(WebView& view) override;
    void setFrameAutosaveName(const std::string& name) override;
    void center() override;

    void orderOut() override;
    void deminiaturize() override;
    void makeKeyAndOrderFront() override;
    bool isVisible() const override;
    bool isMiniaturized() const override { return iconified_; }
    void showBar(const std::string& text, std::vector<WindowBarAction> actions) override;
    void hideBar() override;

    GtkWindow* gtkWindow() const { return window_.get(); }
    // The find bar, once a search has made it; ensureFindBar makes it (none without a page).
    ui::FindBar* findBar() const { return findBar_.get(); }
    ui::FindBar* ensureFindBar();
    ui::PageZoom* zoom() const { return zoom_.get(); }

    // A stored frame, if it is one a window can take: a JSON object with whole, positive
    // "width" and "height" no larger than kLargestSide.
    static std::optional<Size> storedSize(const nlohmann::json& value);
    static constexpr int kLargestSide = 16384;
    // A stored position: whole "x" and "y" within kLargestSide of the origin.
    static std::optional<std::pair<int, int>> storedPosition(const nlohmann::json& value);

    // A monitor's work area, in the toolkit's logical pixels (the same at every scale).
    struct Area {
        int x = 0;
        int y = 0;
        int width = 0;
        int height = 0;
    };
    struct Frame {
        int width = 0;
        int height = 0;
        std::optional<std::pair<int, int>> position;  // of the frame's top-left corner
    };
    // Room kept for the title bar the window manager adds above the content.
    static constexpr int kTitleBarRoom = 48;
    // The frame fitted into a work area: the one holding `position` (which is dropped unless
    // its corner is on one), else the first. Never larger than the area less the title bar, the
    // minimum only as far as it fits, and with a position wholly inside the area.
    static Frame fitted(Size size, std::optional<std::pair<int, int>> position,
                        const std::vector<Area>& workAreas, Size minimum);

private:
    std::vector<Area> workAreas() const;
    void applyFrame(Size size, std::optional<std::pair<int, int>> position);

    static gboolean deleteEvent(GtkWidget*, GdkEvent*, gpointer self);
    static gboolean windowStateEvent(GtkWidget*, GdkEventWindowState* event, gpointer self);
    static gboolean configureEvent(GtkWidget*, GdkEventConfigure*, gpointer self);
    static void hidden(GtkWidget*, gpointer self);
    static void shown(GtkWidget*, gpointer self);
    static gboolean mapped(GtkWidget*, GdkEvent*, gpointer self);
    static gboolean keyPress(GtkWidget*, GdkEventKey* event, gpointer self);

    static void barResponse(GtkInfoBar*, gint response, gpointer self);

    bool handleKey(const GdkEventKey& event);
    bool canPlace() const;
    void scheduleFrameSave();
    void saveFrame();
    void releaseDrawingMemory();

    glib::ObjectPtr<GtkWindow> window_;
    Defaults& defaults_;
    WindowDelegate* delegate_ = nullptr;
    LinuxWebView* content_ = nullptr;
    // The problem bar above the content, owned by the box while shown.
    GtkWidget* bar_ = nullptr;
    GtkWidget* barLabel_ = nullptr;
    std::vector<WindowBarAction> barActions_;
    std::optional<Color> background_;
    Size minSize_{};
    glib::ObjectPtr<GtkWidget> box_;
    std::unique_ptr<ui::FindBar> findBar_;
    std::unique_ptr<ui::PageZoom> zoom_;
    bool swallowShow_ = false;
    // Focus asked for before the window was mapped, to be asked again once it is.
    bool focusOnMap_ = false;

    bool iconified_ = false;
    bool maximizedOrFullscreen_ = false;
    std::string autosaveName_;
    std::optional<Size> savedSize_;
    std::optional<std::pair<int, int>> savedPosition_;
    bool positionRestored_ = false;
    glib::SourceId saveTimer_;
    // A while after the window was hidden, what the toolkit keeps for drawing it is given back.
    glib::SourceId releaseTimer_;
    // A while after the window was mapped, the heap freed meanwhile is given back.
    glib::SourceId trimTimer_;
    std::vector<glib::SignalConnection> connections_;
};

}  // namespace mev
