// SPDX-License-Identifier: GPL-3.0-or-later
#include <string>

#include "app/AppDelegate.hpp"
#include "link/ConnectionPage.hpp"
#include "link/Destination.hpp"
#include "link/NavigationPolicy.hpp"

namespace mev {
namespace {

// Joins the connection to the window, status menu and page. Requests from the platform or the user
// pass down to connection_, whose hooks come back to load pages, poll the feed, explain a host key
// or report a problem. A problem becomes one sentence, shown in both the status menu and the
// window's bar, with buttons that lead back to the operations here. When the web client finishes
// loading, whatever waited for its document is opened.
constexpr const char* kRetryTitle = "Повторить";
constexpr const char* kChangeServerTitle = "Изменить сервер…";
constexpr const char* kOpenLogTitle = "Открыть журнал";
constexpr const char* kUserKeyTitle = "Ключ SSH…";
constexpr const char* kHostKeyTitle = "Ключ сервера…";

// The current destination is prefilled, so a small correction needs no retyping. The acceptable
// predicate is the same one askForDestination() applies to the answer.
TextPrompt destinationPrompt(const std::string& current) {
    TextPrompt prompt;
    prompt.title = "Сервер mev";
    prompt.explanation =
        "Адрес SSH сервера мессенджера: user@host или имя Host из ~/.ssh/config. Сервер "
        "должен уже принимать ваш ключ SSH, а его ключ должен быть в known_hosts.";
    prompt.placeholder = "user@host";
    prompt.initialText = current;
    prompt.confirmTitle = "Подключиться";
    prompt.cancelTitle = "Отмена";
    prompt.acceptable = [](const std::string& text) { return acceptableSshDestination(text); };
    return prompt;
}

}  // namespace

// The connection keeps its own pace (link/Connection.hpp); these are its operations under
// their names, and what its reports mean for the rest of mev.

void AppDelegate::startTunnel() {
    connection_.startTunnel();
}

void AppDelegate::endTunnel() {
    connection_.endTunnel();
}

// Also the last step of the host key and key dialogs, so a newly trusted or installed key is tried
// without waiting.
void AppDelegate::retryConnection() {
    // Nothing to connect to: ask for the server instead of doing nothing.
    if (connection_.destination().empty()) {
        askForDestination();
        return;
    }
    connection_.retry();
}

void AppDelegate::showConnectionPage() {
    connection_.showConnectionPage();
}

void AppDelegate::checkServer() {
    connection_.checkServer();
}

// Runs inside the constructor, where weakSelf() would still be empty, so the hooks capture this.
// That holds because connection_ is a member and keeps them. Nothing here may touch page_ or web_
// directly, only from within a hook.
Connection::Hooks AppDelegate::connectionHooks() {
    Connection::Hooks hooks;
    // The page state learns that the old document is gone before the replacement starts loading.
    // The web view must exist by the time this hook or loadClient runs.
    hooks.showPage = [this] {
        page_.documentLeft();
        web_->loadHTMLString(std::string(kConnectionPage));
    };
    hooks.loadClient = [this](const UrlRequest& request) { web_->load(request); };
    hooks.problemChanged = [this](ConnectionProblem problem) { problemChanged(problem); };
    // A replaced client's connection carried the feed too: it is asked again at once.
    hooks.tunnelBack = [this] { pollActivity(); };
    // Can be called at any time: explainHostKey() itself checks for a window, shutdown and a
    // dialog already in progress.
    hooks.hostKeyRefused = [this] { explainHostKey(); };
    return hooks;
}

void AppDelegate::problemChanged(ConnectionProblem problem) {
    // Without a window the report is dropped entirely, and the status menu is left unchanged too.
    if (!window_) return;
    const std::string sentence = describe(problem, connection_.problemHost());
    status_.setProblem(sentence);
    updateStatus();
    if (problem == ConnectionProblem::None) {
        window_->hideBar();
        return;
    }
    // Turns a member function into a button action. It holds the controller weakly, so a click
    // that arrives after the controller is gone does nothing.
    auto call = [weak = weakSelf()](void (AppDelegate::*operation)()) {
        return [weak, operation] {
            if (auto self = weak.lock()) (self.get()->*operation)();
        };
    };
    // These three are offered for every problem; a refused key or a host key problem adds one
    // more. KeyRefused, for instance, gives four buttons, ending with the one for the user's key.
    std::vector<WindowBarAction> actions{
        {kRetryTitle, call(&AppDelegate::retryConnection)},
        {kChangeServerTitle, call(&AppDelegate::askForDestination)},
        {kOpenLogTitle, call(&AppDelegate::openLog)},
    };
    if (problem == ConnectionProblem::KeyRefused)
        actions.push_back({kUserKeyTitle, call(&AppDelegate::openKeySetup)});
    if (problem == ConnectionProblem::HostKey)
        actions.push_back({kHostKeyTitle, call(&AppDelegate::explainHostKey)});
    window_->showBar(sentence, std::move(actions));
}

void AppDelegate::askForDestination() {
    if (!window_ || shuttingDown_) return;
    showMainWindow();
    platform_.panels().askForText(*window_, destinationPrompt(connection_.destination()),
                                  [weak = weakSelf()](std::optional<std::string> text) {
                                      auto self = weak.lock();
                                      // No text means there is no answer to use. The text is
                                      // checked again here, so the rule does not depend on the
                                      // panel having enforced it.
                                      if (!self || !text || !acceptableSshDestination(*text))
                                          return;
                                      self->useDestination(*text);
                                  });
}

void AppDelegate::useDestination(const std::string& destination) {
    // Shutdown may have begun while the dialog was open.
    if (shuttingDown_) return;
    // Stored before the connection switches, so the choice is kept even if connecting to it fails.
    platform_.defaults().setObject(destination, kDestinationKey);
    connection_.useDestination(destination);
}

void AppDelegate::systemDidWake() {
    connection_.resume();
}

void AppDelegate::networkDidChange() {
    connection_.networkChanged();
}

void AppDelegate::webViewDecidePolicyFor(const NavigationAction& action,
                                         std::function<void(NavigationPolicy)> decisionHandler) {
    decisionHandler(decideNavigation(action, platform_.workspace()));
}

void AppDelegate::webViewDidFinish(const std::optional<Url>& document) {
    // The built-in connection page finishes loading too; only the web client's document may go on
    // to the steps below.
    if (!isWebClientDocument(document)) {
        connection_.otherDocumentFinished();
        return;
    }
    // The connection may turn down this finish, and then nothing is marked ready. Otherwise order
    // matters: page_ records the finished document before the pending settings and room are opened
    // in it.
    if (!connection_.clientDocumentFinished()) return;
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
    connection_.webProcessEnded();
}

// Both failure callbacks end here, whether the navigation failed early or after it had begun.
void AppDelegate::recoverNavigation(const NavigationError& error) {
    // One navigation replacing another is not a failure.
    if (error.code == kNavigationCancelledCode) return;
    connection_.navigationFailed();
}

}  // namespace mev
