#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/MevSettings.hpp"
#include "link/MevTransport.hpp"
#include "platform/Platform.hpp"

namespace mev {

// The one object that owns the run-time state of mev and receives every platform callback.
// Its operations are defined in the folder of their subsystem (app/, link/, bridge/, alerts/).
// Everything runs on the main thread; asynchronous completions hold it weakly.
class AppDelegate final : public std::enable_shared_from_this<AppDelegate>,
                          public ApplicationDelegate,
                          public WindowDelegate,
                          public WebUIDelegate,
                          public NavigationDelegate,
                          public ScriptMessageHandler,
                          public NotificationCenterDelegate {
public:
    // Defaults key of the SSH destination that replaces the built-in one.
    static constexpr const char* kDestinationKey = "mev.ssh.destination";

    static std::shared_ptr<AppDelegate> create(Platform& platform);
    explicit AppDelegate(Platform& platform);
    ~AppDelegate() override;

    AppDelegate(const AppDelegate&) = delete;
    AppDelegate& operator=(const AppDelegate&) = delete;

    // ---- app/: launch, termination, timers (AppDelegate.cpp, Lifecycle.cpp) ----
    void applicationDidFinishLaunching() override;
    void applicationWillTerminate() override;
    std::unique_ptr<Timer> makeTimer(double seconds, std::function<void()> action);

    // ---- app/: menus and status lines (Menus.cpp) ----
    void buildMenus();
    void updateStatus();
    void showMainWindow();
    void openSettings();
    void about();

    // ---- app/: window and activation (Activation.cpp) ----
    bool windowShouldClose() override;
    bool applicationShouldHandleReopen(bool hasVisibleWindows) override;
    void applicationDidBecomeActive() override;
    bool applicationShouldTerminateAfterLastWindowClosed() override;
    void updateActivityAssertion();
    bool isForeground() const;

    // ---- link/: tunnel (Tunnel.cpp) ----
    void startTunnel();
    void endTunnel();
    // The built-in destination, or the one from the defaults; empty when it is refused.
    const std::string& sshDestination() const { return destination_; }

    // ---- link/: health check and connection page (HealthCheck.cpp) ----
    void showConnectionPage();
    void checkServer();

    // ---- link/: navigation policy and recovery (Navigation.cpp) ----
    void webViewDecidePolicyFor(const NavigationAction& action,
                                std::function<void(NavigationPolicy)> decisionHandler) override;
    void webViewDidFinish() override;
    void webViewDidFailProvisionalNavigation(const NavigationError& error) override;
    void webViewDidFail(const NavigationError& error) override;
    void webViewWebContentProcessDidTerminate() override;
    void recoverNavigation(const NavigationError& error);

    // ---- link/: the HTTP session (Network.cpp) ----
    HttpSession& network();

    // ---- bridge/: script messages (ScriptMessages.cpp) ----
    void userContentControllerDidReceive(const ScriptMessage& message) override;
    static bool trusted(const ScriptMessage& message);

    // ---- bridge/: session handover (Session.cpp) ----
    static bool validToken(const std::string& token);
    static bool validID(const std::string& identifier);
    void setSession(std::optional<std::string> token, std::optional<std::string> userID);

    // ---- bridge/: page events and settings (PageEvents.cpp) ----
    void dispatchEvent(const std::string& name, const nlohmann::json& detail);
    void sendSettings();
    void changeSettings(const nlohmann::json* settingsValue);

    // ---- bridge/: download and chooser (Download.cpp, FileChooser.cpp) ----
    void download(const nlohmann::json& request);
    void alert(const std::string& title, const std::string& text);
    void webViewRunOpenPanel(
        const OpenPanelParameters& parameters,
        std::function<void(std::optional<std::vector<std::string>>)> completion) override;

    // ---- alerts/: feed polling (ActivityFeed.cpp) ----
    void pollActivity();

    // ---- alerts/: receipt and notifications (Receipt.cpp, NotificationDelegate.cpp) ----
    void receive(const nlohmann::json& event, bool playSound);
    void postNotification(const std::string& identifier, const std::string& title,
                          const std::string& body, const std::optional<std::string>& room,
                          bool test);
    void userNotificationCenterWillPresent(
        const Notification& notification,
        std::function<void(PresentationOptions)> completionHandler) override;
    void userNotificationCenterDidReceive(const NotificationResponse& response,
                                          std::function<void()> completionHandler) override;
    void flushPendingRoom();

    // ---- alerts/: permission and test notification (Permission.cpp) ----
    void refreshPermission(bool reply);
    void requestNotifications();
    void testNotification();

    // ---- alerts/: sounds (Sounds.cpp) ----
    void playEventSound(const std::string& event);
    void playSound(const std::string& sound, double volume, bool preview);

    // ---- fields, in declaration order ----
    std::unique_ptr<Window> window;                                 // 1
    std::unique_ptr<WebView> web;                                   // 2
    std::shared_ptr<ChildProcess> tunnel;                           // 3
    std::shared_ptr<FileHandle> tunnelLog;                          // 4
    std::unique_ptr<Timer> healthTimer;                             // 5
    std::unique_ptr<Timer> activityTimer;                           // 6
    std::shared_ptr<HttpTask> activityTask;                         // 7
    std::shared_ptr<ActivityToken> processActivity;                 // 8
    bool checking = false;                                          // 9
    bool loaded = false;                                            // 10
    bool documentReady = false;                                     // 11
    bool shuttingDown = false;                                      // 12
    MevSettings settings;                                           // 13
    std::string permission = "unknown";                             // 14
    std::unique_ptr<StatusItem> statusItem;                         // 15
    std::shared_ptr<MenuItem> statusLine;                           // 16
    std::shared_ptr<MenuItem> notificationLine;                     // 17
    std::int64_t unread = 0;                                        // 18
    std::optional<std::string> sessionToken;                        // 19
    std::optional<std::string> sessionUserID;                       // 20
    std::int64_t generation = 0;                                    // 21
    std::int64_t cursor = 0;                                        // 22
    bool established = false;                                       // 23
    bool feedOnline = false;                                        // 24
    bool hadFeedFailure = false;                                    // 25
    std::optional<std::string> pendingRoom;                         // 26
    std::optional<std::string> pendingRoomUserID;                   // 27
    bool pendingSettings = false;                                   // 28
    std::unique_ptr<AudioPlayer> player;                            // 29
    double lastSoundAt = -std::numeric_limits<double>::infinity();  // 30: the distant past
    const std::string base = "http://127.0.0.1:18787";              // 31
    const std::shared_ptr<MevTransport> transport;                  // 32
    std::unique_ptr<HttpSession> network_;                          // 33: created on first use
    NotificationCenter& notifications;                              // 34

private:
    std::weak_ptr<AppDelegate> weakSelf() { return weak_from_this(); }
    void probeFinished(const DataTaskResult& result);
    void activityFinished(const DataTaskResult& result, std::int64_t generationAtStart,
                          std::int64_t after, const std::optional<std::string>& userAtStart);

    // bridge/: the steps of a download after the save dialog (Download.cpp)
    void fetchDownload(const std::string& fileId, const std::string& token,
                       const std::string& destination);
    void downloadFetched(const DownloadTaskResult& result, const std::string& destination);
    void storingFailed(const std::string& description);

    Platform& platform_;
    std::string destination_;
};

}  // namespace mev
