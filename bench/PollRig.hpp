// SPDX-License-Identifier: GPL-3.0-or-later
// mev's controller on the fake platform, launched, with the web client ready, a session
// handed over, the feed online and the window closed (so that new events become system
// notifications): the state in which mev polls for hours. The benchmarks of the poll path run
// in it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/AppDelegate.hpp"
#include "tests/fake/FakePlatform.hpp"

namespace mev::bench {

// A feed answer that follows the cursor. The cursor moves on with every accepted page, so
// its numbers (the cursor and the event ids) are rewritten in place for the position each
// request asks from; one page built once serves every round at the cost of a few digit writes.
class FeedPage {
public:
    // `page` is an answer to a request from `after`; its numbers have PollRig::kDigits digits.
    FeedPage(const nlohmann::json& page, std::int64_t after);

    // The body of the same page for the feed request to `url`, from the position it asks.
    const std::string& answer(const std::string& url);

private:
    struct Number {
        std::size_t at;  // where its digits start in the body
        std::int64_t value;
    };
    void moveTo(std::int64_t after);

    std::string body_;
    std::int64_t after_;
    std::string afterDigits_;
    std::vector<Number> numbers_;  // the cursor first, then the event ids
};

class PollRig {
public:
    // Every number the pages rewrite keeps this many digits for as long as any run lasts.
    static constexpr int kDigits = 13;
    static constexpr std::int64_t kPosition = 1'000'000'000'000;
    static constexpr double kRoundSeconds = 0.35;

    PollRig();
    ~PollRig();
    PollRig(const PollRig&) = delete;
    PollRig& operator=(const PollRig&) = delete;

    // One poll, kRoundSeconds after the last one: pollActivity() (unless the timer or the
    // re-poll of a backlog already sent the request), the answer `page` with status 200 from
    // the position asked, and the completion. False when no request went out.
    bool poll(FeedPage& page);
    // Three seconds of mev's life: the timers fire (activity feed and health check), every
    // request they send is answered (the feed with `feedPage`), and the completions run.
    // Returns the number of feed requests answered.
    int period(FeedPage& feedPage);
    // Drops what the fake platform records, so that long runs measure mev and not the
    // growing records. Cheap; call it every few hundred rounds.
    void trim();

    std::int64_t notificationsPosted() const { return notificationsPosted_; }

    // Feed answers: no event; `events` messages of another user (the last page of a backlog
    // says has_more false).
    static FeedPage emptyPage();
    static FeedPage messagesPage(int events, bool hasMore = false);

    fake::FakePlatform platform;
    std::shared_ptr<AppDelegate> app;

private:
    // The feed request in flight, found among the newest requests.
    fake::FakeHttpTask* feedRequest() const;
    int answerOpenRequests(FeedPage& feedPage);

    std::int64_t notificationsPosted_ = 0;
};

}  // namespace mev::bench
