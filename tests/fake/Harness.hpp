// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "app/AppDelegate.hpp"
#include "link/Destination.hpp"
#include "tests/fake/FakePlatform.hpp"

namespace mev::fake {

inline constexpr const char* kHealthUrl = "http://127.0.0.1:18787/api/health";
inline constexpr const char* kActivityUrl = "http://127.0.0.1:18787/api/activity";
inline constexpr const char* kClientUrl = "http://127.0.0.1:18787";
inline constexpr const char* kToken = "tok_0123456789abcdef";
inline constexpr const char* kUser = "anna";
// The SSH destination construct() stores under the destination key when a test set none, so
// the tunnel starts as it would in a configured build.
inline constexpr const char* kSshDestination = "mev@server.test";

// A controller on the fake platform. `launch()` runs the launch sequence as the platform
// would; tests then drive time, callbacks and messages through `platform`.
class Harness : public ::testing::Test {
protected:
    Harness() = default;

    // Creates the controller (settings are loaded now) without launching. A test that wants
    // no destination from the defaults sets the key to a non-string (null) first.
    void construct();
    // Constructs if needed, finishes launching and runs the queue until idle.
    void launch();
    // Launches, answers the first probe healthily and finishes the web client's load.
    void launchToReady();
    // Hands over a session as the page would, without going through script messages.
    void signIn(const std::string& token = kToken, const std::string& user = kUser);

    void runUntilIdle() { platform.fakeQueue.runUntilIdle(); }
    void advance(double seconds) { platform.fakeQueue.advance(seconds); }
    FakeWebView& web() { return *platform.web; }
    FakeWindow& window() { return *platform.window; }

    FakePlatform platform;
    std::shared_ptr<AppDelegate> app;
};

}  // namespace mev::fake
