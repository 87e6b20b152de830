// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/fake/Harness.hpp"

namespace mev::fake {

// Brings the controller up in stages, each building on the one before: creation, the launch
// callback, then a healthy probe and a finished page. The queue is run until idle after each
// callback, so that the work it posted is done before the next stage looks for it.
void Harness::construct() {
    if (app) return;
    // emplace leaves an existing key alone, so a value the test set earlier wins. It has to come
    // before create(), which loads the settings.
    platform.fakeDefaults.values.emplace(kDestinationKey, kSshDestination);
    app = AppDelegate::create(platform);
    platform.application().setDelegate(app.get());
}

void Harness::launch() {
    construct();
    platform.app.finishLaunching();
    runUntilIdle();
}

void Harness::launchToReady() {
    launch();
    auto probe = platform.openRequest(kHealthUrl);
    ASSERT_TRUE(probe) << "no health probe after launch";
    probe->respond(200, R"({"ok": true})");
    runUntilIdle();
    web().finishLoading();
    runUntilIdle();
}

void Harness::signIn(const std::string& token, const std::string& user) {
    app->setSession(token, user);
    runUntilIdle();
}

}  // namespace mev::fake
