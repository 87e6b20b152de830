#include <string>
#include <vector>

#include "app/AppDelegate.hpp"
#include "core/Json.hpp"
#include "core/MevActivityPage.hpp"

namespace mev {
namespace {

constexpr const char* kActivityPath = "/api/activity?after=";
constexpr double kActivityTimeoutSeconds = 60;
// A backlog is drained one page after another, this far apart.
constexpr double kMorePagesDelaySeconds = 0.1;

const nlohmann::json kExpiredNotice = {
    {"event", "error"},
    {"title", "Войдите снова"},
    {"body", "Сессия завершена. Переписка сохранена на сервере."},
};
const nlohmann::json kLostNotice = {
    {"event", "error"},
    {"title", "Нет связи"},
    {"body", "mev подключится снова автоматически."},
};
const nlohmann::json kRecoveredNotice = {
    {"event", "reconnected"},
    {"title", "Снова на связи"},
    {"body", "Получение сообщений восстановлено."},
};

// The page, when the answer is a success; nothing for every kind of failure.
std::optional<MevActivityPage> acceptedPage(const DataTaskResult& result, std::int64_t after) {
    if (result.error) return std::nullopt;
    if (!result.response || result.response->statusCode != 200) return std::nullopt;
    if (!result.body) return std::nullopt;
    return MevActivityPage::parse(*result.body, after);
}

}  // namespace

void AppDelegate::pollActivity() {
    if (shuttingDown) return;
    // One request at a time.
    if (activityTask) return;
    if (!sessionToken || !sessionUserID) return;

    const std::int64_t startGeneration = generation;
    const std::int64_t after = cursor;
    const std::optional<std::string> user = sessionUserID;

    HttpRequest request;
    request.method = "GET";
    request.url = base + kActivityPath + std::to_string(after);
    request.headers.emplace_back("Authorization", "Bearer " + *sessionToken);
    request.timeoutSeconds = kActivityTimeoutSeconds;
    request.cachePolicy = CachePolicy::ProtocolDefault;

    activityTask = network().dataTask(
        request, [weak = weakSelf(), startGeneration, after, user](DataTaskResult result) {
            if (auto self = weak.lock())
                self->activityFinished(result, startGeneration, after, user);
        });
    if (activityTask) activityTask->resume();
}

void AppDelegate::activityFinished(const DataTaskResult& result, std::int64_t generationAtStart,
                                   std::int64_t after,
                                   const std::optional<std::string>& userAtStart) {
    // An answer of an earlier session or from before termination: activityTask now belongs
    // to the newer state and is left alone.
    if (generation != generationAtStart) return;
    if (shuttingDown) return;
    activityTask.reset();

    // 401 is looked at before anything else, the error included.
    if (result.response && result.response->statusCode == 401) {
        setSession(std::nullopt, std::nullopt);
        dispatchEvent("mev-native-event", kExpiredNotice);
        return;
    }

    const auto page = acceptedPage(result, after);
    if (!page) {
        // A failed answer leaves the cursor where it is, so nothing is skipped. Only the first
        // failure of an outage after the feed was established is announced.
        if (established && !hadFeedFailure) {
            hadFeedFailure = true;
            playEventSound("error");
            if (isForeground()) dispatchEvent("mev-native-event", kLostNotice);
        }
        feedOnline = false;
        updateStatus();
        return;
    }

    const bool recovering = established && hadFeedFailure;
    cursor = page->cursor;
    established = true;
    feedOnline = true;
    hadFeedFailure = false;
    if (recovering) {
        playEventSound("reconnected");
        if (isForeground()) dispatchEvent("mev-native-event", kRecoveredNotice);
    }

    // The signed-in user's own events are skipped; the rest keep their order.
    std::vector<const nlohmann::json*> selected;
    for (const auto& event : page->events) {
        const std::string* eventUser = json::stringMember(event, "user_id");
        if (eventUser && userAtStart && *eventUser == *userAtStart) continue;
        selected.push_back(&event);
    }
    // One page sounds at most once: on its last new event.
    for (std::size_t i = 0; i < selected.size(); ++i) {
        receive(*selected[i], i + 1 == selected.size());
    }
    updateStatus();

    if (page->hasMore) {
        platform_.queue().after(kMorePagesDelaySeconds, [weak = weakSelf()] {
            if (auto self = weak.lock()) self->pollActivity();
        });
    }
}

}  // namespace mev
