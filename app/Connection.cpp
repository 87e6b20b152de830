#include <string>

#include "app/AppDelegate.hpp"
#include "link/ConnectionPage.hpp"
#include "link/NavigationPolicy.hpp"

namespace mev {
namespace {

constexpr double kClientLoadTimeoutSeconds = 60;

}  // namespace

void AppDelegate::startTunnel() {
    if (shuttingDown_) return;
    tunnel_.start();
}

void AppDelegate::endTunnel() {
    tunnel_.end();
}

// The one place that says what leaving the web client clears: the page is no longer ready,
// and the next healthy probe loads the client again.
void AppDelegate::showConnectionPage() {
    health_.lost();
    page_.documentLeft();
    web_->loadHTMLString(std::string(kConnectionPage));
}

void AppDelegate::checkServer() {
    // One probe at a time; a tick that finds one in flight leaves even the tunnel alone.
    if (health_.checking()) return;
    if (shuttingDown_) return;
    if (!tunnel_.running()) startTunnel();
    health_.send(network_, [weak = weakSelf()](bool healthy) {
        if (auto self = weak.lock()) self->probeFinished(healthy);
    });
}

void AppDelegate::probeFinished(bool healthy) {
    health_.probeEnded();
    if (shuttingDown_) return;
    // An answer that came through a client which has since exited says nothing about the
    // forward now.
    if (!tunnel_.running()) return;
    if (!healthy) return;
    if (!health_.takeLoad()) return;

    UrlRequest request;
    request.url = network_.base();
    request.cachePolicy = CachePolicy::ProtocolDefault;
    request.timeoutSeconds = kClientLoadTimeoutSeconds;
    web_->load(request);
}

void AppDelegate::webViewDecidePolicyFor(const NavigationAction& action,
                                         std::function<void(NavigationPolicy)> decisionHandler) {
    decisionHandler(decideNavigation(action, platform_.workspace()));
}

void AppDelegate::webViewDidFinish() {
    if (!isWebClientDocument(web_->url())) return;
    page_.documentFinished();
    refreshPermission(true);
    page_.openPendingSettings();
    flushPendingRoom();
}

void AppDelegate::webViewDidFailProvisionalNavigation(const NavigationError& error) {
    recoverNavigation(error);
}

void AppDelegate::webViewDidFail(const NavigationError& error) {
    recoverNavigation(error);
}

void AppDelegate::webViewWebContentProcessDidTerminate() {
    showConnectionPage();
    checkServer();
}

void AppDelegate::recoverNavigation(const NavigationError& error) {
    // One navigation replacing another is not a failure.
    if (error.code == kNavigationCancelledCode) return;
    showConnectionPage();
}

}  // namespace mev
