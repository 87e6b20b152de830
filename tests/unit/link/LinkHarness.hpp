// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <memory>
#include <string>

#include "link/ConnectionPage.hpp"
#include "tests/fake/Harness.hpp"

namespace mev::fake {

inline constexpr const char* kLogFolder = "/home/user/.local/state/Kalvo";
inline constexpr const char* kLogPath = "/home/user/.local/state/Kalvo/connection.log";

// Helpers shared by the tunnel, health-check and navigation tests.
class LinkHarness : public Harness {
protected:
    // The probe in flight; fails the test when there is none.
    std::shared_ptr<FakeHttpTask> probe() {
        auto task = platform.openRequest(kHealthUrl);
        EXPECT_TRUE(task) << "no health probe in flight";
        return task;
    }
    void answerHealthy() {
        if (auto task = probe()) task->respond(200, R"({"ok": true})");
        runUntilIdle();
    }
    void answerDown() {
        if (auto task = probe()) task->fail();
        runUntilIdle();
    }
    // Lets time pass in quarter seconds; every probe fails as it would with no server.
    void passFailing(double seconds) {
        const double end = platform.fakeQueue.now() + seconds;
        while (platform.fakeQueue.now() + 1e-9 < end) {
            advance(0.25);
            for (const auto& task : platform.requests(kHealthUrl)) {
                if (!task->finished()) task->fail();
            }
            runUntilIdle();
        }
    }
    // Lets time pass until the next probe goes out (the timer's tick at the latest) and
    // answers it healthily.
    void answerNextProbeHealthy() {
        for (int step = 0; step < 9 && !platform.openRequest(kHealthUrl); ++step) {
            advance(0.25);
            runUntilIdle();
        }
        answerHealthy();
    }
    std::size_t probesSent() const { return platform.requests(kHealthUrl).size(); }
    int launches() const { return platform.fakeProcesses.attempts; }
    std::shared_ptr<FakeChildProcess> lastClient() const {
        return platform.fakeProcesses.launched.empty() ? nullptr
                                                       : platform.fakeProcesses.launched.back();
    }

    // The connection flow as the two flags and the page on screen show it.
    std::string flowState() {
        const bool pageShown = !web().loads.empty() && web().loads.back().html &&
                               web().loads.back().content == kConnectionPage;
        if (!app->probe().loaded && !app->probe().documentReady && pageShown) return "connecting";
        if (app->probe().loaded && !app->probe().documentReady && !pageShown) return "loading";
        if (app->probe().loaded && app->probe().documentReady && !pageShown) return "ready";
        return "inconsistent";
    }
    std::size_t clientLoads() {
        std::size_t count = 0;
        for (const auto& load : web().loads) {
            if (!load.html) ++count;
        }
        return count;
    }
};

}  // namespace mev::fake
