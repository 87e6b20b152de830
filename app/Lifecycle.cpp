#include "app/AppDelegate.hpp"

namespace mev {
namespace {

constexpr double kTimerLeewaySeconds = 0.25;
constexpr double kHealthPeriodSeconds = 2;
constexpr double kActivityPeriodSeconds = 3;

}  // namespace

void AppDelegate::applicationDidFinishLaunching() {
    Application& application = platform_.application();
    application.setActivationPolicyRegular();
    notifications.setDelegate(this);
    buildMenus();

    WebViewConfiguration configuration;
    for (const char* channel : {"kalvoDownload", "kalvoControl", "mevNative"}) {
        configuration.addScriptMessageHandler(this, channel);
    }
    configuration.addUserScript(UserScript{"window.KALVO_CLIENT = 'mac';", /*atDocumentStart=*/true,
                                           /*mainFrameOnly=*/true});
    web = platform_.makeWebView(configuration);
    web->setUIDelegate(this);
    web->setNavigationDelegate(this);

    window = platform_.makeWindow(Size{1180, 790});
    window->setTitle("mev");
    window->setDelegate(this);
    window->setMinSize(Size{760, 560});
    window->setBackgroundColor(Color{0.98, 0.984, 0.969, 1.0});
    window->setContentView(*web);
    window->setFrameAutosaveName("KalvoMainWindow");
    window->center();

    showMainWindow();
    showConnectionPage();
    startTunnel();

    healthTimer = makeTimer(kHealthPeriodSeconds, [weak = weakSelf()] {
        if (auto self = weak.lock()) self->checkServer();
    });
    activityTimer = makeTimer(kActivityPeriodSeconds, [weak = weakSelf()] {
        if (auto self = weak.lock()) self->pollActivity();
    });
    refreshPermission(false);
    checkServer();
}

std::unique_ptr<Timer> AppDelegate::makeTimer(double seconds, std::function<void()> action) {
    return platform_.queue().repeating(seconds, kTimerLeewaySeconds, std::move(action));
}

void AppDelegate::applicationWillTerminate() {
    shuttingDown = true;
    ++generation;
    if (activityTask) activityTask->cancel();
    if (healthTimer) healthTimer->cancel();
    if (activityTimer) activityTimer->cancel();
    // A session never used needs no invalidation; creating one now would be wasted work.
    if (network_) network_->invalidateAndCancel();
    if (player) player->stop();
    sessionToken.reset();
    sessionUserID.reset();
    updateActivityAssertion();
    endTunnel();
    notifications.setDelegate(nullptr);
}

}  // namespace mev
