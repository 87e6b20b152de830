#include "platform/linux/system/LinuxNotificationCenter.hpp"

#include <cstdint>
#include <map>
#include <utility>

#include <gio/gio.h>

#include "platform/linux/system/DBusCall.hpp"
#include "platform/linux/system/GLibSupport.hpp"

namespace mev {

namespace {

constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr const char* kInterface = "org.freedesktop.Notifications";
// mev's icon, as installed in the icon theme.
constexpr const char* kAppIcon = "mev";

using ErrorCompletion = std::function<void(std::optional<PlatformError>)>;
using StatusCompletion = std::function<void(AuthorizationStatus)>;

std::string validUtf8(const std::string& text) {
    glib::CharPtr valid(g_utf8_make_valid(text.c_str(), static_cast<gssize>(text.size())));
    return valid.get();
}

}  // namespace

struct LinuxNotificationCenter::Core : std::enable_shared_from_this<Core> {
    struct Shown {
        std::string identifier;
        nlohmann::json userInfo;
    };

    std::function<bool()> applicationIsActive;
    NotificationCenterDelegate* delegate = nullptr;

    enum class Bus { Connecting, Ready, Failed } busState = Bus::Connecting;
    glib::ObjectPtr<GDBusConnection> bus;
    glib::ObjectPtr<GCancellable> cancellable{g_cancellable_new()};
    std::vector<std::function<void(GDBusConnection*)>> waitingForBus;
    guint nameWatch = 0;
    guint signalSubscription = 0;
    // The unique bus name of the running notification service: only its signals count.
    std::string serviceOwner;

    std::map<std::uint32_t, Shown> shownById;
    std::map<std::string, std::uint32_t> idByIdentifier;
    // Posts whose answer (from the delegate or the server) has not come yet. Withdrawing an
    // identifier drops its entry, so a late answer closes instead of showing.
    std::map<std::string, std::uint64_t> unanswered;
    std::uint64_t nextPost = 1;

    std::weak_ptr<Core> weak() { return weak_from_this(); }

    void connect();
    void busReady(GDBusConnection* connection);
    void withBus(std::function<void(GDBusConnection*)> action);
    void onSignal(const char* sender, const char* member, GVariant* parameters);
    void forget(std::uint32_t id);

    void queryStatus(StatusCompletion completion);
    void decideAndShow(const NotificationRequest& request, ErrorCompletion completion);
    void show(const NotificationRequest& request, std::uint64_t post, ErrorCompletion completion);
    void shown(const NotificationRequest& request, std::uint64_t post, std::uint32_t replaced,
               GVariant* reply, const GError* error, ErrorCompletion completion);
    void close(std::uint32_t id);
    void withdraw(const std::string& identifier);
    void withdrawAll();

    ~Core() {
        g_cancellable_cancel(cancellable.get());
        if (nameWatch) g_bus_unwatch_name(nameWatch);
        if (signalSubscription && bus) {
            g_dbus_connection_signal_unsubscribe(bus.get(), signalSubscription);
        }
    }
};

namespace {

void deliver(ErrorCompletion completion, std::optional<PlatformError> error) {
    if (!completion) return;
    glib::runOnMainLoop(
        [completion = std::move(completion), error = std::move(error)] { completion(error); });
}

}  // namespace

void LinuxNotificationCenter::Core::connect() {
    g_bus_get(
        G_BUS_TYPE_SESSION, cancellable.get(),
        [](GObject*, GAsyncResult* result, gpointer data) {
            auto weakCore = glib::unbox<std::weak_ptr<Core>>(data);
            GDBusConnection* connection = g_bus_get_finish(result, nullptr);
            auto owned = glib::adopt(connection);
            if (auto core = weakCore->lock()) {
                glib::guarded([&] { core->busReady(owned.get()); });
            }
        },
        glib::box(weak()));
}

void LinuxNotificationCenter::Core::busReady(GDBusConnection* connection) {
    if (connection) {
        bus = glib::retain(connection);
        busState = Bus::Ready;
        signalSubscription = g_dbus_connection_signal_subscribe(
            connection, nullptr, kInterface, nullptr, kPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
            [](GDBusConnection*, const gchar* sender, const gchar*, const gchar*,
               const gchar* member, GVariant* parameters, gpointer data) {
                if (auto core = static_cast<std::weak_ptr<Core>*>(data)->lock()) {
                    glib::guarded([&] { core->onSignal(sender, member, parameters); });
                }
            },
            glib::box(weak()), glib::destroyBox<std::weak_ptr<Core>>);
        nameWatch = g_bus_watch_name_on_connection(
            connection, kService, G_BUS_NAME_WATCHER_FLAGS_NONE,
            [](GDBusConnection*, const gchar*, const gchar* owner, gpointer data) {
                if (auto core = static_cast<std::weak_ptr<Core>*>(data)->lock()) {
                    core->serviceOwner = owner ? owner : "";
                }
            },
            [](GDBusConnection*, const gchar*, gpointer data) {
                if (auto core = static_cast<std::weak_ptr<Core>*>(data)->lock()) {
                    // A new service knows nothing of the old one's notifications.
                    core->serviceOwner.clear();
                    core->shownById.clear();
                    core->idByIdentifier.clear();
                }
            },
            glib::box(weak()), glib::destroyBox<std::weak_ptr<Core>>);
    } else {
        busState = Bus::Failed;
    }
    auto waiting = std::exchange(waitingForBus, {});
    for (auto& action : waiting) glib::guarded([&] { action(bus.get()); });
}

void LinuxNotificationCenter::Core::withBus(std::function<void(GDBusConnection*)> action) {
    switch (busState) {
        case Bus::Connecting:
            waitingForBus.push_back(std::move(action));
            break;
        case Bus::Ready:
            action(bus.get());
            break;
        case Bus::Failed:
            action(nullptr);
            break;
    }
}

void LinuxNotificationCenter::Core::onSignal(const char* sender, const char* member,
                                             GVariant* parameters) {
    if (serviceOwner.empty() || !sender || serviceOwner != sender) return;
    if (g_strcmp0(member, "ActionInvoked") == 0 &&
        g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) {
        guint32 id = 0;
        const gchar* action = nullptr;
        g_variant_get(parameters, "(u&s)", &id, &action);
        const auto found = shownById.find(id);
        if (found == shownById.end()) return;
        NotificationResponse response;
        const bool isDefault = g_strcmp0(action, "default") == 0;
        response.actionIdentifier = isDefault ? kDefaultActionIdentifier : std::string(action);
        response.notification = Notification{found->second.identifier, found->second.userInfo};
        // A clicked notification has done its work; not every server closes it by itself.
        if (isDefault) withdraw(response.notification.identifier);
        if (delegate) delegate->userNotificationCenterDidReceive(response, [] {});
    } else if (g_strcmp0(member, "NotificationClosed") == 0 &&
               g_variant_is_of_type(parameters, G_VARIANT_TYPE("(uu)"))) {
        guint32 id = 0;
        guint32 reason = 0;
        g_variant_get(parameters, "(uu)", &id, &reason);
        forget(id);
    }
}

void LinuxNotificationCenter::Core::forget(std::uint32_t id) {
    const auto found = shownById.find(id);
    if (found == shownById.end()) return;
    const auto mapped = idByIdentifier.find(found->second.identifier);
    if (mapped != idByIdentifier.end() && mapped->second == id) idByIdentifier.erase(mapped);
    shownById.erase(found);
}

void LinuxNotificationCenter::Core::queryStatus(StatusCompletion completion) {
    auto finish = [completion](AuthorizationStatus status) {
        glib::runOnMainLoop([completion, status] { completion(status); });
    };
    withBus([this, finish](GDBusConnection* connection) {
        if (!connection) {
            finish(AuthorizationStatus::Denied);
            return;
        }
        dbus::call(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                   "org.freedesktop.DBus", "NameHasOwner", g_variant_new("(s)", kService),
                   G_VARIANT_TYPE("(b)"), cancellable.get(),
                   [weakCore = weak(), finish](GVariant* reply, const GError*) {
                       auto core = weakCore.lock();
                       if (!core) return;
                       gboolean owned = FALSE;
                       if (reply) g_variant_get(reply, "(b)", &owned);
                       if (owned) {
                           finish(AuthorizationStatus::Authorized);
                           return;
                       }
                       // No service now, but the bus may start one on the first notification.
                       dbus::call(core->bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                  "org.freedesktop.DBus", "ListActivatableNames", nullptr,
                                  G_VARIANT_TYPE("(as)"), core->cancellable.get(),
                                  [weakCore, finish](GVariant* names, const GError*) {
                                      if (!weakCore.lock()) return;
                                      bool activatable = false;
                                      if (names) {
                                          GVariantIter* iter = nullptr;
                                          const gchar* name = nullptr;
                                          g_variant_get(names, "(as)", &iter);
                                          while (g_variant_iter_loop(iter, "&s", &name)) {
                                              if (g_strcmp0(name, kService) == 0)
                                                  activatable = true;
                                          }
                                          g_variant_iter_free(iter);
                                      }
                                      finish(activatable ? AuthorizationStatus::Authorized
                                                         : AuthorizationStatus::Denied);
                                  });
                   });
    });
}

void LinuxNotificationCenter::Core::decideAndShow(const NotificationRequest& request,
                                                  ErrorCompletion completion) {
    const std::uint64_t post = nextPost++;
    unanswered[request.identifier] = post;
    const bool active = applicationIsActive && applicationIsActive();
    if (!active || !delegate) {
        show(request, post, std::move(completion));
        return;
    }
    // While mev is in front the delegate decides, on a turn of its own.
    glib::runOnMainLoop([weakCore = weak(), request, post, completion] {
        auto core = weakCore.lock();
        if (!core) return;
        if (!core->delegate) {
            core->show(request, post, completion);
            return;
        }
        auto answered = std::make_shared<bool>(false);
        core->delegate->userNotificationCenterWillPresent(
            Notification{request.identifier, request.userInfo},
            [weakCore, request, post, completion, answered](PresentationOptions options) {
                if (std::exchange(*answered, true)) return;
                auto core = weakCore.lock();
                if (!core) return;
                const auto pending = core->unanswered.find(request.identifier);
                const bool current = pending != core->unanswered.end() && pending->second == post;
                if (current && options == PresentationOptions::BannerAndList) {
                    core->show(request, post, completion);
                    return;
                }
                if (current) core->unanswered.erase(pending);
                // Not shown is not a failure.
                deliver(completion, std::nullopt);
            });
    });
}

void LinuxNotificationCenter::Core::show(const NotificationRequest& request, std::uint64_t post,
                                         ErrorCompletion completion) {
    withBus([this, request, post, completion](GDBusConnection* connection) {
        if (!connection) {
            unanswered.erase(request.identifier);
            deliver(completion,
                    PlatformError{kNotificationErrorDomain, 1, "Служба уведомлений недоступна."});
            return;
        }
        const auto previous = idByIdentifier.find(request.identifier);
        const std::uint32_t replaced = previous != idByIdentifier.end() ? previous->second : 0;

        const std::string title = validUtf8(request.title);
        glib::CharPtr body(g_markup_escape_text(validUtf8(request.body).c_str(), -1));
        GVariantBuilder actions;
        g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
        g_variant_builder_add(&actions, "s", "default");
        g_variant_builder_add(&actions, "s", "Открыть");
        GVariantBuilder hints;
        g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
        g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string("mev"));
        g_variant_builder_add(&hints, "{sv}", "category", g_variant_new_string("im.received"));
        // mev plays its own sounds.
        g_variant_builder_add(&hints, "{sv}", "suppress-sound", g_variant_new_boolean(TRUE));

        dbus::call(connection, kService, kPath, kInterface, "Notify",
                   g_variant_new("(susssasa{sv}i)", "mev", replaced, kAppIcon, title.c_str(),
                                 body.get(), &actions, &hints, -1),
                   G_VARIANT_TYPE("(u)"), cancellable.get(),
                   [weakCore = weak(), request, post, replaced, completion](GVariant* reply,
                                                                            const GError* error) {
                       if (auto core = weakCore.lock()) {
                           core->shown(request, post, replaced, reply, error, completion);
                       }
                   });
    });
}

void LinuxNotificationCenter::Core::shown(const NotificationRequest& request, std::uint64_t post,
                                          std::uint32_t replaced, GVariant* reply,
                                          const GError* error, ErrorCompletion completion) {
    const auto pending = unanswered.find(request.identifier);
    const bool current = pending != unanswered.end() && pending->second == post;
    if (current) unanswered.erase(pending);
    if (!reply) {
        deliver(completion, PlatformError{kNotificationErrorDomain, error ? error->code : 1,
                                          "Не удалось показать уведомление: " +
                                              glib::messageOf(error, "нет ответа")});
        return;
    }
    guint32 id = 0;
    g_variant_get(reply, "(u)", &id);
    if (!current) {
        // Withdrawn, or posted again, while the server was answering.
        close(id);
    } else {
        if (replaced != 0 && replaced != id) forget(replaced);
        idByIdentifier[request.identifier] = id;
        shownById[id] = Shown{request.identifier, request.userInfo};
    }
    deliver(completion, std::nullopt);
}

void LinuxNotificationCenter::Core::close(std::uint32_t id) {
    if (!bus) return;
    dbus::call(bus.get(), kService, kPath, kInterface, "CloseNotification",
               g_variant_new("(u)", id), nullptr, cancellable.get(),
               [](GVariant*, const GError*) {});
}

void LinuxNotificationCenter::Core::withdraw(const std::string& identifier) {
    unanswered.erase(identifier);
    const auto found = idByIdentifier.find(identifier);
    if (found == idByIdentifier.end()) return;
    const std::uint32_t id = found->second;
    idByIdentifier.erase(found);
    shownById.erase(id);
    close(id);
}

void LinuxNotificationCenter::Core::withdrawAll() {
    unanswered.clear();
    const auto shown = std::exchange(shownById, {});
    idByIdentifier.clear();
    for (const auto& entry : shown) close(entry.first);
}

LinuxNotificationCenter::LinuxNotificationCenter(std::function<bool()> applicationIsActive)
    : core_(std::make_shared<Core>()) {
    core_->applicationIsActive = std::move(applicationIsActive);
    core_->connect();
}

LinuxNotificationCenter::~LinuxNotificationCenter() = default;

void LinuxNotificationCenter::setDelegate(NotificationCenterDelegate* delegate) {
    core_->delegate = delegate;
}

void LinuxNotificationCenter::getAuthorizationStatus(
    std::function<void(AuthorizationStatus)> completion) {
    core_->queryStatus(std::move(completion));
}

void LinuxNotificationCenter::requestAuthorization(
    unsigned /*options*/,
    std::function<void(bool granted, std::optional<PlatformError>)> completion) {
    // There is no consent dialogue on this desktop: a running service is the consent.
    core_->queryStatus([completion = std::move(completion)](AuthorizationStatus status) {
        completion(status == AuthorizationStatus::Authorized, std::nullopt);
    });
}

void LinuxNotificationCenter::add(const NotificationRequest& request,
                                  std::function<void(std::optional<PlatformError>)> completion) {
    core_->decideAndShow(request, std::move(completion));
}

void LinuxNotificationCenter::removeDeliveredNotifications(
    const std::vector<std::string>& identifiers) {
    for (const auto& identifier : identifiers) core_->withdraw(identifier);
}

void LinuxNotificationCenter::removePendingNotificationRequests(
    const std::vector<std::string>& identifiers) {
    for (const auto& identifier : identifiers) core_->withdraw(identifier);
}

void LinuxNotificationCenter::removeAllDeliveredNotifications() {
    core_->withdrawAll();
}

void LinuxNotificationCenter::removeAllPendingNotificationRequests() {
    core_->withdrawAll();
}

}  // namespace mev
