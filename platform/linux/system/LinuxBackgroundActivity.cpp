// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/linux/system/LinuxBackgroundActivity.hpp"

#include <atomic>

#include "platform/linux/system/DBusCall.hpp"

namespace mev {

namespace {

// The hold is released when the activity ends or, at the latest, with the last reference.
class HoldToken : public ActivityToken {
public:
    // Takes its own reference, so the application outlives every token that may still have to
    // release its hold.
    explicit HoldToken(GApplication* application) : application_(glib::retain(application)) {
        // With a null application the token holds nothing yet still counts as held, so
        // beginActivity goes on returning it and the portal is not asked again.
        if (application_) g_application_hold(application_.get());
    }
    ~HoldToken() override { release(); }

    // Clearing held_ makes a second call do nothing: endActivity and then the destructor give the
    // hold back once. GApplication counts holds, so an extra release would take away somebody
    // else's.
    void release() {
        if (held_ && application_) g_application_release(application_.get());
        held_ = false;
    }
    bool held() const { return held_; }

private:
    glib::ObjectPtr<GApplication> application_;
    bool held_ = true;
};

// Returns at once; the reason travels boxed, because the caller's string may be gone when the bus
// answers.
void askPortal(const std::string& reason) {
    g_bus_get(
        G_BUS_TYPE_SESSION, nullptr,
        [](GObject*, GAsyncResult* result, gpointer data) {
            auto reason = glib::unbox<std::string>(data);
            auto bus = glib::adopt(g_bus_get_finish(result, nullptr));
            if (!bus) return;
            static std::atomic<unsigned> serial{0};
            // Numbers each request of this process: the first is "mev1", the next "mev2".
            glib::CharPtr token(g_strdup_printf("mev%u", ++serial));
            GVariantBuilder options;
            g_variant_builder_init(&options, G_VARIANT_TYPE("a{sv}"));
            g_variant_builder_add(&options, "{sv}", "handle_token",
                                  g_variant_new_string(token.get()));
            g_variant_builder_add(&options, "{sv}", "reason",
                                  g_variant_new_string(reason->c_str()));
            g_variant_builder_add(&options, "{sv}", "autostart", g_variant_new_boolean(FALSE));
            // No portal, or a refusal: the hold alone keeps mev running.
            dbus::call(bus.get(), "org.freedesktop.portal.Desktop",
                       "/org/freedesktop/portal/desktop", "org.freedesktop.portal.Background",
                       "RequestBackground", g_variant_new("(sa{sv})", "", &options),
                       G_VARIANT_TYPE("(o)"), nullptr, [](GVariant*, const GError*) {});
        },
        glib::box(reason));
}

}  // namespace

LinuxBackgroundActivity::LinuxBackgroundActivity(GApplication* application)
    : application_(glib::retain(application)) {}

std::shared_ptr<ActivityToken> LinuxBackgroundActivity::beginActivity(std::uint64_t /*options*/,
                                                                      const std::string& reason) {
    // current_ is weak, so remembering the token does not prolong the hold. A token already ended
    // but still referenced somewhere is passed over, and a new hold is taken.
    if (auto current = current_.lock()) {
        // The static cast holds because current_ is set only below, from a HoldToken.
        if (static_cast<HoldToken*>(current.get())->held()) return current;
    }
    auto token = std::make_shared<HoldToken>(application_.get());
    current_ = token;
    // A GVariant string must be valid UTF-8, so bad bytes in the reason are replaced first.
    glib::CharPtr valid(g_utf8_make_valid(reason.c_str(), static_cast<gssize>(reason.size())));
    askPortal(valid.get());
    return token;
}

void LinuxBackgroundActivity::endActivity(const std::shared_ptr<ActivityToken>& token) {
    // A null token, or one of another kind, is ignored.
    if (auto* hold = dynamic_cast<HoldToken*>(token.get())) hold->release();
}

}  // namespace mev
