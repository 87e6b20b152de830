// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/linux/system/LinuxNotificationCenter.hpp"

#include <algorithm>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <utility>

#include <gio/gio.h>

#include "core/Text.hpp"
#include "platform/NotificationRooms.hpp"
#include "platform/NotificationScreen.hpp"
#include "platform/linux/system/DBusCall.hpp"
#include "platform/linux/system/GLibKit.hpp"

namespace mev {

namespace {

constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr const char* kInterface = "org.freedesktop.Notifications";
// mev's icon, as installed in the icon theme.
// The icon installed under the application id.
constexpr const char* kAppIcon = MEV_APPLICATION_ID;

using ErrorCompletion = std::function<void(std::optional<PlatformError>)>;
using StatusCompletion = std::function<void(AuthorizationStatus)>;

constexpr std::size_t kMaxTitleBytes = kNotificationTitleBytes;
constexpr std::size_t kMaxBodyBytes = kNotificationBodyBytes;
// Notify calls in any one second at most: a daemon sent thousands in a few seconds ran out of
// memory (X BadAlloc) and died.
constexpr std::size_t kNotifiesPerSecond = 10;
// Counted over a little more than a second, so that the bus's delays cannot squeeze one more
// into a second as the daemon sees it.
constexpr gint64 kNotifyWindow = G_USEC_PER_SEC + G_USEC_PER_SEC / 10;

std::string validUtf8(const std::string& text) {
    glib::CharPtr valid(g_utf8_make_valid(text.c_str(), static_cast<gssize>(text.size())));
    return valid.get();
}

std::string markupEscaped(const std::string& text) {
    glib::CharPtr escaped(g_markup_escape_text(text.c_str(), static_cast<gssize>(text.size())));
    return escaped.get();
}

// The body as markup within the byte bound: the text is cut before it is escaped, so that no
// entity is cut in half.
std::string boundedBody(const std::string& body) {
    std::string text = text::bounded(validUtf8(body), kMaxBodyBytes);
    std::string escaped = markupEscaped(text);
    while (escaped.size() > kMaxBodyBytes) {
        // A byte of text is at most six of markup ("&quot;"): leaving out a sixth of the excess
        // never cuts more than needed, and the excess shrinks every round.
        const std::size_t excess = escaped.size() - kMaxBodyBytes;
        text = text::bounded(text, text.size() - std::max<std::size_t>(excess / 6, 1));
        escaped = markupEscaped(text);
    }
    return escaped;
}

}  // namespace

struct LinuxNotificationCenter::Core : std::enable_shared_from_this<Core> {
    // The transport of one room's notification (see NotificationRooms for what it shows). A
    // burst is sent once per room, on idle.
    struct Slot {
        std::uint32_t id = 0;  // the server's id of what is on screen, 0 for nothing
        std::optional<RoomNotification> waiting;   // to send
        std::optional<RoomNotification> onScreen;  // as last sent
        std::vector<ErrorCompletion> completions;
        bool queued = false;   // waiting for the bus
        bool sending = false;  // its Notify is on the way
        // The room was withdrawn while its Notify was on the way.
        bool closeWhenSent = false;
    };

    std::function<bool()> applicationIsActive;
    NotificationCenterDelegate* delegate = nullptr;

    enum class Bus { Connecting, Ready, Failed } busState = Bus::Connecting;
    glib::ObjectPtr<GDBusConnection> bus;
    glib::ObjectPtr<GCancellable> cancellable{g_cancellable_new()};
    std::vector<std::function<void(GDBusConnection*)>> waitingForBus;
    guint nameWatch = 0;
    guint signalSubscription = 0;
    guint flushSource = 0;
    // The unique bus name of the running notification service: only its signals count.
    std::string serviceOwner;
    // Whether the watch has reported the service's first state; changes after it are told.
    bool serviceSeen = false;

    // The daemon takes markup: the composed body is measured escaped, so that escaping never
    // cuts off the count at its end.
    NotificationRooms rooms{
        [](std::string_view text) { return markupEscaped(validUtf8(std::string(text))).size(); }};
    // Which rooms are on screen on their own, and which share the summary.
    NotificationScreen screen;
    // When the last Notify calls went out: no more than kNotifiesPerSecond in any second.
    std::deque<gint64> recentNotifies;
    guint rateSource = 0;
    std::map<std::string, Slot> slots;
    std::map<std::uint32_t, std::string> slotById;
    // Posts whose answer (from the delegate) has not come yet. Withdrawing an identifier drops
    // its entry, so a late answer does not show it.
    std::map<std::string, std::uint64_t> unanswered;
    std::uint64_t nextPost = 1;

    std::weak_ptr<Core> weak() { return weak_from_this(); }

    void connect();
    void busReady(GDBusConnection* connection);
    void withBus(std::function<void(GDBusConnection*)> action);
    void onSignal(const char* sender, const char* member, GVariant* parameters);
    void serverClosed(std::uint32_t id);
    void serviceLost();
    void serviceChanged();

    void queryStatus(StatusCompletion completion);
    void decideAndShow(const NotificationRequest& request, ErrorCompletion completion);
    void show(const NotificationRequest& request, std::uint64_t post, ErrorCompletion completion);
    void scheduleFlush();
    void scheduleFlushAt(gint64 when);
    void forget(const std::string& key);
    void flush();
    void send(const std::string& key);
    void sent(const std::string& key, GVariant* reply, const GError* error,
              std::vector<ErrorCompletion> completions);
    void apply(const std::vector<NotificationRooms::Change>& changes);
    void dropIfIdle(const std::string& key);
    void close(std::uint32_t id);
    void closeSlot(const std::string& key);
    void withdraw(const std::string& identifier);
    void withdrawAll();

    ~Core() {
        g_cancellable_cancel(cancellable.get());
        if (flushSource) g_source_remove(flushSource);
        if (rateSource) g_source_remove(rateSource);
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

// A burst's requests are answered together, on one turn.
void deliverAll(std::vector<ErrorCompletion> completions,
                const std::optional<PlatformError>& error) {
    if (completions.empty()) return;
    glib::runOnMainLoop([completions = std::move(completions), error] {
        for (const auto& completion : completions) {
            if (completion) glib::guarded([&] { completion(error); });
        }
    });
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
                    core->serviceChanged();
                }
            },
            [](GDBusConnection*, const gchar*, gpointer data) {
                if (auto core = static_cast<std::weak_ptr<Core>*>(data)->lock()) {
                    core->serviceLost();
                    core->serviceChanged();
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
        const auto found = slotById.find(id);
        if (found == slotById.end()) return;
        const std::string key = found->second;
        const Slot& slot = slots.at(key);
        // The summary stands for no one room: what was sent is what was clicked.
        const RoomNotification* shown = key == NotificationScreen::kSummaryKey
                                            ? (slot.onScreen ? &*slot.onScreen : nullptr)
                                            : rooms.shown(key);
        if (!shown) return;
        NotificationResponse response;
        const bool isDefault = g_strcmp0(action, "default") == 0;
        response.actionIdentifier = isDefault ? kDefaultActionIdentifier : std::string(action);
        response.notification = Notification{shown->identifier, shown->userInfo};
        // A clicked room has done its work; not every server closes it by itself.
        if (isDefault) closeSlot(key);
        if (delegate) delegate->userNotificationCenterDidReceive(response, [] {});
    } else if (g_strcmp0(member, "NotificationClosed") == 0 &&
               g_variant_is_of_type(parameters, G_VARIANT_TYPE("(uu)"))) {
        guint32 id = 0;
        guint32 reason = 0;
        g_variant_get(parameters, "(uu)", &id, &reason);
        serverClosed(id);
    }
}

void LinuxNotificationCenter::Core::serverClosed(std::uint32_t id) {
    const auto found = slotById.find(id);
    if (found == slotById.end()) return;
    const std::string key = found->second;
    slotById.erase(found);
    Slot& slot = slots.at(key);
    if (slot.id == id) slot.id = 0;
    dropIfIdle(key);
}

void LinuxNotificationCenter::Core::serviceLost() {
    // A new service knows nothing of the old one's notifications.
    serviceOwner.clear();
    slotById.clear();
    std::vector<std::string> keys;
    for (auto& [key, slot] : slots) {
        slot.id = 0;
        keys.push_back(key);
    }
    for (const auto& key : keys) dropIfIdle(key);
}

void LinuxNotificationCenter::Core::serviceChanged() {
    // The first report is the state at the start, which the first status query reads anyway.
    if (!std::exchange(serviceSeen, true)) return;
    glib::runOnMainLoop([weakCore = weak()] {
        auto core = weakCore.lock();
        if (core && core->delegate) core->delegate->notificationServiceChanged();
    });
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
    const auto pending = unanswered.find(request.identifier);
    if (pending != unanswered.end() && pending->second == post) unanswered.erase(pending);

    // Answered when the room's notification is sent, or when it needs no sending.
    const std::string key = NotificationRooms::keyOf(request);
    slots[key].completions.push_back(std::move(completion));
    apply(screen.apply(rooms.post(request)));
    if (!screen.folded(key)) return;
    // In the summary: the room has nothing of its own to send.
    const auto found = slots.find(key);
    if (found == slots.end()) return;
    deliverAll(std::exchange(found->second.completions, {}), std::nullopt);
    const Slot& slot = found->second;
    if (slot.id == 0 && !slot.queued && !slot.sending && !slot.waiting) slots.erase(found);
}

void LinuxNotificationCenter::Core::apply(const std::vector<NotificationRooms::Change>& changes) {
    for (const auto& change : changes) {
        if (!change.shown) {
            closeSlot(change.key);
            continue;
        }
        Slot& slot = slots[change.key];
        if (slot.id != 0 && !slot.sending && !slot.queued && slot.onScreen == change.shown) {
            // Back to what is on screen already.
            slot.waiting.reset();
            deliverAll(std::exchange(slot.completions, {}), std::nullopt);
            continue;
        }
        // An older state still waiting is superseded: it is answered with this one.
        slot.waiting = change.shown;
        scheduleFlush();
    }
}

void LinuxNotificationCenter::Core::scheduleFlush() {
    if (flushSource) return;
    flushSource = g_idle_add_full(
        G_PRIORITY_DEFAULT_IDLE,
        [](gpointer data) -> gboolean {
            if (auto core = static_cast<std::weak_ptr<Core>*>(data)->lock()) {
                core->flushSource = 0;
                glib::guarded([&] { core->flush(); });
            }
            return G_SOURCE_REMOVE;
        },
        glib::box(weak()), glib::destroyBox<std::weak_ptr<Core>>);
}

void LinuxNotificationCenter::Core::scheduleFlushAt(gint64 when) {
    if (rateSource) return;
    const gint64 wait = std::max<gint64>(when - g_get_monotonic_time(), 0);
    rateSource = g_timeout_add_full(
        G_PRIORITY_DEFAULT, static_cast<guint>(wait / 1000 + 1),
        [](gpointer data) -> gboolean {
            if (auto core = static_cast<std::weak_ptr<Core>*>(data)->lock()) {
                core->rateSource = 0;
                glib::guarded([&] { core->flush(); });
            }
            return G_SOURCE_REMOVE;
        },
        glib::box(weak()), glib::destroyBox<std::weak_ptr<Core>>);
}

void LinuxNotificationCenter::Core::flush() {
    std::vector<std::string> ready;
    for (const auto& [key, slot] : slots) {
        if (slot.waiting && !slot.queued && !slot.sending) ready.push_back(key);
    }
    const gint64 now = g_get_monotonic_time();
    while (!recentNotifies.empty() && now - recentNotifies.front() >= kNotifyWindow) {
        recentNotifies.pop_front();
    }
    for (const auto& key : ready) {
        if (recentNotifies.size() >= kNotifiesPerSecond) {
            // The rest wait, each merged into its latest state, until the second is over.
            scheduleFlushAt(recentNotifies.front() + kNotifyWindow);
            return;
        }
        recentNotifies.push_back(now);
        send(key);
    }
}

void LinuxNotificationCenter::Core::send(const std::string& key) {
    slots.at(key).queued = true;
    withBus([this, key](GDBusConnection* connection) {
        Slot& slot = slots.at(key);
        slot.queued = false;
        auto completions = std::exchange(slot.completions, {});
        auto waiting = std::exchange(slot.waiting, std::nullopt);
        if (!waiting) {
            // Withdrawn while the bus was still connecting.
            dropIfIdle(key);
            return;
        }
        if (!connection) {
            deliverAll(std::move(completions), PlatformError{kNotificationErrorDomain, 1,
                                                             "Служба уведомлений недоступна."});
            dropIfIdle(key);
            return;
        }
        const RoomNotification& request = *waiting;
        const std::uint32_t replaced = slot.id;
        slot.sending = true;

        const std::string title = text::bounded(validUtf8(request.title), kMaxTitleBytes);
        const std::string body = boundedBody(request.body);
        GVariantBuilder actions;
        g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
        g_variant_builder_add(&actions, "s", "default");
        g_variant_builder_add(&actions, "s", "Открыть");
        for (const auto& action : request.actions) {
            if (action.identifier == "default") continue;
            g_variant_builder_add(&actions, "s", action.identifier.c_str());
            g_variant_builder_add(&actions, "s",
                                  text::bounded(validUtf8(action.title), 256).c_str());
        }
        GVariantBuilder hints;
        g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
        g_variant_builder_add(&hints, "{sv}", "desktop-entry",
                              g_variant_new_string(MEV_APPLICATION_ID));
        g_variant_builder_add(&hints, "{sv}", "category", g_variant_new_string("im.received"));
        // mev plays its own sounds.
        g_variant_builder_add(&hints, "{sv}", "suppress-sound", g_variant_new_boolean(TRUE));

        dbus::call(connection, kService, kPath, kInterface, "Notify",
                   g_variant_new("(susssasa{sv}i)", "mev", replaced, kAppIcon, title.c_str(),
                                 body.c_str(), &actions, &hints, -1),
                   G_VARIANT_TYPE("(u)"), cancellable.get(),
                   [weakCore = weak(), key, completions = std::move(completions), shown = *waiting](
                       GVariant* reply, const GError* error) mutable {
                       if (auto core = weakCore.lock()) {
                           if (reply) core->slots.at(key).onScreen = std::move(shown);
                           core->sent(key, reply, error, std::move(completions));
                       }
                   });
    });
}

void LinuxNotificationCenter::Core::sent(const std::string& key, GVariant* reply,
                                         const GError* error,
                                         std::vector<ErrorCompletion> completions) {
    Slot& slot = slots.at(key);
    slot.sending = false;
    if (!reply) {
        deliverAll(std::move(completions),
                   PlatformError{
                       kNotificationErrorDomain, error ? error->code : 1,
                       "Не удалось показать уведомление: " + glib::messageOf(error, "нет ответа")});
    } else {
        guint32 id = 0;
        g_variant_get(reply, "(u)", &id);
        if (std::exchange(slot.closeWhenSent, false)) {
            close(id);
        } else {
            if (slot.id != 0 && slot.id != id) slotById.erase(slot.id);
            slot.id = id;
            slotById[id] = key;
        }
        deliverAll(std::move(completions), std::nullopt);
    }
    // Requests that came while the server was answering go out with the id it gave.
    if (slot.waiting) {
        scheduleFlush();
        return;
    }
    dropIfIdle(key);
}

void LinuxNotificationCenter::Core::dropIfIdle(const std::string& key) {
    const auto found = slots.find(key);
    if (found == slots.end()) return;
    const Slot& slot = found->second;
    if (slot.id != 0 || slot.queued || slot.sending || slot.waiting) return;
    // Gone from the screen: the room's next message starts afresh.
    forget(key);
    slots.erase(found);
}

void LinuxNotificationCenter::Core::forget(const std::string& key) {
    rooms.dismiss(key);
    // The summary takes the rooms it stood for with it.
    for (const auto& room : screen.dismiss(key)) rooms.dismiss(room);
}

void LinuxNotificationCenter::Core::close(std::uint32_t id) {
    if (!bus) return;
    dbus::call(bus.get(), kService, kPath, kInterface, "CloseNotification",
               g_variant_new("(u)", id), nullptr, cancellable.get(),
               [](GVariant*, const GError*) {});
}

void LinuxNotificationCenter::Core::closeSlot(const std::string& key) {
    forget(key);
    const auto found = slots.find(key);
    if (found == slots.end()) return;
    Slot& slot = found->second;
    if (slot.id != 0) {
        slotById.erase(slot.id);
        close(std::exchange(slot.id, 0));
    }
    if (slot.sending) slot.closeWhenSent = true;
    slot.waiting.reset();
    // Not shown is not a failure.
    deliverAll(std::exchange(slot.completions, {}), std::nullopt);
    slot.onScreen.reset();
    dropIfIdle(key);
}

void LinuxNotificationCenter::Core::withdraw(const std::string& identifier) {
    unanswered.erase(identifier);
    apply(screen.apply(rooms.withdraw(identifier)));
}

void LinuxNotificationCenter::Core::withdrawAll() {
    unanswered.clear();
    apply(screen.apply(rooms.withdrawAll()));
    std::vector<std::string> keys;
    for (const auto& entry : slots) keys.push_back(entry.first);
    for (const auto& key : keys) closeSlot(key);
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
