// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/AppDelegate.hpp"
#include "bridge/Protocol.hpp"
#include "core/DefaultsKeys.hpp"

namespace mev {
namespace {

constexpr double kTimerLeewaySeconds = 0.25;
constexpr double kHealthPeriodSeconds = 2;
constexpr double kActivityPeriodSeconds = 3;
constexpr const char* kDefaultsRecoveredTitle = "Настройки восстановлены";
constexpr const char* kDefaultsRecoveredText =
    "Файл настроек был повреждён. Всё, что удалось прочитать, сохранено; копия повреждённого "
    "файла: ";

}  // namespace

void AppDelegate::applicationDidFinishLaunching() {
    // The SSH handshake is the longest wait of the start: it runs while the rest is built. The
    // start below, in its place in the sequence, then finds the client running.
    startTunnel();
    Application& application = platform_.application();
    application.setActivationPolicyRegular();
    notifications_.setDelegate(this);
    buildMenus();

    WebViewConfiguration configuration;
    for (const char* channel : protocol::kChannels) {
        configuration.addScriptMessageHandler(this, channel);
    }
    configuration.addUserScript(UserScript{protocol::kClientScript, /*atDocumentStart=*/true,
                                           /*mainFrameOnly=*/true});
    web_ = platform_.makeWebView(configuration);
    web_->setUIDelegate(this);
    web_->setNavigationDelegate(this);
    page_.attach(*web_);

    window_ = platform_.makeWindow(Size{1180, 790});
    window_->setTitle("mev");
    window_->setDelegate(this);
    window_->setMinSize(Size{760, 560});
    window_->setBackgroundColor(Color{0.98, 0.984, 0.969, 1.0});
    window_->setContentView(*web_);
    window_->setFrameAutosaveName(kMainWindowFrameKey);
    window_->center();

    showMainWindow();
    showConnectionPage();
    // The tunnel's port is mev's before anything uses it, and until termination.
    connection_.holdPort();
    startTunnel();

    connection_.setTimer(makeTimer(kHealthPeriodSeconds, [weak = weakSelf()] {
        if (auto self = weak.lock()) self->checkServer();
    }));
    feed_.setTimer(makeTimer(kActivityPeriodSeconds, [weak = weakSelf()] {
        if (auto self = weak.lock()) self->pollActivity();
    }));
    refreshPermission(false);
    checkServer();
    platform_.systemEvents().setDelegate(this);
    // Without a server there is nothing to connect to: ask for one.
    if (connection_.destination().empty()) askForDestination();
    // Told once: the store has been rewritten with what could be read.
    if (auto copy = platform_.defaults().damagedCopy()) {
        alert(kDefaultsRecoveredTitle, kDefaultsRecoveredText + *copy);
    }
}

std::unique_ptr<Timer> AppDelegate::makeTimer(double seconds, std::function<void()> action) {
    return platform_.queue().repeating(seconds, kTimerLeewaySeconds, std::move(action));
}

// The one place that says what quitting ends, and in which order.
void AppDelegate::applicationWillTerminate() {
    shuttingDown_ = true;
    session_.advanceGeneration();
    feed_.cancelTask();
    connection_.shutDown();
    feed_.cancelTimer();
    network_.invalidateAndCancel();
    sounds_.stop();
    session_.clear();
    updateActivityAssertion();
    endTunnel();
    notifications_.setDelegate(nullptr);
    platform_.systemEvents().setDelegate(nullptr);
}

}  // namespace mev
