// SPDX-License-Identifier: GPL-3.0-or-later
#include "link/Connection.hpp"

#include <algorithm>
#include <utility>

#include "link/Endpoint.hpp"
#include "link/Network.hpp"
#include "link/SshFacts.hpp"
#include "platform/MainQueue.hpp"
#include "platform/WebView.hpp"

namespace mev {

Connection::Connection(ConnectionServices services, std::string destination, Hooks hooks)
    : queue_(services.queue),
      clock_(services.clock),
      network_(services.network),
      hooks_(std::move(hooks)),
      tunnel_(services.processes, services.files, services.clock, std::move(destination)),
      makeRelay_(std::move(services.makeRelay)) {
    tunnel_.setExitHandler([this](const TunnelExit& exit) { tunnelExited(exit); });
    tunnel_.setListenHandler([this] { forwardListening(); });
}

Connection::~Connection() = default;

// ---- the port ----

bool Connection::holdPort() {
    if (holdingPort()) return true;
    if (stopped_) return false;
    if (!relay_) relay_ = makeRelay_(PortRelaySpec{endpoint::kLocalPort, tunnel_.socketPath()});
    const bool held = relay_->hold() == PortHold::Held;
    diagnosis_.setPortTaken(!held);
    refreshProblem();
    return held;
}

bool Connection::listenerTrusted(int port) const {
    return port == endpoint::kLocalPort && holdingPort();
}

// Cannot happen while the port is held from launch on; should it, nothing it served stays.
void Connection::portNotHeld() {
    if (health_.loaded()) backToConnectionPage();
    holdPort();
}

void Connection::endTunnel() {
    tunnel_.end();
    if (relay_) relay_->release();
}

// ---- the client ----

void Connection::startTunnel() {
    if (stopped_) return;
    const bool wasRunning = tunnel_.running();
    tunnel_.start();
    if (!wasRunning && tunnel_.running()) {
        working_ = false;
        answered_ = false;
        beginQuickProbing();
    }
}

void Connection::retry() {
    hostKeyTold_ = false;
    tunnel_.resetBackoff();
    startTunnel();
    checkServer();
}

// Ends a running client (its exit is not held against it) and starts a new one at once.
void Connection::replaceClient() {
    working_ = false;
    answered_ = false;
    tunnel_.restart();
    if (tunnel_.running()) beginQuickProbing();
}

void Connection::tunnelExited(const TunnelExit& exit) {
    if (stopped_) return;
    working_ = false;
    requestFailed(clock_.now());
    if (classifyTunnelExit(exit.code, exit.logTail) == ConnectionProblem::HostKey &&
        !std::exchange(hostKeyTold_, true) && hooks_.hostKeyRefused)
        hooks_.hostKeyRefused();
    // Meanwhile connections to the port fail at mev's relay. A client that ran for a while is
    // replaced at once; one that failed soon after its start waits out its back-off (the
    // health check starts it).
    if (!tunnel_.waiting()) {
        startTunnel();
        checkServer();
    }
    refreshProblem();
}

// The first healthy answer can come now rather than at the next quick tick. Only a probe:
// whatever it finds is taken as any probe's answer is.
void Connection::forwardListening() {
    if (stopped_ || answered_ || health_.checking() || !tunnel_.running() || !holdingPort()) return;
    send(Probe::Regular, HealthCheck::kTimeoutSeconds);
    refreshProblem();
}

void Connection::useDestination(const std::string& destination) {
    if (stopped_) return;
    const bool changed = destination != tunnel_.destination();
    hostKeyTold_ = false;
    tunnel_.setDestination(destination);
    if (changed && health_.loaded()) backToConnectionPage();
    // A client of the old server is replaced; a new server is tried at once.
    replaceClient();
    checkServer();
}

void Connection::shutDown() {
    stopped_ = true;
    health_.cancelTimer();
    quick_.advance();
}

// ---- probing ----

void Connection::checkServer() {
    // One probe at a time; a tick that finds one in flight leaves even the tunnel alone.
    if (health_.checking()) return;
    if (stopped_) return;
    if (!tunnel_.running()) startTunnel();
    // Nothing goes to a port another program holds.
    if (!holdPort()) return;
    send(Probe::Regular, HealthCheck::kTimeoutSeconds);
    refreshProblem();
}

void Connection::send(Probe kind, double timeoutSeconds) {
    health_.send(network_, timeoutSeconds,
                 [this, kind, sentAt = clock_.now()](HealthCheck::Outcome outcome) {
                     probeFinished(kind, outcome, sentAt);
                 });
}

void Connection::probeFinished(Probe kind, HealthCheck::Outcome outcome, double sentAt) {
    using Outcome = HealthCheck::Outcome;
    if (stopped_) return;
    if (outcome == Outcome::PortNotHeld) {
        portNotHeld();
        return;
    }
    // An answer that came through a client which has since exited says nothing about the
    // forward now.
    if (!tunnel_.running()) {
        if (outcome != Outcome::Healthy) requestFailed(sentAt);
        return;
    }
    if (outcome != Outcome::Healthy) {
        requestFailed(sentAt);
        if (kind == Probe::RouteCheck && outcome == Outcome::NoAnswer) {
            // The change broke the route: the client's connection will not come back.
            replacing_ = true;
            replaceClient();
            checkServer();
            return;
        }
        if (kind == Probe::Regular) working_ = false;
        diagnosis_.probeFailed(true);
        return;
    }
    working_ = true;
    answered_ = true;
    roundTrip_ = clock_.now() - sentAt;
    endQuickProbing();
    diagnosis_.probeHealthy();
    if (linkLoss_.due()) {
        linkLoss_.healthy();
        lossCheck_.advance();
        refreshProblem();
    }
    tunnel_.resetBackoff();
    if (std::exchange(replacing_, false) && hooks_.tunnelBack) hooks_.tunnelBack();
    loadClient();
}

void Connection::loadClient() {
    if (!health_.takeLoad()) return;
    clientAsked_ = true;
    UrlRequest request;
    request.url = network_.base();
    request.cachePolicy = CachePolicy::ProtocolDefault;
    request.timeoutSeconds = kClientLoadTimeoutSeconds;
    if (hooks_.loadClient) hooks_.loadClient(request);
}

bool Connection::quickProbing() const {
    return clock_.now() < quickUntil_;
}

void Connection::beginQuickProbing() {
    quickUntil_ = clock_.now() + kQuickSeconds;
    const auto ticket = quick_.renew();
    queue_.after(kQuickPeriodSeconds, [this, ticket] { quickTick(ticket); });
}

void Connection::endQuickProbing() {
    quick_.advance();
    quickUntil_ = 0;
}

void Connection::quickTick(Epoch::Ticket ticket) {
    if (!ticket.current() || stopped_) return;
    // Only for a client that still runs: one that has ended is started again by its exit's
    // report or by the timer, under its back-off.
    if (!quickProbing() || !tunnel_.running()) {
        endQuickProbing();
        return;
    }
    checkServer();
    queue_.after(kQuickPeriodSeconds, [this, ticket] { quickTick(ticket); });
}

double Connection::routeCheckSeconds() const {
    return std::clamp(roundTrip_ * kRouteCheckRoundTrips, kShortestRouteCheckSeconds,
                      kLongestRouteCheckSeconds);
}

// ---- the system ----

void Connection::resume() {
    if (stopped_) return;
    // The probe in flight went through the old client; it is given up with it.
    health_.abandonProbe();
    replacing_ = true;
    replaceClient();
    checkServer();
}

void Connection::networkChanged() {
    if (stopped_) return;
    // No client: the timer's next tick starts one, under its back-off.
    if (!tunnel_.running()) return;
    if (!working_) {
        // Started by mev moments ago and still connecting: most likely over the new network.
        if (quickProbing()) return;
        health_.abandonProbe();
        replacing_ = true;
        replaceClient();
        checkServer();
        return;
    }
    // Whatever the probe in flight says may be from before the change.
    health_.abandonProbe();
    send(Probe::RouteCheck, routeCheckSeconds());
}

// ---- pages ----

void Connection::showConnectionPage() {
    pageLoading_ = true;
    clientAsked_ = false;
    linkLoss_.clientLoaded(false);
    lossCheck_.advance();
    if (hooks_.showPage) hooks_.showPage();
    diagnosis_.connectionPageShown(clock_.now());
}

// The one way back from the web client: the next healthy probe loads it again.
void Connection::backToConnectionPage() {
    health_.lost();
    showConnectionPage();
}

bool Connection::clientDocumentFinished() {
    // The end of a load that the connection page replaces: the page's own end follows.
    if (!clientAsked_) return false;
    pageLoading_ = false;
    // Only mev's relay can have served it while mev holds the port.
    if (!holdingPort()) {
        backToConnectionPage();
        refreshProblem();
        return false;
    }
    diagnosis_.clientLoaded();
    linkLoss_.clientLoaded(true);
    refreshProblem();
    return true;
}

void Connection::otherDocumentFinished() {
    // The connection page's end, or that of one the client's load replaced.
    if (std::exchange(pageLoading_, false)) return;
    // Neither the web client nor the page mev loaded (a page that sent itself to
    // "about:blank", say): nothing would ever load the client again.
    backToConnectionPage();
}

void Connection::navigationFailed() {
    backToConnectionPage();
}

void Connection::webProcessEnded() {
    backToConnectionPage();
    checkServer();
}

void Connection::refreshProblem() {
    const ConnectionProblem problem = currentProblem();
    if (diagnosis_.show(problem) && hooks_.problemChanged) hooks_.problemChanged(problem);
}

// ---- the link lost while the web client is loaded ----

void Connection::requestFailed(double startedAt) {
    if (stopped_) return;
    const bool wasDue = linkLoss_.due().has_value();
    linkLoss_.failed(startedAt);
    const auto due = linkLoss_.due();
    // The pace stays the timer's: the bar goes with the first healthy probe of its ticks.
    if (!due || wasDue) return;
    const auto ticket = lossCheck_.renew();
    queue_.after(std::max(0.0, *due - clock_.now()), [this, ticket] {
        if (ticket.current() && !stopped_) refreshProblem();
    });
}

ConnectionProblem Connection::currentProblem() const {
    const double now = clock_.now();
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

std::string Connection::problemHost() const {
    if (const auto& exit = tunnel_.lastExit()) {
        if (auto host = unresolvedHostName(exit->logTail); !host.empty()) return host;
    }
    // The destination was checked when it was taken: no spaces, no control characters.
    return hostOfDestination(tunnel_.destination()).substr(0, ssh::kMaxHostBytes);
}

}  // namespace mev
