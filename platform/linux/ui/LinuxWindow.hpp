#pragma once

#include <gtk/gtk.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/Defaults.hpp"
#include "platform/Window.hpp"
#include "platform/linux/ui/GLibPtr.hpp"

namespace mev {

class LinuxApplication;
class LinuxWebView;

// The main window: a GtkApplicationWindow, so that it carries the application's menu bar.
class LinuxWindow final : public Window {
public:
    LinuxWindow(LinuxApplication& application, Defaults& defaults, Size contentSize);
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

    // A stored frame, if it is one a window can take: a JSON object with whole, positive
    // "width" and "height" no larger than kLargestSide.
    static std::optional<Size> storedSize(const nlohmann::json& value);
    static constexpr int kLargestSide = 16384;

private:
    static gboolean deleteEvent(GtkWidget*, GdkEvent*, gpointer self);
    static gboolean windowStateEvent(GtkWidget*, GdkEventWindowState* event, gpointer self);
    static gboolean configureEvent(GtkWidget*, GdkEventConfigure*, gpointer self);
    static void hidden(GtkWidget*, gpointer self);

    static void barResponse(GtkInfoBar*, gint response, gpointer self);
    GtkWidget* layout();

    void scheduleFrameSave();
    void saveFrame();

    ui::GObjectPtr<GtkWindow> window_;
    Defaults& defaults_;
    WindowDelegate* delegate_ = nullptr;
    LinuxWebView* content_ = nullptr;
    // The bars above the content, then the content; owned by the window.
    GtkWidget* layout_ = nullptr;
    GtkWidget* bar_ = nullptr;
    GtkWidget* barLabel_ = nullptr;
    std::vector<WindowBarAction> barActions_;
    std::optional<Color> background_;
    ui::GObjectPtr<GtkCssProvider> css_;
    Size minSize_{};

    bool iconified_ = false;
    bool maximizedOrFullscreen_ = false;
    std::string autosaveName_;
    std::optional<Size> savedSize_;
    ui::SourceId saveTimer_;
    std::vector<ui::SignalConnection> connections_;
};

}  // namespace mev
