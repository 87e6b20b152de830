#include "platform/linux/ui/LinuxStatusItem.hpp"

#include "core/Text.hpp"
#include "platform/linux/ui/LinuxMenu.hpp"
#include "platform/linux/ui/StatusIcon.hpp"

namespace mev {

namespace {

constexpr int kIconPixels = 64;
// The widest label the item shows, so that hosts keep its width steady.
constexpr const char* kLabelGuide = "m \u2022";
// The most of a label, a description or a tooltip that goes to the status host, in bytes.
constexpr std::size_t kMaxLabelBytes = 256;
constexpr std::size_t kMaxToolTipBytes = 512;

}  // namespace

LinuxStatusItem::LinuxStatusItem(const std::string& id, std::string iconFolder,
                                 const std::string& applicationId)
    : iconFolder_(std::move(iconFolder)), launcher_(applicationId) {
    std::string icon = ui::writeStatusIcon(iconFolder_, title_, kIconPixels);
    indicator_ =
        glib::adopt(app_indicator_new(id.c_str(), icon.empty() ? "mail-unread" : icon.c_str(),
                                      APP_INDICATOR_CATEGORY_COMMUNICATIONS));
    app_indicator_set_icon_theme_path(indicator_.get(), iconFolder_.c_str());
    app_indicator_set_title(indicator_.get(), toolTip_.c_str());
    app_indicator_set_status(indicator_.get(), APP_INDICATOR_STATUS_ACTIVE);
}

LinuxStatusItem::~LinuxStatusItem() {
    app_indicator_set_status(indicator_.get(), APP_INDICATOR_STATUS_PASSIVE);
}

// mev sets its status after every poll, mostly to what it already is; each real change
// rewrites the icon file and wakes the status host (and the tray over X), so only changes
// go out.
void LinuxStatusItem::setButtonTitle(const std::string& text) {
    std::string title = text::bounded(text, kMaxLabelBytes);
    if (title == title_ && shown_) return;
    title_ = std::move(title);
    showTitle();
}

void LinuxStatusItem::setAccessibilityLabel(const std::string& text) {
    std::string label = text::bounded(text, kMaxToolTipBytes);
    if (label == accessibilityLabel_ && shown_) return;
    accessibilityLabel_ = std::move(label);
    showTitle();
}

void LinuxStatusItem::setBadgeCount(std::int64_t count) {
    if (count < 0) count = 0;
    launcher_.setCount(count);
    if (count == badge_ && shown_) return;
    badge_ = count;
    showTitle();
}

void LinuxStatusItem::showTitle() {
    std::string badge = ui::badgeText(badge_);
    // With the number in the icon the bullet says nothing more.
    std::string drawn = title_;
    if (!badge.empty()) {
        if (auto bullet = drawn.find(kBullet); bullet != std::string::npos) {
            drawn.erase(bullet, std::string(kBullet).size());
            while (!drawn.empty() && drawn.back() == ' ') drawn.pop_back();
        }
    }
    std::string icon = ui::writeStatusIcon(iconFolder_, drawn, kIconPixels, badge);
    const char* description = accessibilityLabel_.c_str();
    bool unread = title_.find(kBullet) != std::string::npos || badge_ > 0;
    if (!icon.empty()) {
        if (unread) {
            app_indicator_set_attention_icon_full(indicator_.get(), icon.c_str(), description);
        } else {
            app_indicator_set_icon_full(indicator_.get(), icon.c_str(), description);
        }
    }
    app_indicator_set_status(indicator_.get(),
                             unread ? APP_INDICATOR_STATUS_ATTENTION : APP_INDICATOR_STATUS_ACTIVE);
    app_indicator_set_label(indicator_.get(), title_.c_str(), kLabelGuide);
    shown_ = true;
}

void LinuxStatusItem::setToolTip(const std::string& text) {
    std::string toolTip = text::bounded(text, kMaxToolTipBytes);
    if (toolTip == toolTip_) return;
    toolTip_ = std::move(toolTip);
    app_indicator_set_title(indicator_.get(), toolTip_.c_str());
}

void LinuxStatusItem::setMenu(std::shared_ptr<Menu> menu) {
    auto linuxMenu = std::dynamic_pointer_cast<LinuxMenu>(menu);
    if (!linuxMenu) return;
    menuWidget_ = linuxMenu->makeGtkMenu();
    menu_ = std::move(linuxMenu);
    app_indicator_set_menu(indicator_.get(), GTK_MENU(menuWidget_.get()));
}

}  // namespace mev
