#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/MevActivityPage.hpp"

namespace mev {

class HttpTask;
class Network;
class Timer;
struct DataTaskResult;

// Polling of the activity feed: the request in flight, the cursor, and whether the feed is up.
class ActivityFeed {
public:
    ActivityFeed();
    ~ActivityFeed();

    void setTimer(std::unique_ptr<Timer> timer);
    // The timer stays in place, cancelled.
    void cancelTimer();

    bool inFlight() const { return task_ != nullptr; }
    std::int64_t cursor() const { return cursor_; }
    bool established() const { return established_; }
    bool online() const { return online_; }
    bool hadFailure() const { return hadFailure_; }

    // Sends one request from the cursor with the bearer token. `finished` gets the answer and
    // the position it was asked from; the request counts as in flight until taskEnded().
    void send(Network& network, const std::string& token,
              std::function<void(const DataTaskResult&, std::int64_t after, std::uint64_t serial)>
                  finished);
    void taskEnded() { task_.reset(); }
    // Cancels the request in flight; the field keeps it, so no new poll starts.
    void cancelTask();
    // A new session: the request in flight is cancelled and dropped, polling starts from 0.
    void restart();
    // The request in flight went through a connection that is likely dead: it is cancelled and
    // its answer ignored; the cursor stays, so the next poll asks for the same events.
    void abandonRequest();
    // Whether the answer to request `serial` is still awaited.
    bool awaiting(std::uint64_t serial) const { return task_ && serial == serial_; }

    // A failed answer. True when it is the first failure of an outage after the feed was
    // established, the one the user is told of.
    bool failed();
    // An accepted page moves the cursor. True when it ends an outage the user was told of.
    bool succeeded(std::int64_t nextCursor);

    // The page of a successful answer, checked; nothing for every kind of failure.
    static std::optional<MevActivityPage> acceptedPage(const DataTaskResult& result,
                                                       std::int64_t after);
    // The events not written by `userID`, in their order.
    static std::vector<const nlohmann::json*> othersEvents(
        const MevActivityPage& page, const std::optional<std::string>& userID);

private:
    std::unique_ptr<Timer> timer_;    // activityTimer
    std::shared_ptr<HttpTask> task_;  // activityTask
    std::int64_t cursor_ = 0;         // cursor
    bool established_ = false;        // established
    bool online_ = false;             // feedOnline
    bool hadFailure_ = false;         // hadFeedFailure
    std::uint64_t serial_ = 0;        // of the request in flight
};

}  // namespace mev
