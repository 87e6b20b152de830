#include "bench/PollRig.hpp"

#include <stdexcept>

#include <nlohmann/json.hpp>

namespace mev::bench {
namespace {

constexpr const char* kHealthUrl = "http://127.0.0.1:18787/api/health";
constexpr const char* kActivityUrl = "http://127.0.0.1:18787/api/activity";
constexpr const char* kToken = "tok_0123456789abcdef";
constexpr const char* kUser = "anna";

void require(bool condition, const char* what) {
    if (!condition) throw std::runtime_error(std::string("poll rig: ") + what);
}

bool startsWith(const std::string& text, const char* prefix) {
    return text.rfind(prefix, 0) == 0;
}

}  // namespace

PollRig::PollRig() {
    platform.fakeDefaults.values.emplace(kDestinationKey, "mev@server.test");
    app = AppDelegate::create(platform);
    platform.application().setDelegate(app.get());
    platform.app.finishLaunching();
    platform.fakeQueue.runUntilIdle();

    auto probe = platform.openRequest(kHealthUrl);
    require(probe != nullptr, "no health probe after launch");
    probe->respond(200, R"({"ok": true})");
    platform.fakeQueue.runUntilIdle();
    platform.web->finishLoading();
    platform.fakeQueue.runUntilIdle();

    app->setSession(kToken, kUser);
    platform.fakeQueue.runUntilIdle();
    auto positioning = platform.openRequest(kActivityUrl);
    require(positioning != nullptr, "no feed request after the session was handed over");
    positioning->respond(200, nlohmann::json{{"cursor", kPosition},
                                             {"events", nlohmann::json::array()},
                                             {"has_more", false}}
                                  .dump());
    platform.fakeQueue.runUntilIdle();
    require(app->probe().feedOnline && app->probe().cursor == kPosition, "the feed did not come online");

    require(platform.window->userCloses() == false, "closing the window quit mev");
    platform.fakeQueue.runUntilIdle();
    require(!app->isForeground(), "the window is still in front");
    trim();
}

PollRig::~PollRig() {
    platform.app.terminate();
    platform.fakeQueue.runUntilIdle();
}

bool PollRig::poll(const std::string& body) {
    // Time moves on between answers as it does in use: far enough for every page's sound to
    // play (they are kept 0.3 s apart) and for the re-poll of a backlog to go out. The health
    // probe the timer sends meanwhile stays unanswered, so that it sends no other.
    platform.fakeQueue.advance(kRoundSeconds);
    if (!app->activityTask) app->pollActivity();
    auto task = app->activityTask;
    if (!task) return false;
    std::static_pointer_cast<fake::FakeHttpTask>(task)->respond(200, body);
    platform.fakeQueue.runUntilIdle();
    app->cursor = kPosition;
    return true;
}

int PollRig::answerOpenRequests(const std::string& feedBody) {
    int feeds = 0;
    for (const auto& task : platform.httpTasks) {
        if (task->finished() || task->cancelled) continue;
        if (startsWith(task->request.url, kActivityUrl)) {
            task->respond(200, feedBody);
            ++feeds;
        } else if (startsWith(task->request.url, kHealthUrl)) {
            task->respond(200, R"({"ok": true})");
        }
    }
    return feeds;
}

int PollRig::period(const std::string& feedBody) {
    platform.fakeQueue.advance(3.0);
    const int feeds = answerOpenRequests(feedBody);
    platform.fakeQueue.runUntilIdle();
    app->cursor = kPosition;
    return feeds;
}

void PollRig::trim() {
    notificationsPosted_ += static_cast<std::int64_t>(platform.notifications.added.size());
    platform.log.clear();
    std::erase_if(platform.httpTasks, [](const auto& task) { return task->finished(); });
    platform.notifications.added.clear();
    platform.notifications.deliveredList.clear();
    platform.notifications.removedDelivered.clear();
    platform.notifications.removedPending.clear();
    platform.fakeAudio.players.clear();
    platform.web->scripts.clear();
}

std::string PollRig::emptyPage() {
    return nlohmann::json{
        {"cursor", kPosition}, {"events", nlohmann::json::array()}, {"has_more", false}}
        .dump();
}

std::string PollRig::messagesPage(int events, bool hasMore) {
    nlohmann::json list = nlohmann::json::array();
    for (int i = 0; i < events; ++i) {
        nlohmann::json event = {
            {"id", kPosition + i},
            {"room_id", "general"},
            {"user_id", "boris"},
            {"name", "Борис Петрович Ильин"},
            {"text",
             "Привет! Посмотри, пожалуйста, отчёт за квартал — я добавила графики и "
             "замечания к разделу «Итоги». Если будут вопросы, напиши до вечера "
             "🙂"},
        };
        if (i % 10 == 9)
            event["file"] = {{"id", "f" + std::to_string(i)},
                             {"name", "Отчёт за IV квартал.pdf"},
                             {"size", 482113}};
        list.push_back(std::move(event));
    }
    return nlohmann::json{{"cursor", kPosition + events}, {"events", list}, {"has_more", hasMore}}
        .dump();
}

}  // namespace mev::bench
