// SPDX-License-Identifier: GPL-3.0-or-later
// LinuxPlatform's teardown while background work is still using its facilities, as when mev
// quits during a download's store step. Needs no display: nothing is shown or registered.

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include <glib-object.h>
#include <gtest/gtest.h>

#include "TestSupport.hpp"
#include "platform/linux/ui/LinuxApplication.hpp"
#include "program/LinuxPlatform.hpp"

namespace mev {
namespace {

class Events {
public:
    void add(std::string event) {
        std::lock_guard lock(mutex_);
        events_.push_back(std::move(event));
    }
    std::vector<std::string> list() {
        std::lock_guard lock(mutex_);
        return events_;
    }

private:
    std::mutex mutex_;
    std::vector<std::string> events_;
};

TEST(PlatformTeardownTest, BackgroundWorkEndsBeforeAnyFacilityGoes) {
    testing::TempDir dir;
    LinuxPlatformOptions options;
    options.applicationId = "org.mev.TeardownTest";
    options.unique = false;
    options.defaultsPath = dir.file("defaults.json");
    auto platform = std::make_unique<LinuxPlatform>(options);

    Events events;
    auto* app = dynamic_cast<LinuxApplication&>(platform->application()).gtkApplication();
    g_object_weak_ref(
        G_OBJECT(app),
        [](gpointer data, GObject*) { static_cast<Events*>(data)->add("application finalized"); },
        &events);

    // What a store step holds: the queue and the file system by reference, the rest by value.
    MainQueue& queue = platform->queue();
    FileSystem& files = platform->files();
    Clock& clock = platform->clock();
    std::atomic<bool> started{false};
    const std::string source = dir.file("download");
    const std::string first = dir.file("stored");
    const std::string second = dir.file("stored-later");
    testing::writeText(source, "body");
    queue.background([&, source, first, second] {
        started = true;
        // Slow enough that the platform is being destroyed meanwhile.
        g_usleep(300'000);
        const double begun = clock.now();
        PlatformError error;
        const auto body = files.readFile(source, error);
        files.writeAtomically(first, body.value_or("unread"), error);
        events.add("stored");
        // Work queued while the workers are being drained runs too.
        queue.background([&, second, begun] {
            g_usleep(100'000);
            PlatformError later;
            files.writeAtomically(second, clock.now() > begun ? "later" : "clock", later);
            events.add("stored later");
        });
    });
    ASSERT_TRUE(testing::runUntil([&] { return started.load(); }, 5));

    platform.reset();

    EXPECT_EQ(events.list(),
              (std::vector<std::string>{"stored", "stored later", "application finalized"}));
    EXPECT_EQ(testing::readText(first), "body");
    EXPECT_EQ(testing::readText(second), "later");
}

}  // namespace
}  // namespace mev
