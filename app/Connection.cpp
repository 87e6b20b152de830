#include <algorithm>
#include <string>

#include "app/AppDelegate.hpp"
#include "link/ConnectionPage.hpp"
#include "link/Destination.hpp"
#include "link/Endpoint.hpp"
#include "link/NavigationPolicy.hpp"
#include "link/SshFacts.hpp"

namespace mev {
namespace {

constexpr double kClientLoadTimeoutSeconds = 60;
// After a client's end, how often and how long the port is looked at until the new client
// listens (one read of the kernel's socket table each time).
constexpr double kPortWatchPeriodSeconds = 0.01;
constexpr double kPortWatchSeconds = 2;

constexpr const char* kRetryTitle = "Повторить";
constexpr const char* kChangeServerTitle = "Изменить сервер…";
constexpr const char* kOpenLogTitle = "Открыть журнал";
constexpr const char* kUserKeyTitle = "Ключ SSH…";
constexpr const char* kHostKeyTitle = "Ключ сервера…";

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

void AppDelegate::startTunnel() {
    if (shuttingDown_) return;
    const bool wasRunning = tunnel_.running();
    tunnel_.start();
    // A new client: probe quickly until its forward answers.
    if (!wasRunning && tunnel_.running()) {
        health_.beginQuickProbing(platform_.clock().now());
        scheduleQuickProbe();
    }
}

void AppDelegate::endTunnel() {
    tunnel_.end();
}

void AppDelegate::tunnelExited(const TunnelExit& exit) {
    if (shuttingDown_) return;
    linkFailed(platform_.clock().now());
    // A server whose host key ssh refused: say what the key is, once for each time the user
    // tries, rather than only naming the problem.
    if (classifyTunnelExit(exit.code, exit.logTail) == ConnectionProblem::HostKey &&
        !hostKeyExplained_) {
        hostKeyExplained_ = true;
        explainHostKey();
    }
    // The port is free now, for anyone: a client that ran for a while is replaced at once.
    // One that failed soon after its start waits out its back-off (the health check starts it).
    if (!tunnel_.waiting()) {
        startTunnel();
        checkServer();
    }
    updateDiagnosis();
    // The loaded page's own requests go to whoever takes the port before the new client
    // listens, and the engine's connections cannot be checked: watch the port closely meanwhile.
    if (health_.loaded()) watchPortUntilForwarded(platform_.clock().now() + kPortWatchSeconds);
}

void AppDelegate::watchPortUntilForwarded(double until) {
    if (shuttingDown_ || !health_.loaded()) return;
    switch (tunnel_.listener(endpoint::kLocalPort)) {
        case PortListener::Other:
            foreignListenerFound();
            return;
        case PortListener::ThisProcess:
            return;
        case PortListener::Nobody:
            break;
    }
    if (platform_.clock().now() >= until) return;
    platform_.queue().after(kPortWatchPeriodSeconds, [weak = weakSelf(), until] {
        if (auto self = weak.lock()) self->watchPortUntilForwarded(until);
    });
}

void AppDelegate::retryConnection() {
    // Nothing to connect to: ask for the server instead of doing nothing.
    if (tunnel_.destination().empty()) {
        askForDestination();
        return;
    }
    hostKeyExplained_ = false;
    tunnel_.resetBackoff();
    startTunnel();
    checkServer();
}

void AppDelegate::showConnectionPage() {
    page_.documentLeft();
    linkLoss_.clientLoaded(false);
    connectionPageLoading_ = true;
    web_->loadHTMLString(std::string(kConnectionPage));
    diagnosis_.connectionPageShown(platform_.clock().now());
    health_.beginQuickProbing(platform_.clock().now());
    scheduleQuickProbe();
}

// The one way back from the web client: the next healthy probe loads it again.
void AppDelegate::backToConnectionPage() {
    health_.lost();
    showConnectionPage();
}

void AppDelegate::scheduleQuickProbe() {
    if (quickProbeScheduled_ || shuttingDown_) return;
    if (!health_.quickProbing(platform_.clock().now())) return;
    quickProbeScheduled_ = true;
    platform_.queue().after(HealthCheck::kQuickPeriodSeconds, [weak = weakSelf()] {
        auto self = weak.lock();
        if (!self) return;
        self->quickProbeScheduled_ = false;
        if (!self->health_.quickProbing(self->platform_.clock().now())) return;
        self->checkServer();
        self->scheduleQuickProbe();
    });
}

void AppDelegate::checkServer() {
    // One probe at a time; a tick that finds one in flight leaves even the tunnel alone.
    if (health_.checking()) return;
    if (shuttingDown_) return;
    if (!tunnel_.running()) startTunnel();
    const double sentAt = platform_.clock().now();
    health_.send(network_, [weak = weakSelf(), sentAt](HealthCheck::Outcome outcome) {
        if (auto self = weak.lock()) self->probeFinished(outcome, sentAt);
    });
    updateDiagnosis();
}

void AppDelegate::probeFinished(HealthCheck::Outcome outcome, double sentAt) {
    health_.probeEnded();
    if (shuttingDown_) return;
    if (outcome == HealthCheck::Outcome::ForeignListener) {
        foreignListenerFound();
        return;
    }
    const bool healthy = outcome == HealthCheck::Outcome::Healthy;
    // An answer that came through a client which has since exited says nothing about the
    // forward now.
    if (!tunnel_.running()) {
        if (!healthy) linkFailed(sentAt);
        return;
    }
    if (!healthy) {
        diagnosis_.probeFailed(tunnel_.running());
        linkFailed(sentAt);
        return;
    }
    health_.endQuickProbing();
    diagnosis_.probeHealthy();
    if (linkLoss_.due()) {
        linkLoss_.healthy();
        updateDiagnosis();
    }
    tunnel_.resetBackoff();
    if (pollWhenHealthy_) {
        pollWhenHealthy_ = false;
        pollActivity();
    }
    if (!health_.takeLoad()) return;

    UrlRequest request;
    request.url = network_.base();
    request.cachePolicy = CachePolicy::ProtocolDefault;
    request.timeoutSeconds = kClientLoadTimeoutSeconds;
    web_->load(request);
}

void AppDelegate::foreignListenerFound() {
    diagnosis_.foreignListenerFound();
    backToConnectionPage();
    updateDiagnosis();
}

void AppDelegate::linkFailed(double startedAt) {
    if (shuttingDown_) return;
    const bool wasDue = linkLoss_.due().has_value();
    linkLoss_.failed(startedAt);
    const auto due = linkLoss_.due();
    if (!due) return;
    // Probe quickly while it lasts, so that the link's return is seen at once.
    health_.beginQuickProbing(platform_.clock().now());
    scheduleQuickProbe();
    if (wasDue) return;
    platform_.queue().after(std::max(0.0, *due - platform_.clock().now()), [weak = weakSelf()] {
        if (auto self = weak.lock()) self->updateDiagnosis();
    });
}

ConnectionProblem AppDelegate::currentProblem() const {
    const double now = platform_.clock().now();
    const ConnectionProblem problem = diagnosis_.problem(now, tunnel_);
    if (problem != ConnectionProblem::None || !linkLoss_.lost(now)) return problem;
    // The client is loaded and the link is gone: the client's exit tells why, if it ended.
    if (!tunnel_.running() && tunnel_.lastExit()) {
        const auto& exit = *tunnel_.lastExit();
        const ConnectionProblem ended = classifyTunnelExit(exit.code, exit.logTail);
        if (ended != ConnectionProblem::None && ended != ConnectionProblem::ClientFailed)
            return ended;
    }
    return ConnectionProblem::NoAnswer;
}

std::string AppDelegate::problemHost() const {
    if (const auto& exit = tunnel_.lastExit()) {
        if (auto host = unresolvedHostName(exit->logTail); !host.empty()) return host;
    }
    // The destination was checked when it was taken: no spaces, no control characters.
    return hostOfDestination(tunnel_.destination()).substr(0, ssh::kMaxHostBytes);
}

void AppDelegate::updateDiagnosis() {
    if (!window_) return;
    const ConnectionProblem problem = currentProblem();
    if (!diagnosis_.show(problem)) return;
    const std::string sentence = describe(problem, problemHost());
    status_.setProblem(sentence);
    updateStatus();
    if (problem == ConnectionProblem::None) {
        window_->hideBar();
        return;
    }
    auto call = [weak = weakSelf()](void (AppDelegate::*operation)()) {
        return [weak, operation] {
            if (auto self = weak.lock()) (self.get()->*operation)();
        };
    };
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
    platform_.panels().askForText(*window_, destinationPrompt(tunnel_.destination()),
                                  [weak = weakSelf()](std::optional<std::string> text) {
                                      auto self = weak.lock();
                                      if (!self || !text || !acceptableSshDestination(*text))
                                          return;
                                      self->useDestination(*text);
                                  });
}

void AppDelegate::useDestination(const std::string& destination) {
    if (shuttingDown_) return;
    platform_.defaults().setObject(destination, kDestinationKey);
    const bool changed = destination != tunnel_.destination();
    tunnel_.setDestination(destination);
    if (changed && health_.loaded()) backToConnectionPage();
    // A client of the old server is replaced; a new server is tried at once.
    tunnel_.restart();
    if (tunnel_.running()) {
        health_.beginQuickProbing(platform_.clock().now());
        scheduleQuickProbe();
    }
    checkServer();
}

void AppDelegate::systemDidWake() {
    reconnect();
}

void AppDelegate::networkDidChange() {
    reconnect();
}

// The client's connection is likely dead after a resume or a network change, and its
// keep-alive would take up to 45 s to notice: a new client now, probed at once, and the feed
// polled again as soon as it answers.
void AppDelegate::reconnect() {
    if (shuttingDown_) return;
    feed_.abandonRequest();
    health_.abandonProbe();
    pollWhenHealthy_ = session_.token().has_value();
    tunnel_.restart();
    if (tunnel_.running()) {
        health_.beginQuickProbing(platform_.clock().now());
        scheduleQuickProbe();
    }
    checkServer();
}

void AppDelegate::webViewDecidePolicyFor(const NavigationAction& action,
                                         std::function<void(NavigationPolicy)> decisionHandler) {
    decisionHandler(decideNavigation(action, platform_.workspace()));
}

void AppDelegate::webViewDidFinish() {
    const auto url = web_->url();
    if (isWebClientDocument(url)) {
        connectionPageLoading_ = false;
        // Loaded while another program held the port: it is not the server's, never trusted.
        if (tunnel_.foreignListener(endpoint::kLocalPort)) {
            foreignListenerFound();
            return;
        }
        page_.documentFinished();
        linkLoss_.clientLoaded(true);
        diagnosis_.clientLoaded();
        updateDiagnosis();
        refreshPermission(true);
        page_.openPendingSettings();
        flushPendingRoom();
        return;
    }
    if (connectionPageLoading_) {
        connectionPageLoading_ = false;
        // The connection page came after the client was asked for: that load did not happen
        // (the engine dropped it, as it can while a crashed web process starts again), so the
        // next healthy probe asks again.
        if (health_.loaded()) {
            health_.lost();
            health_.beginQuickProbing(platform_.clock().now());
            scheduleQuickProbe();
        }
        return;
    }
    // Neither the web client nor the page mev loaded (a page that sent itself to
    // "about:blank", say): nothing would ever load the client again.
    backToConnectionPage();
}

void AppDelegate::webViewDidFailProvisionalNavigation(const NavigationError& error) {
    recoverNavigation(error);
}

void AppDelegate::webViewDidFail(const NavigationError& error) {
    recoverNavigation(error);
}

void AppDelegate::webViewWebContentProcessDidTerminate() {
    backToConnectionPage();
    checkServer();
}

void AppDelegate::recoverNavigation(const NavigationError& error) {
    // One navigation replacing another is not a failure.
    if (error.code == kNavigationCancelledCode) return;
    backToConnectionPage();
}

}  // namespace mev
