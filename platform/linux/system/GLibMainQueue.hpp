// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include <glib.h>

#include "platform/MainQueue.hpp"
#include "platform/linux/system/GLibTimer.hpp"

namespace mev {

// The main queue on GLib's default main context. Works with whatever runs that context
// (GtkApplication, a GMainLoop, or a test iterating it).
class GLibMainQueue : public MainQueue {
public:
    GLibMainQueue();
    ~GLibMainQueue() override;

    GLibMainQueue(const GLibMainQueue&) = delete;
    GLibMainQueue& operator=(const GLibMainQueue&) = delete;

    void async(std::function<void()> task) override;
    void after(double seconds, std::function<void()> task) override;
    std::unique_ptr<Timer> repeating(double periodSeconds, double leewaySeconds,
                                     std::function<void()> action) override;
    void background(std::function<void()> work) override;

    // Waits until every piece of background work queued so far, and any it queues in turn,
    // has run. The owner calls it, on the main thread, before destroying what that work may
    // use.
    void drain();

private:
    std::mutex workersLock_;
    GThreadPool* workers_ = nullptr;  // replaced by drain(); guarded by workersLock_
    std::uint64_t pushed_ = 0;        // work handed to the pool; guarded by workersLock_
    std::shared_ptr<GLibTimerGroup> timers_ = std::make_shared<GLibTimerGroup>();
};

}  // namespace mev
