// SPDX-License-Identifier: GPL-3.0-or-later
// Cost of checking one activity-feed answer, the work done on every poll.
#include <benchmark/benchmark.h>

#include <string>

#include "core/MevActivityPage.hpp"

namespace {

// Times MevActivityPage::parse on an accepted page, on a body one byte over the size limit and on
// a page whose last event is bad. Bodies are built outside the timed loop, and each round checks
// the outcome, so a wrong verdict is reported as an error.
constexpr std::int64_t kAfter = 1'000'000;

// For 100 events the ids run from 1000000 to 1000099 and the cursor is 1000100.
std::string realisticPage(int events, bool lastInvalid) {
    std::string body = R"({"cursor":)" + std::to_string(kAfter + events) + R"(,"events":[)";
    for (int i = 0; i < events; ++i) {
        if (i) body += ',';
        // An empty user_id in the last event is the only fault, so 99 good events come before it.
        const bool invalid = lastInvalid && i == events - 1;
        body +=
            R"({"id":)" + std::to_string(kAfter + i) +
            R"(,"room_id":"room-general-2026","user_id":")" +
            (invalid ? std::string() : "user-" + std::to_string(i % 7)) +
            R"(","name":"Вера Николаевна Соколова","text":"Привет! Посмотри, пожалуйста, )"
            R"(отчёт за квартал — я добавила графики и замечания к разделу «Итоги». )"
            R"(Если будут вопросы, напиши до вечера, ладно? 🙂")";
        // Every tenth event, starting with the first, carries a file: ten in a page of 100.
        if (i % 10 == 0) body += R"(,"file":{"name":"Отчёт за IV квартал.pdf","size":482113})";
        body += '}';
    }
    return body + R"(],"has_more":true})";
}

void BM_Parse100Events(benchmark::State& state) {
    const std::string body = realisticPage(100, false);
    for (auto _ : state) {
        auto page = mev::MevActivityPage::parse(body, kAfter);
        if (!page || page->events.size() != 100) state.SkipWithError("page rejected");
        benchmark::DoNotOptimize(page);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_Parse100Events);

void BM_ParseOversizedBody(benchmark::State& state) {
    std::string body = realisticPage(100, false);
    // JSON allows trailing spaces, so the padding leaves the text well formed and only its length
    // is at fault.
    body.resize(mev::MevActivityPage::kMaxBodyBytes + 1, ' ');
    for (auto _ : state) {
        auto page = mev::MevActivityPage::parse(body, kAfter);
        if (page) state.SkipWithError("oversized body accepted");
        benchmark::DoNotOptimize(page);
    }
}
BENCHMARK(BM_ParseOversizedBody);

void BM_Parse100EventsLastInvalid(benchmark::State& state) {
    const std::string body = realisticPage(100, true);
    for (auto _ : state) {
        auto page = mev::MevActivityPage::parse(body, kAfter);
        if (page) state.SkipWithError("invalid page accepted");
        benchmark::DoNotOptimize(page);
    }
}
BENCHMARK(BM_Parse100EventsLastInvalid);

}  // namespace
