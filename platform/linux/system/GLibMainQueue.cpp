#include "platform/linux/system/GLibMainQueue.hpp"

#include <cmath>
#include <limits>
#include <utility>

#include "platform/linux/system/GLibSupport.hpp"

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

gboolean fireRepeating(gpointer data) {
    glib::guarded([&] { (*static_cast<Task*>(data))(); });
    // A cancel() from inside the action has destroyed the source; GLib then ignores this.
    return G_SOURCE_CONTINUE;
}

// GLib's timeout source re-arms from the moment it was dispatched, so the first fire comes
// one period after creation and each later one a period after the previous: within
// period + leeway for any dispatch delay below the leeway. Millisecond timeouts are used
// even for whole seconds, because g_timeout_add_seconds may move the first fire by up to
// a second to batch wakeups, which is more than the leeway allows.
class GLibTimer : public Timer {
public:
    GLibTimer(guint intervalMs, Task action) : source_(g_timeout_source_new(intervalMs)) {
        g_source_set_priority(source_.get(), G_PRIORITY_DEFAULT);
        g_source_set_callback(source_.get(), fireRepeating, glib::box(std::move(action)),
                              glib::destroyBox<Task>);
        g_source_attach(source_.get(), g_main_context_default());
    }
    ~GLibTimer() override { cancel(); }

    void cancel() override {
        // Destroying twice is harmless; the callback (and what it holds) is released here.
        if (source_) g_source_destroy(source_.get());
    }

private:
    glib::SourcePtr source_;
};

void runWork(gpointer data, gpointer /*poolData*/) {
    auto work = glib::unbox<Task>(data);
    glib::guarded([&] { (*work)(); });
}

}  // namespace

GLibMainQueue::GLibMainQueue() {
    // Shared threads, at most four at once: the only work is reading and writing files.
    workers_ = g_thread_pool_new(runWork, nullptr, 4, FALSE, nullptr);
}

GLibMainQueue::~GLibMainQueue() {
    // Queued work still runs; the call waits for it so no thread outlives the queue.
    g_thread_pool_free(workers_, FALSE, TRUE);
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

std::unique_ptr<Timer> GLibMainQueue::repeating(double periodSeconds, double /*leewaySeconds*/,
                                                std::function<void()> action) {
    // A zero period would spin the loop; one millisecond is the finest GLib offers.
    guint ms = toMilliseconds(periodSeconds);
    if (ms == 0) ms = 1;
    return std::make_unique<GLibTimer>(ms, std::move(action));
}

void GLibMainQueue::background(std::function<void()> work) {
    // A push that cannot start a thread still queues the work, for the next thread to take.
    g_thread_pool_push(workers_, glib::box(std::move(work)), nullptr);
}

}  // namespace mev
