// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/linux/system/GLibMainQueue.hpp"

#include <cmath>
#include <limits>
#include <utility>

#include "platform/linux/system/GLibKit.hpp"

namespace mev {

namespace {

using Task = std::function<void()>;

// Whole milliseconds, rounded up so that nothing fires before its time.
guint toMilliseconds(double seconds) {
    if (!(seconds > 0)) return 0;  // also NaN
    const double ms = std::ceil(seconds * 1000.0);
    if (ms >= static_cast<double>(std::numeric_limits<guint>::max())) {
        return std::numeric_limits<guint>::max();
    }
    return static_cast<guint>(ms);
}

gboolean fireOnce(gpointer data) {
    glib::guarded([&] { (*static_cast<Task*>(data))(); });
    return G_SOURCE_REMOVE;
}

void runWork(gpointer data, gpointer /*poolData*/) {
    auto work = glib::unbox<Task>(data);
    glib::guarded([&] { (*work)(); });
}

// Shared threads, at most four at once: the only work is reading and writing files.
GThreadPool* newPool() {
    return g_thread_pool_new(runWork, nullptr, 4, FALSE, nullptr);
}

}  // namespace

GLibMainQueue::GLibMainQueue() : workers_(newPool()) {}

GLibMainQueue::~GLibMainQueue() {
    drain();
    g_thread_pool_free(workers_, FALSE, TRUE);
}

void GLibMainQueue::drain() {
    // A pool being freed takes no more work, so work queued meanwhile goes to a fresh pool,
    // which is drained in turn.
    while (true) {
        GThreadPool* old = nullptr;
        {
            std::lock_guard lock(workersLock_);
            if (pushed_ == 0) return;
            pushed_ = 0;
            old = std::exchange(workers_, newPool());
        }
        // Queued work still runs; the call waits for it and for the work under way.
        g_thread_pool_free(old, FALSE, TRUE);
    }
}

void GLibMainQueue::async(std::function<void()> task) {
    glib::runOnMainLoop(std::move(task));
}

void GLibMainQueue::after(double seconds, std::function<void()> task) {
    glib::SourcePtr source(g_timeout_source_new(toMilliseconds(seconds)));
    g_source_set_priority(source.get(), G_PRIORITY_DEFAULT);
    g_source_set_callback(source.get(), fireOnce, glib::box(std::move(task)),
                          glib::destroyBox<Task>);
    g_source_attach(source.get(), g_main_context_default());
}

std::unique_ptr<Timer> GLibMainQueue::repeating(double periodSeconds, double leewaySeconds,
                                                std::function<void()> action) {
    return timers_->start(periodSeconds, leewaySeconds, std::move(action));
}

void GLibMainQueue::background(std::function<void()> work) {
    // A push that cannot start a thread still queues the work, for the next thread to take.
    std::lock_guard lock(workersLock_);
    ++pushed_;
    g_thread_pool_push(workers_, glib::box(std::move(work)), nullptr);
}

}  // namespace mev
