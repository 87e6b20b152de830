#include "app/AppDelegate.hpp"

namespace mev {

bool AppDelegate::windowShouldClose() {
    if (settings_.backgroundEnabled) {
        window_->orderOut();
    } else {
        platform_.application().terminate();
    }
    // The window object is kept either way, so showMainWindow can always bring it back.
    return false;
}

bool AppDelegate::applicationShouldHandleReopen(bool /*hasVisibleWindows*/) {
    showMainWindow();
    return true;
}

void AppDelegate::applicationDidBecomeActive() {
    if (status_.built()) {
        refreshPermission(false);
        if (window_ && window_->isVisible()) {
            status_.resetUnread();
            updateStatus();
        }
    }
    pollActivity();
}

bool AppDelegate::applicationShouldTerminateAfterLastWindowClosed() {
    return false;
}

void AppDelegate::updateActivityAssertion() {
    hold_.match(session_.token() && settings_.backgroundEnabled && !shuttingDown_);
}

bool AppDelegate::isForeground() const {
    return window_ && platform_.application().isActive() && window_->isVisible() &&
           !window_->isMiniaturized();
}

}  // namespace mev
