// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "alerts/ActivityFeed.hpp"
#include "alerts/DoNotDisturb.hpp"
#include "alerts/Permission.hpp"
#include "alerts/Sounds.hpp"
#include "alerts/StatusMenu.hpp"
#include "app/BackgroundHold.hpp"
#include "bridge/Download.hpp"
#include "bridge/PageBridge.hpp"
#include "bridge/Session.hpp"
#include "core/MevSettings.hpp"
#include "link/Connection.hpp"
#include "link/HostKeys.hpp"
#include "link/KeySetup.hpp"
#include "link/Network.hpp"
#include "platform/Platform.hpp"

namespace mev {

struct PageCommand;

// The one object the platform calls. It owns the components that hold mev's run-time state,
// keeps the operations under their names, and holds the rules that span components: what a
// session change resets, what termination ends and in which order, what showing the
// connection page clears. Everything runs on the main thread; asynchronous completions hold
// it weakly.
//
// Where each controller field lives:
//   1 window, 2 web                       window_, web_
//   3 tunnel, 4 tunnelLog,                connection_ (Connection: tunnel_ (Tunnel: process_,
//   5 healthTimer, 9 checking, 10 loaded    log_), health_ (HealthCheck: timer_, checking_,
//                                           loaded_))
//   6 activityTimer, 7 activityTask,      feed_ (ActivityFeed: timer_, task_, cursor_,
//   22 cursor, 23 established,              established_, online_, hadFailure_)
//   24 feedOnline, 25 hadFeedFailure
//   8 processActivity                     hold_ (BackgroundHold: token_)
//   11 documentReady, 26 pendingRoom,     page_ (PageBridge: documentReady_, pendingRoom_,
//   27 pendingRoomUserID,                   pendingRoomUserID_, pendingSettings_)
//   28 pendingSettings
//   12 shuttingDown, 13 settings          shuttingDown_, settings_
//   14 permission                         permission_ (Permission: value_)
//   15 statusItem, 16 statusLine,         status_ (StatusMenu: item_, statusLine_,
//   17 notificationLine, 18 unread          notificationLine_, unread_)
//   19 sessionToken, 20 sessionUserID,    session_ (Session: token_, userID_, generation_)
//   21 generation
//   29 player, 30 lastSoundAt             sounds_ (Sounds: player_, lastSoundAt_)
//   31 base, 32 transport, 33 network     network_ (Network: base_, transport_, session_)
//   34 notifications                      notifications_
class AppDelegate final : public std::enable_shared_from_this<AppDelegate>,
                          public ApplicationDelegate,
                          public WindowDelegate,
                          public WebUIDelegate,
                          public NavigationDelegate,
                          public ScriptMessageHandler,
                          public NotificationCenterDelegate,
                          public SystemEventsDelegate {
public:
    static std::shared_ptr<AppDelegate> create(Platform& platform);
    explicit AppDelegate(Platform& platform);
    ~AppDelegate() override;

    AppDelegate(const AppDelegate&) = delete;
    AppDelegate& operator=(const AppDelegate&) = delete;

    // ---- launch, termination, timers (Lifecycle.cpp) ----
    void applicationDidFinishLaunching() override;
    void applicationWillTerminate() override;
    std::unique_ptr<Timer> makeTimer(double seconds, std::function<void()> action);

    // ---- menus and status lines (Menus.cpp) ----
    void buildMenus();
    void updateStatus();
    void toggleMainWindow();
    void notifySavedFile(const std::string& path);
    void hintWithoutTray();
    // The "Не беспокоить" submenu of both menus.
    std::shared_ptr<Menu> quietMenu();
    void showMainWindow();
    void openSettings();
    void about();

    // ---- window and activation (Activation.cpp) ----
    bool windowShouldClose() override;
    bool applicationShouldHandleReopen(bool hasVisibleWindows) override;
    void applicationDidBecomeActive() override;
    bool applicationShouldTerminateAfterLastWindowClosed() override;
    void updateActivityAssertion();
    bool isForeground() const;

    // ---- tunnel, health check, navigation (Connection.cpp) ----
    void startTunnel();
    void endTunnel();
    // The built-in destination, or the one from the defaults; empty when it is refused.
    const std::string& sshDestination() const { return connection_.destination(); }
    void showConnectionPage();
    void checkServer();
    void webViewDecidePolicyFor(const NavigationAction& action,
                                std::function<void(NavigationPolicy)> decisionHandler) override;
    void webViewDidFinish(const std::optional<Url>& document) override;
    void webViewDidFailProvisionalNavigation(const NavigationError& error) override;
    void webViewDidFail(const NavigationError& error) override;
    void webViewWebContentProcessDidTerminate() override;
    void recoverNavigation(const NavigationError& error);
    // Connects again at once, forgetting the wait after failed attempts.
    void retryConnection();
    // Asks for the server in a dialog; the answer is stored and used at once.
    void askForDestination();

    // ---- first connection: host key, the user's key, the log (FirstConnection.cpp) ----
    // Finds out what the server's host key is and explains it; an unknown one may be trusted.
    void explainHostKey();
    // Shows which key ssh offers and how to put it on the server, or offers to make one.
    void openKeySetup();
    // Opens the tunnel's log, or says that there is none yet.
    void openLog();

    // ---- script messages, session, page events, downloads, chooser (Page.cpp) ----
    void userContentControllerDidReceive(const ScriptMessage& message) override;
    void setSession(std::optional<std::string> token, std::optional<std::string> userID);
    void dispatchEvent(const std::string& name, const nlohmann::json& detail);
    void sendSettings();
    void changeSettings(const nlohmann::json* settingsValue);
    void download(const nlohmann::json& request);
    void alert(const std::string& title, const std::string& text);
    void webViewRunOpenPanel(
        const OpenPanelParameters& parameters,
        std::function<void(std::optional<std::vector<std::string>>)> completion) override;

    // ---- feed, receipt, notifications, permission, sounds (Alerts.cpp) ----
    void pollActivity();
    void receive(const nlohmann::json& event, bool playSound);
    void postNotification(const std::string& identifier, const std::string& title,
                          const std::string& body, const std::optional<std::string>& room,
                          bool test);
    void userNotificationCenterWillPresent(
        const Notification& notification,
        std::function<void(PresentationOptions)> completionHandler) override;
    void userNotificationCenterDidReceive(const NotificationResponse& response,
                                          std::function<void()> completionHandler) override;
    // A daemon that comes back is used again: what it allows is read anew.
    void notificationServiceChanged() override;
    void flushPendingRoom();
    void refreshPermission(bool reply);
    void requestNotifications();
    void testNotification();
    void playEventSound(const std::string& event);
    void playSound(const std::string& sound, double volume, bool preview);

    // ---- resume and network changes (Connection.cpp) ----
    void systemDidWake() override;
    void networkDidChange() override;

    // A read-only snapshot of the state, for tests and diagnostics.
    struct Probe {
        bool windowCreated, webCreated;
        bool tunnelRunning, tunnelHeld, tunnelLogHeld, portHeld;
        bool healthTimerSet, checking, loaded;
        bool activityInFlight;
        std::int64_t cursor;
        bool established, feedOnline, hadFeedFailure;
        bool backgroundHeld;
        bool documentReady, shuttingDown;
        MevSettings settings;
        std::string permission;
        bool statusBuilt;
        std::string statusLine, notificationLine;
        std::int64_t unread;
        std::optional<std::string> sessionToken, sessionUserID;
        std::int64_t generation;
        std::optional<std::string> pendingRoom, pendingRoomUserID;
        bool pendingSettings;
        bool playing;
        double lastSoundAt;
        std::string base;
        bool networkCreated;
        std::optional<std::int64_t> quietUntil;
    };
    Probe probe() const;

private:
    std::weak_ptr<AppDelegate> weakSelf() { return weak_from_this(); }
    void runCommand(const PageCommand& command);
    Connection::Hooks connectionHooks();
    void problemChanged(ConnectionProblem problem);
    void useDestination(const std::string& destination);
    void feedAnswered(FeedOutcome outcome, double sentAt);
    void showKeyDialog(const KeyReport& report);

    Platform& platform_;
    std::unique_ptr<Window> window_;
    std::unique_ptr<WebView> web_;
    // Before the components that send requests through it.
    Network network_;
    Connection connection_;
    ActivityFeed feed_;
    BackgroundHold hold_;
    PageBridge page_;
    bool shuttingDown_ = false;
    MevSettings settings_;
    Permission permission_;
    StatusMenu status_;
    Session session_;
    Sounds sounds_;
    DoNotDisturb quiet_;
    Downloads downloads_;
    NotificationCenter& notifications_;
    HostKeys hostKeys_;
    KeySetup keySetup_;
    // A host key or key dialog is on screen (or being prepared): one at a time.
    bool explaining_ = false;
};

}  // namespace mev
