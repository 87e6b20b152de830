// mev's controller on the fake platform, launched, with the web client ready, a session
// handed over, the feed online and the window closed (so that new events become system
// notifications): the state in which mev polls for hours. The benchmarks of the poll path run
// in it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "app/AppDelegate.hpp"
#include "tests/fake/FakePlatform.hpp"

namespace mev::bench {

class PollRig {
public:
    static constexpr std::int64_t kPosition = 1'000'000;
    static constexpr double kRoundSeconds = 0.35;

    PollRig();
    ~PollRig();
    PollRig(const PollRig&) = delete;
    PollRig& operator=(const PollRig&) = delete;

    // One poll, kRoundSeconds after the last one: pollActivity() (unless the timer or the
    // re-poll of a backlog already sent the request), the answer `body` with status 200, and
    // the completion. The cursor is put back to kPosition afterwards so that one body serves
    // every round. False when no request went out.
    bool poll(const std::string& body);
    // Three seconds of mev's life: the timers fire (activity feed and health check), every
    // request they send is answered (the feed with `feedBody`), and the completions run.
    // Returns the number of feed requests answered.
    int period(const std::string& feedBody);
    // Drops what the fake platform records, so that long runs measure mev and not the
    // growing records. Cheap; call it every few hundred rounds.
    void trim();

    std::int64_t notificationsPosted() const { return notificationsPosted_; }

    // Feed answers from kPosition: no event; `events` messages of another user (the last
    // page of a backlog says has_more false).
    static std::string emptyPage();
    static std::string messagesPage(int events, bool hasMore = false);

    fake::FakePlatform platform;
    std::shared_ptr<AppDelegate> app;

private:
    int answerOpenRequests(const std::string& feedBody);

    std::int64_t notificationsPosted_ = 0;
};

}  // namespace mev::bench
