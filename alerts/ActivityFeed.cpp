// SPDX-License-Identifier: GPL-3.0-or-later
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

ActivityFeed::ActivityFeed(Network& network) : network_(network) {}
ActivityFeed::~ActivityFeed() = default;

void ActivityFeed::setTimer(std::unique_ptr<Timer> timer) {
    timer_ = std::move(timer);
}

void ActivityFeed::cancelTimer() {
    if (timer_) timer_->cancel();
}

void ActivityFeed::poll(const std::string& token, const std::string& userID,
                        std::function<void(FeedOutcome)> finished) {
    if (task_) return;
    const std::int64_t after = cursor_;
    HttpRequest request;
    request.method = "GET";
    request.url = network_.url(endpoint::kActivityPath + std::to_string(after));
    request.headers.emplace_back("Authorization", "Bearer " + token);
    request.timeoutSeconds = kActivityTimeoutSeconds;
    // One byte past the page's limit is enough to refuse it; nothing more is read.
    request.maxBodyBytes = static_cast<std::int64_t>(MevActivityPage::kMaxBodyBytes);
    request.cachePolicy = CachePolicy::ProtocolDefault;
    task_ = network_.session().dataTask(request,
                                        [this, ticket = request_.renew(), after, userID,
                                         finished = std::move(finished)](DataTaskResult result) {
                                            // An answer of an earlier session or from before
                                            // termination: the request in flight now belongs to the
                                            // newer state and is left alone.
                                            if (!ticket.current()) return;
                                            task_.reset();
                                            finished(answered(result, after, userID));
                                        });
    if (task_) task_->resume();
}

FeedOutcome ActivityFeed::answered(const DataTaskResult& result, std::int64_t after,
                                   const std::string& userID) {
    FeedOutcome outcome;
    // 401 is looked at before anything else, the error included.
    if (result.response && result.response->statusCode == 401) {
        outcome.kind = FeedOutcome::Kind::Expired;
        return outcome;
    }
    const auto page = acceptedPage(result, after);
    if (!page) {
        // Only the first failure of an outage after the feed was established is told.
        outcome.kind = FeedOutcome::Kind::Lost;
        outcome.tell = established_ && !hadFailure_;
        if (outcome.tell) hadFailure_ = true;
        online_ = false;
        return outcome;
    }
    outcome.kind = FeedOutcome::Kind::Page;
    outcome.recovered = established_ && hadFailure_;
    cursor_ = page->cursor;
    established_ = true;
    online_ = true;
    hadFailure_ = false;
    for (const auto& event : page->events) {
        const std::string* eventUser = json::stringMember(event, "user_id");
        if (eventUser && *eventUser == userID) continue;
        outcome.events.push_back(event);
    }
    outcome.moreWaiting = page->hasMore;
    return outcome;
}

void ActivityFeed::cancelTask() {
    request_.advance();
    if (task_) task_->cancel();
}

void ActivityFeed::restart() {
    // Its completion still arrives, with a cancellation error, and is dropped there.
    request_.advance();
    if (auto task = std::exchange(task_, nullptr)) task->cancel();
    cursor_ = 0;
    established_ = false;
    online_ = false;
    hadFailure_ = false;
}

std::optional<MevActivityPage> ActivityFeed::acceptedPage(const DataTaskResult& result,
                                                          std::int64_t after) {
    if (result.error) return std::nullopt;
    if (!result.response || result.response->statusCode != 200) return std::nullopt;
    if (!result.body) return std::nullopt;
    return MevActivityPage::parse(*result.body, after);
}

}  // namespace mev
