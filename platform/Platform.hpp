// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <memory>

#include "core/Defaults.hpp"
#include "platform/Application.hpp"
#include "platform/Audio.hpp"
#include "platform/BackgroundActivity.hpp"
#include "platform/ChildProcess.hpp"
#include "platform/FileSystem.hpp"
#include "platform/HttpSession.hpp"
#include "platform/MainQueue.hpp"
#include "platform/Menu.hpp"
#include "platform/NotificationCenter.hpp"
#include "platform/Panels.hpp"
#include "platform/PortRelay.hpp"
#include "platform/StatusItem.hpp"
#include "platform/SystemEvents.hpp"
#include "platform/Uuid.hpp"
#include "platform/WebView.hpp"
#include "platform/Window.hpp"
#include "platform/Wording.hpp"
#include "platform/Workspace.hpp"

namespace mev {

// Every facility the controller uses. One implementation per platform, one fake for tests.
class Platform {
public:
    virtual ~Platform() = default;

    virtual MainQueue& queue() = 0;
    virtual Clock& clock() = 0;
    virtual Application& application() = 0;
    virtual NotificationCenter& notificationCenter() = 0;
    virtual Panels& panels() = 0;
    virtual ProcessLauncher& processes() = 0;
    virtual FileSystem& files() = 0;
    virtual Defaults& defaults() = 0;
    virtual Resources& resources() = 0;
    virtual Audio& audio() = 0;
    virtual Workspace& workspace() = 0;
    virtual BackgroundActivity& backgroundActivity() = 0;
    virtual UuidSource& uuids() = 0;
    virtual const Wording& wording() const = 0;
    virtual SystemEvents& systemEvents() = 0;

    virtual std::unique_ptr<Window> makeWindow(Size contentSize) = 0;
    virtual std::unique_ptr<WebView> makeWebView(const WebViewConfiguration& configuration) = 0;
    virtual std::unique_ptr<StatusItem> makeStatusItem() = 0;
    virtual std::shared_ptr<Menu> makeMenu(const std::string& title) = 0;
    virtual std::unique_ptr<HttpSession> makeHttpSession(
        const HttpSessionConfiguration& configuration) = 0;
    // A relay that holds nothing until asked to.
    virtual std::unique_ptr<PortRelay> makePortRelay(const PortRelaySpec& spec) = 0;
};

}  // namespace mev
