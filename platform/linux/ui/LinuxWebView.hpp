// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/WebView.hpp"
#include "platform/linux/system/GLibKit.hpp"

namespace mev::ui {
class WebContext;
}

namespace mev {

// The web view on WebKitGTK. Script messages come from mev's web process extension, which
// adds the posting frame's main-frame flag and origin.
class LinuxWebView final : public WebView {
public:
    LinuxWebView(ui::WebContext& context, const WebViewConfiguration& configuration);
    ~LinuxWebView() override;
    LinuxWebView(const LinuxWebView&) = delete;
    LinuxWebView& operator=(const LinuxWebView&) = delete;

    void setUIDelegate(WebUIDelegate* delegate) override { ui_ = delegate; }
    void setNavigationDelegate(NavigationDelegate* delegate) override { navigation_ = delegate; }
    void loadHTMLString(const std::string& html) override;
    void load(const UrlRequest& request) override;
    std::optional<Url> url() const override;
    void evaluateJavaScript(const std::string& script) override;

    GtkWidget* widget() const { return GTK_WIDGET(view_.get()); }
    WebKitWebView* webView() const { return view_.get(); }
    void setBackgroundColor(const Color& color);
    // Where the context menu's "open link in the browser" sends a web address; without one
    // the menu does not offer it.
    void setLinkOpener(std::function<void(const std::string&)> opener);

    // The error a load that ran out of time reports, instead of the engine's cancellation.
    static constexpr int kTimedOutCode = -1001;
    static constexpr const char* kTimedOutDomain = "mev.navigation";

private:
    static gboolean decidePolicy(WebKitWebView*, WebKitPolicyDecision* decision,
                                 WebKitPolicyDecisionType type, gpointer self);
    static void loadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer self);
    static gboolean loadFailed(WebKitWebView*, WebKitLoadEvent event, gchar* uri, GError* error,
                               gpointer self);
    static void webProcessTerminated(WebKitWebView*, WebKitWebProcessTerminationReason,
                                     gpointer self);
    static gboolean userMessageReceived(WebKitWebView*, WebKitUserMessage* message, gpointer self);
    static gboolean runFileChooser(WebKitWebView*, WebKitFileChooserRequest* request,
                                   gpointer self);
    static gboolean contextMenu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*,
                                WebKitHitTestResult* hit, gpointer self);
    static void openLinkActivated(GSimpleAction*, GVariant* parameter, gpointer self);

    void startedLoading();
    std::optional<Url> committedDocument() const;
    bool replacedStringPage() const;
    void loadTimedOut();
    bool askedLoadDropped() const;
    static NavigationError timedOut();
    void deliver(const char* channel, const char* json, bool mainFrame, const char* origin);

    glib::ObjectPtr<WebKitUserContentManager> contentManager_;
    glib::ObjectPtr<WebKitWebView> view_;
    std::vector<std::pair<std::string, ScriptMessageHandler*>> handlers_;
    WebUIDelegate* ui_ = nullptr;
    NavigationDelegate* navigation_ = nullptr;

    std::function<void(const std::string&)> linkOpener_;
    glib::ObjectPtr<GSimpleAction> openLink_;

    glib::SourceId loadTimeout_;
    bool timedOut_ = false;
    bool failed_ = false;
    // The last load asked for is a page from a string.
    bool stringPageAsked_ = false;
    // The last load of an address asked for, while it is the last load asked for; and whether
    // it was asked for again because the engine dropped it.
    std::optional<UrlRequest> asked_;
    bool askedAgain_ = false;
    glib::SourceId askAgain_;
    // A load has committed in the current web process: there is a main frame to evaluate in.
    bool hasDocument_ = false;
    std::vector<glib::SignalConnection> connections_;
};

}  // namespace mev
