// SPDX-License-Identifier: GPL-3.0-or-later
// Native cost of the poll path: pollActivity() with the completion of its answer, on the fake
// platform, for the answers mev sees. The platform's own work (HTTP, D-Bus, sound) is not in
// these figures; tools/bench measures the whole program for that.
#include <benchmark/benchmark.h>

#include "bench/PollRig.hpp"

namespace {

using mev::bench::FeedPage;
using mev::bench::PollRig;

constexpr int kTrimEvery = 256;

void pollLoop(benchmark::State& state, FeedPage page) {
    PollRig rig;
    int round = 0;
    for (auto _ : state) {
        if (!rig.poll(page)) {
            state.SkipWithError("no request went out");
            break;
        }
        if (++round % kTrimEvery == 0) rig.trim();
    }
    rig.trim();
    state.counters["notifications"] = benchmark::Counter(
        static_cast<double>(rig.notificationsPosted()), benchmark::Counter::kAvgIterations);
}

// The steady state: every 3 seconds an answer without events.
void BM_PollEmptyPage(benchmark::State& state) {
    pollLoop(state, PollRig::emptyPage());
}
BENCHMARK(BM_PollEmptyPage);

// A new message from another user: notification, sound, unread count, status line.
void BM_PollOneMessage(benchmark::State& state) {
    pollLoop(state, PollRig::messagesPage(1));
}
BENCHMARK(BM_PollOneMessage);

// One full page of a backlog (100 events, has_more), as after an outage.
void BM_PollFullBacklogPage(benchmark::State& state) {
    pollLoop(state, PollRig::messagesPage(100, true));
}
BENCHMARK(BM_PollFullBacklogPage);

// Three seconds of idle operation driven by mev's own timers: one feed poll and the health
// probes of the tunnel (every 2 seconds), each answered.
void BM_IdlePeriodOf3Seconds(benchmark::State& state) {
    PollRig rig;
    FeedPage page = PollRig::emptyPage();
    int round = 0;
    std::int64_t feeds = 0;
    for (auto _ : state) {
        feeds += rig.period(page);
        if (++round % kTrimEvery == 0) rig.trim();
    }
    state.counters["feed_polls"] =
        benchmark::Counter(static_cast<double>(feeds), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_IdlePeriodOf3Seconds);

}  // namespace
