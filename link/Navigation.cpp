#include <nlohmann/json.hpp>

#include "app/AppDelegate.hpp"

namespace mev {
namespace {

constexpr const char* kLocalScheme = "http";
constexpr const char* kLocalHost = "127.0.0.1";
constexpr int kLocalPort = 18787;

// The web client's own origin. The port must be written out: "http://127.0.0.1/" is
// another server.
bool isLocalOrigin(const Url& url) {
    return url.host && *url.host == kLocalHost && url.port && *url.port == kLocalPort &&
           url.scheme == kLocalScheme;
}

NavigationPolicy decide(const NavigationAction& action, Workspace& workspace) {
    if (!action.url) return NavigationPolicy::Cancel;
    const Url& url = *action.url;
    if (url.scheme == "about") return NavigationPolicy::Allow;
    if (isLocalOrigin(url)) return NavigationPolicy::Allow;
    // Only a click on a web link leaves for the browser; forms, reloads and script-started
    // navigations to other places are simply stopped.
    if (action.type == NavigationType::LinkActivated &&
        (url.scheme == "https" || url.scheme == "http")) {
        workspace.openURL(url.text);
    }
    return NavigationPolicy::Cancel;
}

}  // namespace

void AppDelegate::webViewDecidePolicyFor(const NavigationAction& action,
                                         std::function<void(NavigationPolicy)> decisionHandler) {
    decisionHandler(decide(action, platform_.workspace()));
}

void AppDelegate::webViewDidFinish() {
    // The connection page reports "about:blank" and has no host: it never becomes ready.
    const auto url = web->url();
    if (!url || !url->host || *url->host != kLocalHost) return;
    documentReady = true;
    refreshPermission(true);
    if (pendingSettings) {
        pendingSettings = false;
        dispatchEvent("mev-open-settings", nlohmann::json::object());
    }
    flushPendingRoom();
}

void AppDelegate::webViewDidFailProvisionalNavigation(const NavigationError& error) {
    recoverNavigation(error);
}

void AppDelegate::webViewDidFail(const NavigationError& error) {
    recoverNavigation(error);
}

void AppDelegate::webViewWebContentProcessDidTerminate() {
    loaded = false;
    showConnectionPage();
    checkServer();
}

void AppDelegate::recoverNavigation(const NavigationError& error) {
    // One navigation replacing another is not a failure.
    if (error.code == kNavigationCancelledCode) return;
    loaded = false;
    showConnectionPage();
}

}  // namespace mev
