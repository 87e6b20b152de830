// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <fuzzer/FuzzedDataProvider.h>
#include <nlohmann/json.hpp>

#include "app/AppDelegate.hpp"
#include "fuzz/Invariant.hpp"
#include "tests/fake/FakePlatform.hpp"

namespace mev::fuzz {

// The user the fuzzers sign in as.
inline constexpr const char* kFuzzUser = "anna";

// JSON from fuzz bytes, the way the platform hands it over: valid JSON text only, anything else
// is null.
nlohmann::json jsonFrom(const std::string& text);

// A launched controller on the fake platform, as mev is right after start: connection page
// shown, tunnel started, first health probe in flight.
class FuzzController {
public:
    FuzzController();
    ~FuzzController();
    FuzzController(const FuzzController&) = delete;
    FuzzController& operator=(const FuzzController&) = delete;

    void runUntilIdle() { platform.fakeQueue.runUntilIdle(); }
    // Answers the health probe and finishes the web client's load, so page events arrive.
    void becomeReady();
    void signIn(const std::string& token, const std::string& user);
    // Answers every request still open, in order, with statuses, bodies and errors from `data`;
    // repeats for the requests those answers start, a bounded number of rounds.
    void answerOpenRequests(FuzzedDataProvider& data);
    // Runs the termination sequence, as quitting does.
    void terminate();

    fake::FakePlatform platform;
    std::shared_ptr<AppDelegate> app;
};

// One HTTP answer chosen by the fuzzer.
void answer(fake::FakeHttpTask& task, FuzzedDataProvider& data);

}  // namespace mev::fuzz
