// SPDX-License-Identifier: GPL-3.0-or-later
// The process launcher: the fake's programs and real ones end alike, and their exits are
// reported alike: once, on the main loop, never inside launch().

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Worlds.hpp"

namespace mev::contract {
namespace {

using namespace std::chrono_literals;

// Runs one set of typed tests against both worlds. The fixture's launch() starts a program through
// the world's launcher and gives it an exit callback that writes into a shared Exits record. The
// tests then turn the world's loop with runUntil or runFor and read that record, so an empty
// record before the loop has run is itself a result they check. A table drives the endings by code
// and by signal; two more tests cover a process that runs until terminated and a program that
// cannot be started.
template <class W>
class ProcessLauncherContract : public ::testing::Test {
protected:
    // What onExit saw.
    struct Exits {
        std::vector<int> codes;
        // Starts true so that a callback run during the launcher's call is caught; the fixture
        // clears it as soon as that call returns.
        bool launching = true;
        bool reportedInsideLaunch = false;
    };
    struct Launched {
        std::shared_ptr<ChildProcess> child;
        // Shared with the callback, which holds its own reference: an exit that comes after this
        // Launched is gone still has a record to write to.
        std::shared_ptr<Exits> exits = std::make_shared<Exits>();
    };

    Launched launch(ProcessSpec spec) {
        Launched launched;
        spec.onExit = [exits = launched.exits](int code) {
            if (exits->launching) exits->reportedInsideLaunch = true;
            exits->codes.push_back(code);
        };
        PlatformError error;
        launched.child = world.processes().launch(spec, error);
        launched.exits->launching = false;
        // An EXPECT, because ASSERT needs a function returning void; the tests assert on the child
        // themselves before they use it.
        EXPECT_TRUE(launched.child) << error.description;
        return launched;
    }

    W world;
};

using Worlds = ::testing::Types<FakeWorld, LinuxWorld>;
TYPED_TEST_SUITE(ProcessLauncherContract, Worlds, WorldNames);

struct Ending {
    const char* name;
    Program program;
    int exitCode;
    bool bySignal;
};

// A signal is reported as 128 plus its number, so 9 gives 137 and 15 gives 143. 255 is the edge
// case: it lies above 128 and must still count as an ordinary exit.
const Ending kEndings[] = {
    {"exits with 0 at once", {.exitCode = 0}, 0, false},
    {"exits with 3 at once", {.exitCode = 3}, 3, false},
    {"is killed at once", {.signal = 9}, 128 + 9, true},
    {"exits with 255 later", {.seconds = 0.3, .exitCode = 255}, 255, false},
    {"is terminated later", {.seconds = 0.3, .signal = 15}, 128 + 15, true},
};

TYPED_TEST(ProcessLauncherContract, AnExitByCodeOrBySignalIsReportedOnceOnALaterTurn) {
    for (const Ending& e : kEndings) {
        SCOPED_TRACE(e.name);
        auto launched = this->launch(this->world.spec(e.program));
        ASSERT_TRUE(launched.child);
        const int pid = launched.child->processId();
        EXPECT_GT(pid, 0);
        // A child that ends at once has ended by now; its exit still waits for the loop.
        std::this_thread::sleep_for(50ms);
        EXPECT_TRUE(launched.exits->codes.empty()) << "reported before the loop ran";

        ASSERT_TRUE(this->world.runUntil([&] { return !launched.exits->codes.empty(); }, 10));
        EXPECT_FALSE(launched.exits->reportedInsideLaunch);
        EXPECT_EQ(launched.exits->codes.front(), e.exitCode);
        EXPECT_EQ(endedBySignal(launched.exits->codes.front()), e.bySignal);
        EXPECT_FALSE(launched.child->isRunning());
        EXPECT_EQ(launched.child->processId(), pid) << "the id is kept after the exit";

        // An ended process takes a termination without a second report.
        launched.child->terminate();
        // Turns the loop long enough for a wrong second report to arrive; without it the count
        // below would prove nothing.
        this->world.runFor(0.3);
        EXPECT_EQ(launched.exits->codes.size(), 1u);
    }
}

TYPED_TEST(ProcessLauncherContract, ATerminatedProcessEndsBySignalAndIsReportedOnce) {
    auto launched = this->launch(this->world.spec({.forever = true}));
    ASSERT_TRUE(launched.child);
    this->world.runFor(0.2);
    EXPECT_TRUE(launched.child->isRunning());
    EXPECT_TRUE(launched.exits->codes.empty());

    launched.child->terminate();
    EXPECT_TRUE(launched.exits->codes.empty()) << "reported inside terminate()";
    ASSERT_TRUE(this->world.runUntil([&] { return !launched.exits->codes.empty(); }, 10));
    EXPECT_EQ(launched.exits->codes.front(), 128 + 15);
    EXPECT_FALSE(launched.child->isRunning());
    launched.child->terminate();
    this->world.runFor(0.3);
    EXPECT_EQ(launched.exits->codes.size(), 1u);
}

TYPED_TEST(ProcessLauncherContract, AMissingProgramIsNoProcessAndNoExit) {
    bool exited = false;
    ProcessSpec spec = this->world.missingProgram();
    spec.onExit = [&](int) { exited = true; };
    PlatformError error;
    EXPECT_FALSE(this->world.processes().launch(spec, error));
    EXPECT_FALSE(error.domain.empty());
    EXPECT_FALSE(error.description.empty());
    // The loop has to run here, or an exit that was merely queued would go unnoticed.
    this->world.runFor(0.3);
    EXPECT_FALSE(exited);
}

}  // namespace
}  // namespace mev::contract
