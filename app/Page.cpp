// SPDX-License-Identifier: GPL-3.0-or-later
#include <utility>

#include "app/AppDelegate.hpp"
#include "bridge/Protocol.hpp"
#include "bridge/ScriptMessages.hpp"

namespace mev {
namespace {

constexpr const char* kSettingsNotSavedTitle = "Не удалось сохранить настройки";
constexpr const char* kSettingsNotSavedSuffix = ". Действуют прежние настройки.";

}  // namespace

void AppDelegate::userContentControllerDidReceive(const ScriptMessage& message) {
    const auto url = web_ ? web_->url() : std::nullopt;
    const bool connectionPageShown =
        !connection_.loaded() && url && !url->scheme.empty() && url->scheme == "about";
    auto command = readScriptMessage(message, connectionPageShown);
    if (!command) return;
    // A page served while another program held the port has the client's origin but is not
    // the client: only a retry is taken from it.
    if (command->kind != PageCommand::Kind::Retry && !connection_.pageBelieved()) return;
    runCommand(*command);
}

void AppDelegate::runCommand(const PageCommand& command) {
    using Kind = PageCommand::Kind;
    switch (command.kind) {
        case Kind::Retry:
            retryConnection();
            return;
        case Kind::SignIn:
            setSession(command.token, command.userID);
            return;
        case Kind::SignOut:
            setSession(std::nullopt, std::nullopt);
            return;
        case Kind::GetSettings:
            refreshPermission(/*reply=*/true);
            return;
        case Kind::SetSettings:
            changeSettings(command.value ? &*command.value : nullptr);
            return;
        case Kind::PreviewSound:
            playSound(command.sound, command.volume, /*preview=*/true);
            return;
        case Kind::RequestNotifications:
            requestNotifications();
            return;
        case Kind::TestNotification:
            testNotification();
            return;
        case Kind::EventSound:
            playEventSound(command.sound);
            return;
        case Kind::Download:
            if (command.value) download(*command.value);
            return;
    }
}

// The one place that says what a change of session resets.
void AppDelegate::setSession(std::optional<std::string> token, std::optional<std::string> userID) {
    if (session_.holds(token, userID)) {
        // The page repeats its hand-over on every load; only a room waiting for it is due.
        flushPendingRoom();
        return;
    }

    session_.replace(std::move(token), std::move(userID));
    feed_.restart();
    status_.resetUnread();

    // Notifications of the previous session must not be clicked into the new one.
    notifications_.removeAllDeliveredNotifications();
    notifications_.removeAllPendingNotificationRequests();

    updateActivityAssertion();
    updateStatus();
    flushPendingRoom();
    pollActivity();
}

void AppDelegate::dispatchEvent(const std::string& name, const nlohmann::json& detail) {
    page_.dispatch(name, detail);
}

void AppDelegate::sendSettings() {
    nlohmann::json detail = settings_.dictionary();
    detail["notificationPermission"] = permission_.value();
    dispatchEvent(protocol::kSettingsEvent, detail);
}

void AppDelegate::changeSettings(const nlohmann::json* settingsValue) {
    if (settingsValue && settingsValue->is_object()) {
        if (auto accepted = MevSettings::validated(*settingsValue)) {
            std::string failure;
            if (accepted->save(platform_.defaults(), &failure)) {
                settings_ = std::move(*accepted);
                updateActivityAssertion();
                updateStatus();
            } else {
                // A change that is not on disk would be gone at the next start: the settings
                // stored stay in force, and the user learns why the change did not take.
                sendSettings();
                alert(kSettingsNotSavedTitle, failure + kSettingsNotSavedSuffix);
                return;
            }
        }
    }
    // The page always learns the settings in force, so a refused change shows the old values.
    sendSettings();
}

void AppDelegate::download(const nlohmann::json& body) {
    const auto request = DownloadRequest::read(body);
    if (!request) return;
    platform_.panels().runSavePanel(
        *window_, request->savePanelOptions(),
        [weak = weakSelf(), request = *request](bool confirmed, std::optional<std::string> path) {
            auto self = weak.lock();
            if (!self || !confirmed || !path) return;
            self->downloads_.fetch(
                self->network_, request, *path,
                [weak] {
                    auto app = weak.lock();
                    return !app || app->shuttingDown_;
                },
                [weak, path = *path](std::optional<DownloadFailure> failure) {
                    auto app = weak.lock();
                    if (!app) return;
                    if (failure) {
                        app->playEventSound("error");
                        app->alert(failure->title, failure->text);
                    } else {
                        app->dispatchEvent(protocol::kDownloadResultEvent,
                                           nlohmann::json::object());
                        app->notifySavedFile(path);
                    }
                });
        });
}

void AppDelegate::alert(const std::string& title, const std::string& text) {
    showMainWindow();
    platform_.panels().showAlert(*window_, title, text);
}

void AppDelegate::webViewRunOpenPanel(
    const OpenPanelParameters& parameters,
    std::function<void(std::optional<std::vector<std::string>>)> completion) {
    OpenPanelOptions options;
    options.allowsMultipleSelection = parameters.allowsMultipleSelection;
    // Uploads take files only, even when the page's input asks for folders.
    options.canChooseDirectories = false;
    options.canChooseFiles = true;
    platform_.panels().runOpenPanel(
        *window_, options,
        [completion = std::move(completion)](bool confirmed, std::vector<std::string> paths) {
            if (confirmed) {
                completion(std::move(paths));
            } else {
                completion(std::nullopt);
            }
        });
}

}  // namespace mev
