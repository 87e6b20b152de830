// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "core/Epoch.hpp"
#include "link/ConnectionProblem.hpp"
#include "link/Diagnosis.hpp"
#include "link/HealthCheck.hpp"
#include "link/LinkLoss.hpp"
#include "link/Tunnel.hpp"
#include "platform/PortRelay.hpp"
#include "platform/WebView.hpp"

namespace mev {

class Clock;
class FileSystem;
class MainQueue;
class Network;
class ProcessLauncher;
class Timer;

// What the connection works with.
struct ConnectionServices {
    MainQueue& queue;
    Clock& clock;
    ProcessLauncher& processes;
    FileSystem& files;
    Network& network;  // the HTTP session, for the health probes
    // Makes the relay that holds the tunnel's port for mev.
    std::function<std::unique_ptr<PortRelay>(const PortRelaySpec&)> makeRelay;
};

// The way to the server: the tunnel's port, held by mev itself from launch to termination and
// joined to the SSH client's forward on a Unix socket; the SSH client and its log; the health
// check with its quick probing; what is wrong when nothing comes up; and which page belongs on
// screen. It keeps its own pace and tells its owner only what the owner must act on, through
// the hooks below; it is never asked back.
//
// The pace, written once here:
// - The port is bound at launch, before anything uses it. While another program holds it
//   nothing is probed, loaded or sent there; each tick of the health timer tries again.
// - One probe in flight at a time. The health timer probes every 2 seconds for the whole run.
// - Faster probing (every 250 ms, for at most 5 s) runs only while a client that mev itself
//   started is still running and has not answered healthily yet; the first healthy answer ends
//   it. Showing the connection page does not start it, so a failed load of the web client or
//   a refused probe is retried at the next tick.
// - The moment such a client's forward begins to listen, one probe goes at once unless one is
//   in flight, rather than at the next quarter second. Nothing else follows from it: no client
//   is started, and no back-off is changed.
// - The page reports the end of each document, also of one that a newer load replaced: only
//   the end of what was asked for last counts. The end of a connection page that the web
//   client's load replaced says nothing of that load (its own end, failure or deadline does).
// - A client that fails soon after its start waits out a growing back-off; one that ran for a
//   while, or was ended by a signal, is replaced at once.
// - After a resume the client is replaced at once: its connection is likely dead and its
//   keep-alive would take up to 45 s to notice.
// - After a network change a client that worked is kept if it still does. That is told by one
//   probe through it with a short deadline (a few round trips of its last healthy answer): an
//   HTTP answer of any kind means the route still carries; no answer by the deadline means
//   the change broke it, and the client is replaced at once. A client that was not known to
//   work is replaced at once, unless mev started it moments ago and it is still connecting.
class Connection {
public:
    struct Hooks {
        // The connection page is to be shown: the page's readiness is cleared and its text
        // loaded.
        std::function<void()> showPage;
        // A healthy answer found the web client not asked for since the page came back.
        std::function<void(const UrlRequest&)> loadClient;
        // What mev should tell the user about the connection changed (None: nothing wrong).
        std::function<void(ConnectionProblem)> problemChanged;
        // The first healthy answer through a client that replaced one believed dead.
        std::function<void()> tunnelBack;
        // ssh refused the server's host key: once after each start, retry or new server.
        std::function<void()> hostKeyRefused;
    };

    static constexpr double kQuickPeriodSeconds = 0.25;
    static constexpr double kQuickSeconds = 5;
    static constexpr double kClientLoadTimeoutSeconds = 60;
    // The deadline of the probe that tells whether a network change broke the route.
    static constexpr double kShortestRouteCheckSeconds = 0.3;
    static constexpr double kLongestRouteCheckSeconds = 1.5;
    static constexpr double kRouteCheckRoundTrips = 4;

    Connection(ConnectionServices services, std::string destination, Hooks hooks);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // ---- driven by the owner ----
    void setTimer(std::unique_ptr<Timer> timer) { health_.setTimer(std::move(timer)); }
    // Binds the tunnel's port unless held; true once it is mev's.
    bool holdPort();
    // Starts the client unless one runs or its back-off says to wait; returns at once.
    void startTunnel();
    // Signals a running client, closes the log and lets the port go.
    void endTunnel();
    // One health probe unless one is in flight; starts the client first if none runs.
    void checkServer();
    // Connects again at once, forgetting the wait after failed attempts.
    void retry();
    // A request of mev's own through the link (the feed's) that went out at `startedAt`
    // failed. With the web client loaded, six seconds of failures with no healthy probe are
    // told as a lost link, with the bar above the page.
    void requestFailed(double startedAt);
    void showConnectionPage();
    // Termination began: the timer is cancelled and nothing is started or believed again.
    void shutDown();

    // ---- the web view's reports ----
    // The web client's document finished loading. False when it was not served by mev's own
    // client (the connection page is then shown instead), or when the connection page was
    // asked for since.
    bool clientDocumentFinished();
    // Another document finished: the connection page, or one the page sent itself to.
    void otherDocumentFinished();
    // A load failed (not a cancellation) or the page's process ended: back to the connection
    // page; the next healthy answer loads the client again.
    void navigationFailed();
    void webProcessEnded();

    // ---- the system's reports ----
    void resume();
    void networkChanged();

    // A new server: stored by the owner; here the old server's client is replaced.
    void useDestination(const std::string& destination);

    // Whether what the page says may be believed: only while mev holds the tunnel's port,
    // which is the only way anything is loaded from it.
    bool pageBelieved() const { return holdingPort(); }
    // Whether requests to `port` may be sent, for the HTTP session: the tunnel's port while
    // mev holds it.
    bool listenerTrusted(int port) const;
    bool holdingPort() const { return relay_ && relay_->holding(); }

    bool hasTimer() const { return health_.hasTimer(); }
    bool checking() const { return health_.checking(); }
    bool loaded() const { return health_.loaded(); }
    bool tunnelRunning() const { return tunnel_.running(); }
    bool holdsProcess() const { return tunnel_.holdsProcess(); }
    bool holdsLog() const { return tunnel_.holdsLog(); }
    bool quickProbing() const;
    const std::string& destination() const { return tunnel_.destination(); }
    std::string logPath() const { return tunnel_.logPath(); }
    // The server's name for the sentences that name it: the one ssh could not resolve, or
    // the destination's host.
    std::string problemHost() const;

private:
    enum class Probe { Regular, RouteCheck };
    void send(Probe kind, double timeoutSeconds);
    void probeFinished(Probe kind, HealthCheck::Outcome outcome, double sentAt);
    void tunnelExited(const TunnelExit& exit);
    void forwardListening();
    void portNotHeld();
    void backToConnectionPage();
    void loadClient();
    void replaceClient();
    void beginQuickProbing();
    void endQuickProbing();
    void quickTick(Epoch::Ticket ticket);
    void refreshProblem();
    ConnectionProblem currentProblem() const;
    double routeCheckSeconds() const;

    MainQueue& queue_;
    Clock& clock_;
    Network& network_;
    Hooks hooks_;
    Tunnel tunnel_;
    std::function<std::unique_ptr<PortRelay>(const PortRelaySpec&)> makeRelay_;
    std::unique_ptr<PortRelay> relay_;  // made at the first bind
    HealthCheck health_;
    Diagnosis diagnosis_;
    bool stopped_ = false;
    // The connection page was asked for and has not finished loading yet.
    bool pageLoading_ = false;
    // What was asked of the page last: the web client, or the connection page.
    bool clientAsked_ = false;
    // The running client has answered healthily, and how long its last healthy answer took.
    bool working_ = false;
    // The running client has answered healthily at least once.
    bool answered_ = false;
    double roundTrip_ = 0;
    // The running client replaced one believed dead; its first healthy answer is reported.
    bool replacing_ = false;
    double quickUntil_ = 0;
    Epoch quick_;
    LinkLoss linkLoss_;
    Epoch lossCheck_;
    // The host key was reported since the last retry or new server.
    bool hostKeyTold_ = false;
};

}  // namespace mev
