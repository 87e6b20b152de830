#include "app/AppDelegate.hpp"

namespace mev {
namespace {

constexpr const char* kActivityReason = "Receive messages while mev runs in the background";

}  // namespace

bool AppDelegate::windowShouldClose() {
    if (settings.backgroundEnabled) {
        window->orderOut();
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
    if (statusItem) {
        refreshPermission(false);
        if (window && window->isVisible()) {
            unread = 0;
            updateStatus();
        }
    }
    pollActivity();
}

bool AppDelegate::applicationShouldTerminateAfterLastWindowClosed() {
    return false;
}

void AppDelegate::updateActivityAssertion() {
    const bool wanted = sessionToken && settings.backgroundEnabled && !shuttingDown;
    BackgroundActivity& activity = platform_.backgroundActivity();
    if (wanted && !processActivity) {
        processActivity =
            activity.beginActivity(kUserInitiatedAllowingIdleSystemSleep, kActivityReason);
    } else if (!wanted && processActivity) {
        activity.endActivity(processActivity);
        processActivity.reset();
    }
}

bool AppDelegate::isForeground() const {
    return window && platform_.application().isActive() && window->isVisible() &&
           !window->isMiniaturized();
}

}  // namespace mev
