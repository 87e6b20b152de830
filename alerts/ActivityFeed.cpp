#include "alerts/ActivityFeed.hpp"

#include <utility>

#include "core/Json.hpp"
#include "link/Endpoint.hpp"
#include "link/Network.hpp"
#include "platform/HttpSession.hpp"
#include "platform/MainQueue.hpp"

namespace mev {
namespace {

constexpr double kActivityTimeoutSeconds = 60;

}  // namespace

ActivityFeed::ActivityFeed() = default;
ActivityFeed::~ActivityFeed() = default;

void ActivityFeed::setTimer(std::unique_ptr<Timer> timer) {
    timer_ = std::move(timer);
}

void ActivityFeed::cancelTimer() {
    if (timer_) timer_->cancel();
}

void ActivityFeed::send(
    Network& network, const std::string& token,
    std::function<void(const DataTaskResult&, std::int64_t, std::uint64_t)> finished) {
    const std::int64_t after = cursor_;
    const std::uint64_t serial = ++serial_;
    HttpRequest request;
    request.method = "GET";
    request.url = network.url(endpoint::kActivityPath + std::to_string(after));
    request.headers.emplace_back("Authorization", "Bearer " + token);
    request.timeoutSeconds = kActivityTimeoutSeconds;
    // One byte past the page's limit is enough to refuse it; nothing more is read.
    request.maxBodyBytes = static_cast<std::int64_t>(MevActivityPage::kMaxBodyBytes);
    request.cachePolicy = CachePolicy::ProtocolDefault;
    task_ = network.session().dataTask(
        request, [finished = std::move(finished), after, serial](DataTaskResult result) {
            finished(result, after, serial);
        });
    if (task_) task_->resume();
}

void ActivityFeed::cancelTask() {
    if (task_) task_->cancel();
}

void ActivityFeed::restart() {
    // Its completion still arrives, with a cancellation error, and is discarded there because
    // the generation no longer matches.
    if (auto task = std::exchange(task_, nullptr)) task->cancel();
    cursor_ = 0;
    established_ = false;
    online_ = false;
    hadFailure_ = false;
}

void ActivityFeed::abandonRequest() {
    ++serial_;
    if (auto task = std::exchange(task_, nullptr)) task->cancel();
}

bool ActivityFeed::failed() {
    // The cursor stays where it is, so nothing is skipped.
    const bool announce = established_ && !hadFailure_;
    if (announce) hadFailure_ = true;
    online_ = false;
    return announce;
}

bool ActivityFeed::succeeded(std::int64_t nextCursor) {
    const bool recovering = established_ && hadFailure_;
    cursor_ = nextCursor;
    established_ = true;
    online_ = true;
    hadFailure_ = false;
    return recovering;
}

std::optional<MevActivityPage> ActivityFeed::acceptedPage(const DataTaskResult& result,
                                                          std::int64_t after) {
    if (result.error) return std::nullopt;
    if (!result.response || result.response->statusCode != 200) return std::nullopt;
    if (!result.body) return std::nullopt;
    return MevActivityPage::parse(*result.body, after);
}

std::vector<const nlohmann::json*> ActivityFeed::othersEvents(
    const MevActivityPage& page, const std::optional<std::string>& userID) {
    std::vector<const nlohmann::json*> selected;
    for (const auto& event : page.events) {
        const std::string* eventUser = json::stringMember(event, "user_id");
        if (eventUser && userID && *eventUser == *userID) continue;
        selected.push_back(&event);
    }
    return selected;
}

}  // namespace mev
