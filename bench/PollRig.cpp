// SPDX-License-Identifier: GPL-3.0-or-later
#include "bench/PollRig.hpp"

#include <stdexcept>
#include <string_view>

#include <nlohmann/json.hpp>

#include "link/Destination.hpp"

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

// Whether a feed request's address asks from the position written as `digits`.
bool asksFrom(const std::string& url, std::string_view digits) {
    return url.size() > digits.size() && url[url.size() - digits.size() - 1] == '=' &&
           std::string_view(url).substr(url.size() - digits.size()) == digits;
}

// The position a feed request asks from: the digits that end its address.
std::int64_t positionIn(const std::string& url) {
    std::size_t at = url.size();
    while (at > 0 && url[at - 1] >= '0' && url[at - 1] <= '9') --at;
    require(at > 0 && at < url.size() && url[at - 1] == '=', "a feed request without its position");
    std::int64_t after = 0;
    for (; at < url.size(); ++at) after = after * 10 + (url[at] - '0');
    return after;
}

// Writes `value` over the PollRig::kDigits characters at `first`.
void writeDigits(char* first, std::int64_t value) {
    require(value >= 1'000'000'000'000 && value <= 9'999'999'999'999,
            "a page number outgrew its width");
    for (std::size_t i = PollRig::kDigits; i-- > 0; value /= 10)
        first[i] = static_cast<char>('0' + value % 10);
}

}  // namespace

FeedPage::FeedPage(const nlohmann::json& page, std::int64_t after)
    : body_(page.dump()), after_(after), afterDigits_(std::to_string(after)) {
    require(afterDigits_.size() == PollRig::kDigits, "a page for a position of another width");
    std::vector<std::int64_t> numbers{page.at("cursor").get<std::int64_t>()};
    for (const auto& event : page.at("events"))
        numbers.push_back(event.at("id").get<std::int64_t>());
    for (const std::int64_t number : numbers) {
        const std::string digits = std::to_string(number);
        require(digits.size() == PollRig::kDigits, "a page number of another width");
        // Numbers of this width are the page's own: each stands once in the text.
        const auto at = body_.find(digits);
        require(at != std::string::npos && body_.find(digits, at + 1) == std::string::npos,
                "a page number not found once");
        numbers_.push_back({at, number});
    }
}

const std::string& FeedPage::answer(const std::string& url) {
    // Nearly every round asks from where the page stands, or from the cursor it gave last;
    // comparing the address's last digits is cheaper than reading them.
    if (asksFrom(url, afterDigits_)) return body_;
    const Number& cursor = numbers_.front();
    moveTo(asksFrom(url, std::string_view(body_).substr(cursor.at, PollRig::kDigits))
               ? cursor.value
               : positionIn(url));
    return body_;
}

void FeedPage::moveTo(std::int64_t after) {
    const std::int64_t shift = after - after_;
    for (Number& number : numbers_) {
        number.value += shift;
        writeDigits(body_.data() + number.at, number.value);
    }
    after_ = after;
    writeDigits(afterDigits_.data(), after);
}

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
    // The first answer of a session places the cursor where the first round starts.
    positioning->respond(200, nlohmann::json{{"cursor", kPosition},
                                             {"events", nlohmann::json::array()},
                                             {"has_more", false}}
                                  .dump());
    platform.fakeQueue.runUntilIdle();
    require(app->probe().feedOnline && app->probe().cursor == kPosition,
            "the feed did not come online");

    require(platform.window->userCloses() == false, "closing the window quit mev");
    platform.fakeQueue.runUntilIdle();
    require(!app->isForeground(), "the window is still in front");
    trim();
}

PollRig::~PollRig() {
    platform.app.terminate();
    platform.fakeQueue.runUntilIdle();
}

fake::FakeHttpTask* PollRig::feedRequest() const {
    // The feed has one request in flight at most, and it is the newest one it sent.
    const auto& tasks = platform.httpTasks;
    for (auto it = tasks.rbegin(); it != tasks.rend(); ++it) {
        if (!startsWith((*it)->request.url, kActivityUrl)) continue;
        return (*it)->finished() ? nullptr : it->get();
    }
    return nullptr;
}

bool PollRig::poll(FeedPage& page) {
    // Time moves on between answers as it does in use: far enough for every page's sound to
    // play (they are kept 0.3 s apart) and for the re-poll of a backlog to go out. The health
    // probe the timer sends meanwhile stays unanswered, so that it sends no other.
    platform.fakeQueue.advance(kRoundSeconds);
    fake::FakeHttpTask* task = feedRequest();
    if (!task) {
        app->pollActivity();
        task = feedRequest();
    }
    if (!task) return false;
    task->respond(200, page.answer(task->request.url));
    platform.fakeQueue.runUntilIdle();
    return true;
}

int PollRig::answerOpenRequests(FeedPage& feedPage) {
    int feeds = 0;
    for (const auto& task : platform.httpTasks) {
        if (task->finished() || task->cancelled) continue;
        if (startsWith(task->request.url, kActivityUrl)) {
            task->respond(200, feedPage.answer(task->request.url));
            ++feeds;
        } else if (startsWith(task->request.url, kHealthUrl)) {
            task->respond(200, R"({"ok": true})");
        }
    }
    return feeds;
}

int PollRig::period(FeedPage& feedPage) {
    platform.fakeQueue.advance(3.0);
    const int feeds = answerOpenRequests(feedPage);
    platform.fakeQueue.runUntilIdle();
    return feeds;
}

void PollRig::trim() {
    notificationsPosted_ += static_cast<std::int64_t>(platform.notifications.added.size());
    platform.log.clear();
    std::erase_if(platform.httpTasks, [](const auto& task) { return task->finished(); });
    platform.notifications.added.clear();
    platform.notifications.rooms.withdrawAll();
    platform.notifications.removedDelivered.clear();
    platform.notifications.removedPending.clear();
    platform.fakeAudio.players.clear();
    platform.web->scripts.clear();
}

FeedPage PollRig::emptyPage() {
    return FeedPage(
        {{"cursor", kPosition}, {"events", nlohmann::json::array()}, {"has_more", false}},
        kPosition);
}

FeedPage PollRig::messagesPage(int events, bool hasMore) {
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
    return FeedPage({{"cursor", kPosition + events}, {"events", list}, {"has_more", hasMore}},
                    kPosition);
}

}  // namespace mev::bench
