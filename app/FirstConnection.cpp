// SPDX-License-Identifier: GPL-3.0-or-later
#include <string>

#include "app/AppDelegate.hpp"

namespace mev {
namespace {

// Guides the user through a first connection: the server's host key, their own SSH key and the
// log. Each key path inspects in the background, then shows a dialog whose answer may change
// something and retry the connection. explaining_ is shared by both paths to keep one dialog at a
// time, so every way out of a dialog has to clear it. State is checked again after each wait,
// since the server, window or shutdown may have changed meanwhile.
constexpr const char* kNoLogTitle = "Журнала пока нет";
constexpr const char* kNoLogText =
    "Журнал появится после первой попытки подключения: в него пишет клиент SSH.";
constexpr const char* kTrustFailedTitle = "Не удалось записать ключ сервера";

}  // namespace

void AppDelegate::explainHostKey() {
    // explaining_ is not yet set while the host key is being checked, so checking() is what stops
    // a second request during that time.
    if (!window_ || shuttingDown_ || explaining_ || hostKeys_.checking()) return;
    const std::string destination = connection_.destination();
    if (destination.empty()) return;
    hostKeys_.check(destination, [weak = weakSelf()](HostKeyReport report) {
        auto self = weak.lock();
        // A key dialog may have opened during the check; this report then gives way to it.
        if (!self || self->shuttingDown_ || !self->window_ || self->explaining_) return;
        // The server was changed meanwhile: this report is of the old one.
        if (report.destination != self->connection_.destination()) return;
        auto shown = hostKeyDialog(report);
        self->explaining_ = true;
        self->showMainWindow();
        self->platform_.panels().showExplanation(
            *self->window_, shown.dialog,
            [weak, report = std::move(report),
             trust = shown.trustButton](std::optional<std::size_t> button) {
                auto self = weak.lock();
                if (!self) return;
                self->explaining_ = false;
                // Testing trust first matters: with no trust button and a dialog closed without a
                // choice, both values are empty and would compare equal.
                if (!trust || button != trust || self->shuttingDown_) return;
                // The server may also have changed while the dialog was open, and a key approved
                // for one must not lead to a retry against another.
                if (report.destination != self->connection_.destination()) return;
                PlatformError error;
                if (!self->hostKeys_.trust(report, error)) {
                    self->platform_.panels().showAlert(*self->window_, kTrustFailedTitle,
                                                       error.description);
                    return;
                }
                self->retryConnection();
            });
    });
}

void AppDelegate::openKeySetup() {
    if (!window_ || shuttingDown_ || explaining_) return;
    const std::string destination = connection_.destination();
    if (destination.empty()) {
        askForDestination();
        return;
    }
    // Set before the inspection starts, so neither dialog can begin while it runs.
    explaining_ = true;
    keySetup_.inspect(destination, [weak = weakSelf()](KeyReport report) {
        if (auto self = weak.lock()) self->showKeyDialog(report);
    });
}

// Entered with explaining_ already true, both from openKeySetup() and again after a key is
// created.
void AppDelegate::showKeyDialog(const KeyReport& report) {
    if (!window_ || shuttingDown_) {
        explaining_ = false;
        return;
    }
    auto shown = keyDialog(report);
    showMainWindow();
    platform_.panels().showExplanation(
        *window_, shown.dialog,
        [weak = weakSelf(), report,
         create = shown.createButton](std::optional<std::size_t> button) {
            auto self = weak.lock();
            if (!self) return;
            if (self->shuttingDown_) {
                self->explaining_ = false;
                return;
            }
            // Creating a key leaves explaining_ set, because the same dialog returns with the new
            // report.
            if (create && button == create) {
                self->keySetup_.create(report, [weak](bool, KeyReport now) {
                    if (auto self = weak.lock()) self->showKeyDialog(now);
                });
                return;
            }
            self->explaining_ = false;
            // The key may be on the server by now: try it at once rather than after the wait.
            if (!report.keys.empty()) self->retryConnection();
        });
}

void AppDelegate::openLog() {
    if (!window_) return;
    const std::string path = connection_.logPath();
    // The path alone does not mean a file exists, so a missing log gets an explanation instead of
    // a failed open.
    if (!platform_.files().fileExists(path)) {
        showMainWindow();
        platform_.panels().showAlert(*window_, kNoLogTitle, kNoLogText);
        return;
    }
    platform_.workspace().openFile(path);
}

}  // namespace mev
