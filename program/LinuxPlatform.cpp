// SPDX-License-Identifier: GPL-3.0-or-later
#include "program/LinuxPlatform.hpp"

#include "platform/linux/desktop/LinuxSystemEvents.hpp"
#include "platform/linux/system/GLibClock.hpp"
#include "platform/linux/system/GLibMainQueue.hpp"
#include "platform/linux/system/LinuxAudio.hpp"
#include "platform/linux/system/LinuxBackgroundActivity.hpp"
#include "platform/linux/system/LinuxDefaults.hpp"
#include "platform/linux/system/LinuxFileSystem.hpp"
#include "platform/linux/system/LinuxHttpSession.hpp"
#include "platform/linux/system/LinuxNotificationCenter.hpp"
#include "platform/linux/system/LinuxPortRelay.hpp"
#include "platform/linux/system/LinuxProcessLauncher.hpp"
#include "platform/linux/system/LinuxResources.hpp"
#include "platform/linux/system/LinuxUuid.hpp"
#include "platform/linux/ui/LinuxApplication.hpp"
#include "platform/linux/ui/LinuxMenu.hpp"
#include "platform/linux/ui/LinuxPanels.hpp"
#include "platform/linux/ui/LinuxStatusItem.hpp"
#include "platform/linux/ui/LinuxWebView.hpp"
#include "platform/linux/ui/LinuxWindow.hpp"
#include "platform/linux/ui/LinuxWorkspace.hpp"
#include "platform/linux/ui/StatusIcon.hpp"
#include "platform/linux/ui/WebContext.hpp"

#include <gtk/gtk.h>

#include <utility>

namespace mev {

namespace {

// The tray item's name on the bus; the application id would do, but hosts show it.
constexpr const char* kStatusItemId = "mev";

}  // namespace

// The facilities are built in the order the header declares them, whatever the order written here.
// The application must come before the notification center, the panels and the background
// activity, which are built from it. Every setting is read from options_, because the parameter
// has been moved from by then. The notification center's callback keeps a plain pointer to the
// application; that holds because application_ is declared earlier and so is destroyed later. The
// web context is left out and stays null until it is first asked for.
LinuxPlatform::LinuxPlatform(LinuxPlatformOptions options)
    : options_(std::move(options)),
      queue_(std::make_unique<GLibMainQueue>()),
      clock_(std::make_unique<GLibClock>()),
      application_(std::make_unique<LinuxApplication>(options_.applicationId, options_.unique)),
      notifications_(std::make_unique<LinuxNotificationCenter>(
          [app = application_.get()] { return app->isActive(); })),
      panels_(std::make_unique<LinuxPanels>(*application_)),
      processes_(std::make_unique<LinuxProcessLauncher>()),
      files_(std::make_unique<LinuxFileSystem>()),
      defaults_(std::make_unique<LinuxDefaults>(
          options_.defaultsPath.empty() ? LinuxDefaults::defaultPath() : options_.defaultsPath)),
      resources_(std::make_unique<LinuxResources>()),
      audio_(std::make_unique<LinuxAudio>()),
      workspace_(std::make_unique<LinuxWorkspace>()),
      background_(
          std::make_unique<LinuxBackgroundActivity>(G_APPLICATION(application_->gtkApplication()))),
      uuids_(std::make_unique<LinuxUuid>()),
      systemEvents_(std::make_unique<LinuxSystemEvents>()),
      startHiddenPending_(options_.startHidden) {
    // The toolkit is never given argv, so it never learns the program's name from it.
    g_set_prgname("mev");
    g_set_application_name("mev");
    // The icon name comes from the build's constant, so it stays the same when the options carry
    // another application id.
    gtk_window_set_default_icon_name(MEV_APPLICATION_ID);
}

// Defined here, where the facility classes are complete: the header only forward-declares them,
// and unique_ptr needs the whole type to delete its object.
LinuxPlatform::~LinuxPlatform() {
    // Background work holds references to the facilities (a download's store step writes
    // through files()), so it ends before any of them goes. The members then go in reverse
    // order of declaration, the queue last.
    queue_->drain();
}

// This and the accessors below hand out references to objects made in the constructor, so they
// need no null check. A reference is good only as long as the platform lives.
MainQueue& LinuxPlatform::queue() {
    return *queue_;
}
Clock& LinuxPlatform::clock() {
    return *clock_;
}
Application& LinuxPlatform::application() {
    return *application_;
}
NotificationCenter& LinuxPlatform::notificationCenter() {
    return *notifications_;
}
Panels& LinuxPlatform::panels() {
    return *panels_;
}
ProcessLauncher& LinuxPlatform::processes() {
    return *processes_;
}
FileSystem& LinuxPlatform::files() {
    return *files_;
}
Defaults& LinuxPlatform::defaults() {
    return *defaults_;
}
Resources& LinuxPlatform::resources() {
    return *resources_;
}
Audio& LinuxPlatform::audio() {
    return *audio_;
}
Workspace& LinuxPlatform::workspace() {
    return *workspace_;
}
BackgroundActivity& LinuxPlatform::backgroundActivity() {
    return *background_;
}
UuidSource& LinuxPlatform::uuids() {
    return *uuids_;
}
SystemEvents& LinuxPlatform::systemEvents() {
    return *systemEvents_;
}

// Made on the first call and kept for the platform's life, so every web view shares one context.
// Nothing locks the check, so calls belong on one thread.
ui::WebContext& LinuxPlatform::webContext() {
    if (!webContext_) {
        // A folder given in the options wins and no search is made. If the search finds nothing,
        // the empty string is passed on and the context runs without the extension.
        std::string folder = options_.webExtensionDirectory.empty()
                                 ? ui::WebContext::findExtensionDirectory()
                                 : options_.webExtensionDirectory;
        webContext_ = std::make_unique<ui::WebContext>(std::move(folder));
    }
    return *webContext_;
}

// With startHidden set, the first call takes true and leaves false behind, so a second window is
// made with hidden false.
std::unique_ptr<Window> LinuxPlatform::makeWindow(Size contentSize) {
    // Only the main window, the first one, starts hidden.
    bool hidden = std::exchange(startHiddenPending_, false);
    return std::make_unique<LinuxWindow>(*application_, *defaults_, contentSize, hidden);
}

std::unique_ptr<WebView> LinuxPlatform::makeWebView(const WebViewConfiguration& configuration) {
    // The first web view also brings the web context into being, through webContext().
    auto view = std::make_unique<LinuxWebView>(webContext(), configuration);
    // The opener captures the workspace itself rather than the platform. It is a plain pointer, so
    // the view must not open links once the platform is gone.
    view->setLinkOpener(
        [workspace = workspace_.get()](const std::string& url) { workspace->openURL(url); });
    return view;
}

std::unique_ptr<StatusItem> LinuxPlatform::makeStatusItem() {
    // The application id is taken from the options, so here an id other than the build's does take
    // effect.
    return std::make_unique<LinuxStatusItem>(kStatusItemId, ui::statusIconFolder(),
                                             options_.applicationId);
}

std::shared_ptr<Menu> LinuxPlatform::makeMenu(const std::string& title) {
    // Menus are handed out as shared pointers, unlike the other things made here, so several
    // holders can keep one alive.
    return std::make_shared<LinuxMenu>(title, *application_);
}

std::unique_ptr<HttpSession> LinuxPlatform::makeHttpSession(
    const HttpSessionConfiguration& configuration) {
    // Each call makes a separate session from its configuration; the platform keeps no pointer to
    // it.
    return std::make_unique<LinuxHttpSession>(configuration);
}

std::unique_ptr<PortRelay> LinuxPlatform::makePortRelay(const PortRelaySpec& spec) {
    return std::make_unique<LinuxPortRelay>(spec);
}

// On Linux a notification service either runs or does not; there is no per-program switch.
const Wording& LinuxPlatform::wording() const {
    // Built on the first call and kept until the program exits, so the returned reference stays
    // good. The six texts are matched to Wording by position alone, so their order must follow it.
    // The last two literals have no comma between them and join into one text.
    static const Wording linux{
        "Ctrl+Q",
        "Разрешены системой",
        "Нет службы уведомлений",
        "На рабочем столе не работает служба уведомлений, поэтому mev не может их показать.",
        "На рабочем столе не работает служба уведомлений.",
        "Окно закрыто, а mev работает в фоне. Чтобы открыть его снова, запустите mev ещё раз "
        "из меню приложений.",
    };
    return linux;
}

}  // namespace mev
