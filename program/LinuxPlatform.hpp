// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <memory>
#include <string>

#include "platform/Platform.hpp"

namespace mev {

class LinuxApplication;
class LinuxPanels;
class LinuxWorkspace;
class GLibMainQueue;
class GLibClock;
class LinuxNotificationCenter;
class LinuxProcessLauncher;
class LinuxFileSystem;
class LinuxDefaults;
class LinuxResources;
class LinuxAudio;
class LinuxBackgroundActivity;
class LinuxUuid;
class LinuxSystemEvents;

namespace ui {
class WebContext;
}  // namespace ui

struct LinuxPlatformOptions {
    // The build's one application id (the desktop file, icon and metainfo carry it too).
    std::string applicationId = MEV_APPLICATION_ID;
    // One running mev per session; starting another reopens the first.
    bool unique = true;
    // Where the defaults file is; empty for the user's own.
    std::string defaultsPath;
    // Where the web process extension is; empty to look beside the program and then in the
    // installed folder.
    std::string webExtensionDirectory;
    // Started at login: the first window stays hidden until mev is opened again.
    bool startHidden = false;
};

// mev's platform on Linux: GTK, WebKitGTK, the StatusNotifier tray and the system backends.
// It owns every facility; the windows, views and items it makes belong to the caller.
class LinuxPlatform final : public Platform {
public:
    explicit LinuxPlatform(LinuxPlatformOptions options = {});
    ~LinuxPlatform() override;
    LinuxPlatform(const LinuxPlatform&) = delete;
    LinuxPlatform& operator=(const LinuxPlatform&) = delete;

    MainQueue& queue() override;
    Clock& clock() override;
    Application& application() override;
    NotificationCenter& notificationCenter() override;
    Panels& panels() override;
    ProcessLauncher& processes() override;
    FileSystem& files() override;
    Defaults& defaults() override;
    Resources& resources() override;
    Audio& audio() override;
    Workspace& workspace() override;
    BackgroundActivity& backgroundActivity() override;
    UuidSource& uuids() override;
    const Wording& wording() const override;
    SystemEvents& systemEvents() override;

    std::unique_ptr<Window> makeWindow(Size contentSize) override;
    std::unique_ptr<WebView> makeWebView(const WebViewConfiguration& configuration) override;
    std::unique_ptr<StatusItem> makeStatusItem() override;
    std::shared_ptr<Menu> makeMenu(const std::string& title) override;
    std::unique_ptr<HttpSession> makeHttpSession(
        const HttpSessionConfiguration& configuration) override;
    std::unique_ptr<PortRelay> makePortRelay(const PortRelaySpec& spec) override;

    // The web engine's context, made with the first web view.
    ui::WebContext& webContext();

private:
    LinuxPlatformOptions options_;
    std::unique_ptr<GLibMainQueue> queue_;
    std::unique_ptr<GLibClock> clock_;
    std::unique_ptr<LinuxApplication> application_;
    std::unique_ptr<LinuxNotificationCenter> notifications_;
    std::unique_ptr<LinuxPanels> panels_;
    std::unique_ptr<LinuxProcessLauncher> processes_;
    std::unique_ptr<LinuxFileSystem> files_;
    std::unique_ptr<LinuxDefaults> defaults_;
    std::unique_ptr<LinuxResources> resources_;
    std::unique_ptr<LinuxAudio> audio_;
    std::unique_ptr<LinuxWorkspace> workspace_;
    std::unique_ptr<LinuxBackgroundActivity> background_;
    std::unique_ptr<LinuxUuid> uuids_;
    std::unique_ptr<LinuxSystemEvents> systemEvents_;
    std::unique_ptr<ui::WebContext> webContext_;
    bool startHiddenPending_ = false;
};

}  // namespace mev
