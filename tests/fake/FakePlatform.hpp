// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <memory>
#include <vector>

#include "platform/Platform.hpp"
#include "tests/fake/CallLog.hpp"
#include "tests/fake/FakeHttp.hpp"
#include "tests/fake/FakeNotificationCenter.hpp"
#include "tests/fake/FakePortRelay.hpp"
#include "tests/fake/FakeQueue.hpp"
#include "tests/fake/FakeSystem.hpp"
#include "tests/fake/FakeUi.hpp"
#include "tests/fake/FakeWebView.hpp"

namespace mev::fake {

// The whole platform on virtual time. Every facility records what the controller asked of it
// into `log`; the objects it made are reachable for inspection and for injecting callbacks.
class FakePlatform final : public Platform {
public:
    FakePlatform();
    ~FakePlatform() override;

    MainQueue& queue() override { return fakeQueue; }
    Clock& clock() override { return fakeQueue; }
    Application& application() override { return app; }
    NotificationCenter& notificationCenter() override { return notifications; }
    Panels& panels() override { return fakePanels; }
    ProcessLauncher& processes() override { return fakeProcesses; }
    FileSystem& files() override { return fakeFiles; }
    Defaults& defaults() override { return fakeDefaults; }
    Resources& resources() override { return fakeResources; }
    Audio& audio() override { return fakeAudio; }
    Workspace& workspace() override { return fakeWorkspace; }
    BackgroundActivity& backgroundActivity() override { return activity; }
    UuidSource& uuids() override { return fakeUuids; }
    // The specified wording, as the system it was written for has it.
    const Wording& wording() const override { return fakeWording; }
    SystemEvents& systemEvents() override { return fakeSystemEvents; }

    std::unique_ptr<Window> makeWindow(Size contentSize) override;
    std::unique_ptr<WebView> makeWebView(const WebViewConfiguration& configuration) override;
    std::unique_ptr<StatusItem> makeStatusItem() override;
    std::shared_ptr<Menu> makeMenu(const std::string& title) override;
    std::unique_ptr<HttpSession> makeHttpSession(
        const HttpSessionConfiguration& configuration) override;
    std::unique_ptr<PortRelay> makePortRelay(const PortRelaySpec& spec) override;

    // The objects the controller made (nullptr until it made them).
    FakeWindow* window = nullptr;
    FakeWebView* web = nullptr;
    // For the web views made from now on: pages from strings finish only when a test says so.
    bool holdStringPages = false;
    FakeStatusItem* statusItem = nullptr;
    std::vector<FakeHttpSession*> httpSessions;
    std::vector<std::shared_ptr<FakeHttpTask>> httpTasks;
    std::vector<FakePortRelay*> relays;

    // Requests whose URL starts with `prefix`, in order; and the last one not yet answered.
    std::vector<std::shared_ptr<FakeHttpTask>> requests(const std::string& prefix) const;
    std::shared_ptr<FakeHttpTask> openRequest(const std::string& prefix) const;

    bool statusItemHasButton = true;

    CallLog log;
    FakeQueue fakeQueue{log};
    FakeApplication app{log};
    FakeNotificationCenter notifications{log, fakeQueue};
    FakePanels fakePanels{log};
    FakeProcesses fakeProcesses{log, fakeQueue};
    FakeFiles fakeFiles{log};
    FakeDefaults fakeDefaults;
    FakeResources fakeResources;
    FakeAudio fakeAudio;
    FakeWorkspace fakeWorkspace{log};
    FakeBackgroundActivity activity{log};
    FakeUuids fakeUuids;
    Wording fakeWording{
        "⌘Q",
        "Разрешены macOS",
        "Запрещены в настройках macOS",
        "Нажмите «Разрешить уведомления» в настройках mev. Если доступ уже запрещён, измените "
        "его в настройках macOS.",
        "Проверьте разрешение mev в настройках уведомлений macOS.",
        "Окно закрыто, а mev работает в фоне. Откройте его снова значком mev в Dock.",
    };
    FakeSystemEvents fakeSystemEvents{log, fakeQueue};
    FakePort port;
};

}  // namespace mev::fake
