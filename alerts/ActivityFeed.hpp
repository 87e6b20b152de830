// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/Epoch.hpp"
#include "core/MevActivityPage.hpp"

namespace mev {

class HttpTask;
class Network;
class Timer;
struct DataTaskResult;

// What one answer of the feed comes to, for its owner to act on.
struct FeedOutcome {
    enum class Kind {
        Expired,  // HTTP 401: the session has ended
        Lost,     // any other failure; the cursor stays, so nothing is skipped
        Page,     // an accepted page; the cursor has moved
    };
    Kind kind = Kind::Lost;
    // Lost: the first failure of an outage after the feed was established, the one the user
    // is told of.
    bool tell = false;
    // Page: it ends an outage the user was told of.
    bool recovered = false;
    // Page: the other users' new events, in their order.
    std::vector<nlohmann::json> events;
    // Page: the server holds more events after these.
    bool moreWaiting = false;
};

// Polling of the activity feed: the request in flight, the cursor, and whether the feed is up.
class ActivityFeed {
public:
    explicit ActivityFeed(Network& network);
    ~ActivityFeed();

    void setTimer(std::unique_ptr<Timer> timer);
    // The timer stays in place, cancelled.
    void cancelTimer();

    bool inFlight() const { return task_ != nullptr; }
    std::int64_t cursor() const { return cursor_; }
    bool established() const { return established_; }
    bool online() const { return online_; }
    bool hadFailure() const { return hadFailure_; }

    // Sends one request from the cursor with the bearer token, unless one is in flight.
    // `finished` learns the outcome of the answer; the answer of a request cancelled by
    // restart() or cancelTask() is never reported.
    void poll(const std::string& token, const std::string& userID,
              std::function<void(FeedOutcome)> finished);
    // Termination: the request in flight is cancelled and its answer dropped; the field keeps
    // it, so no new poll starts.
    void cancelTask();
    // A new session: the request in flight is cancelled and dropped, polling starts from 0.
    void restart();

    // The page of a successful answer, checked; nothing for every kind of failure.
    static std::optional<MevActivityPage> acceptedPage(const DataTaskResult& result,
                                                       std::int64_t after);

private:
    FeedOutcome answered(const DataTaskResult& result, std::int64_t after,
                         const std::string& userID);

    Network& network_;
    std::unique_ptr<Timer> timer_;    // activityTimer
    std::shared_ptr<HttpTask> task_;  // activityTask
    std::int64_t cursor_ = 0;         // cursor
    bool established_ = false;        // established
    bool online_ = false;             // feedOnline
    bool hadFailure_ = false;         // hadFeedFailure
    Epoch request_;                   // of the request in flight
};

}  // namespace mev
