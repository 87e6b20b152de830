// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/AppDelegate.hpp"
#include "core/DefaultsKeys.hpp"

namespace mev {
namespace {

constexpr const char* kBackgroundHintIdentifier = "mev-background-hint";

}  // namespace

bool AppDelegate::windowShouldClose() {
    if (settings_.backgroundEnabled) {
        window_->orderOut();
        hintWithoutTray();
    } else {
        platform_.application().terminate();
    }
    // The window object is kept either way, so showMainWindow can always bring it back.
    return false;
}

// Without a tray that shows the status item, a hidden window leaves no trace of mev: the first
// time, once per installation, a notification says how to get it back.
void AppDelegate::hintWithoutTray() {
    if (!status_.built() || status_.shownByHost()) return;
    Defaults& defaults = platform_.defaults();
    const auto told = defaults.objectForKey(kBackgroundHintKey);
    if (told && told->is_boolean() && told->get<bool>()) return;
    defaults.setObject(true, kBackgroundHintKey);
    postNotification(kBackgroundHintIdentifier, "mev продолжает получать сообщения",
                     platform_.wording().reopenHint, std::nullopt, false);
}

// A plain click on the status item: the window comes, or goes when it is in front.
void AppDelegate::toggleMainWindow() {
    if (window_ && isForeground()) {
        window_->orderOut();
        hintWithoutTray();
        return;
    }
    showMainWindow();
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
