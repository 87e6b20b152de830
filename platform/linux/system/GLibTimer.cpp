// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/linux/system/GLibTimer.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "platform/linux/system/GLibKit.hpp"

namespace mev {

namespace {

gint64 toMicroseconds(double seconds, gint64 minimum) {
    if (!(seconds > 0)) return minimum;  // also NaN
    // A century is as good as never, and keeps the arithmetic far from overflow.
    constexpr double kCap = 100.0 * 365 * 24 * 3600 * 1e6;
    const double us = std::min(std::ceil(seconds * 1e6), kCap);
    return std::max(minimum, static_cast<gint64>(us));
}

}  // namespace

// What the source's callback owns: the action and where the timer stands in its schedule.
struct GLibTimerGroup::Schedule {
    std::function<void()> action;
    std::shared_ptr<GLibTimerGroup> group;  // timers may outlive the queue
    GSource* source;                        // not owned; valid while the schedule lives
    gint64 origin;
    gint64 period;
    gint64 leeway;
    gint64 count = 0;    // the pending fire's number
    gint64 due = -1;     // when the pending fire is due
    gint64 fireAt = -1;  // when it is planned
    bool running = false;

    Schedule(std::function<void()> act, std::shared_ptr<GLibTimerGroup> owner, GSource* src,
             gint64 periodUs, gint64 leewayUs)
        : action(std::move(act)),
          group(std::move(owner)),
          source(src),
          origin(g_get_monotonic_time()),
          period(periodUs),
          leeway(leewayUs) {}
    ~Schedule() { group->remove(this); }
    Schedule(const Schedule&) = delete;
    Schedule& operator=(const Schedule&) = delete;

    // The next fire after `now`. Fires missed while the loop was held up (or the machine
    // slept) collapse into one.
    void advance(gint64 now) {
        ++count;
        due = origin + count * period;
        if (due + leeway < now) {
            count = (now - origin) / period + 1;
            due = origin + count * period;
        }
    }

    void plan(gint64 at) {
        fireAt = at;
        g_source_set_ready_time(source, at);
    }
};

namespace {

using Schedule = GLibTimerGroup::Schedule;

// The callback moves the ready time on; GLib would dispatch again at once otherwise.
gboolean dispatchTimer(GSource* /*source*/, GSourceFunc callback, gpointer data) {
    return callback ? callback(data) : G_SOURCE_REMOVE;
}

GSourceFuncs timerFuncs = {nullptr, nullptr, dispatchTimer, nullptr, nullptr, nullptr};

gboolean fire(gpointer data) {
    auto* schedule = static_cast<Schedule*>(data);
    schedule->running = true;
    glib::guarded([&] { schedule->action(); });
    schedule->running = false;
    // The action may have cancelled the timer, or destroyed it.
    if (g_source_is_destroyed(schedule->source)) return G_SOURCE_REMOVE;
    schedule->advance(g_get_monotonic_time());
    schedule->fireAt = -1;
    schedule->group->replan();
    return G_SOURCE_CONTINUE;
}

class GLibTimer : public Timer {
public:
    GLibTimer(std::shared_ptr<GLibTimerGroup> group, gint64 period, gint64 leeway,
              std::function<void()> action)
        : source_(g_source_new(&timerFuncs, sizeof(GSource))) {
        g_source_set_priority(source_.get(), G_PRIORITY_DEFAULT);
        g_source_set_name(source_.get(), "mev timer");
        auto owned =
            std::make_unique<Schedule>(std::move(action), group, source_.get(), period, leeway);
        Schedule* schedule = owned.get();
        schedule->advance(schedule->origin);
        g_source_set_callback(source_.get(), fire, owned.release(), glib::destroyBox<Schedule>);
        g_source_attach(source_.get(), g_main_context_default());
        group->add(schedule);
    }
    ~GLibTimer() override { cancel(); }

    void cancel() override {
        // Destroying twice is harmless; the schedule (and what its action holds) is released
        // here, or after the dispatch that is running it.
        g_source_destroy(source_.get());
    }

private:
    glib::SourcePtr source_;
};

}  // namespace

std::unique_ptr<Timer> GLibTimerGroup::start(double periodSeconds, double leewaySeconds,
                                             std::function<void()> action) {
    // A zero period would spin the loop; a millisecond is as fine as mev needs.
    const gint64 period = toMicroseconds(periodSeconds, 1000);
    const gint64 leeway = toMicroseconds(leewaySeconds, 0);
    return std::make_unique<GLibTimer>(shared_from_this(), period, leeway, std::move(action));
}

void GLibTimerGroup::add(Schedule* schedule) {
    live_.push_back(schedule);
    replan();
}

void GLibTimerGroup::remove(Schedule* schedule) {
    live_.erase(std::remove(live_.begin(), live_.end(), schedule), live_.end());
    replan();
}

// Covers the windows [due, due + leeway] with as few points as possible: the window that
// closes first is served at the latest due among the windows open by then, and so on. That
// point is the earliest that serves all of them, so a timer alone fires when it is due. Fires
// already under way (ready or running) are not moved.
void GLibTimerGroup::replan() {
    const gint64 now = g_get_monotonic_time();
    std::vector<Schedule*> open;
    for (Schedule* s : live_) {
        const bool underWay = s->running || (s->fireAt >= 0 && s->fireAt <= now);
        if (!underWay && !g_source_is_destroyed(s->source)) open.push_back(s);
    }
    std::sort(open.begin(), open.end(), [](const Schedule* a, const Schedule* b) {
        return a->due + a->leeway < b->due + b->leeway;
    });
    std::vector<bool> served(open.size(), false);
    for (std::size_t i = 0; i < open.size(); ++i) {
        if (served[i]) continue;
        const gint64 closes = open[i]->due + open[i]->leeway;
        gint64 point = open[i]->due;
        for (std::size_t j = i + 1; j < open.size(); ++j) {
            if (!served[j] && open[j]->due <= closes) point = std::max(point, open[j]->due);
        }
        for (std::size_t j = i; j < open.size(); ++j) {
            if (!served[j] && open[j]->due <= closes) {
                served[j] = true;
                open[j]->plan(std::max(point, open[j]->due));
            }
        }
    }
}

}  // namespace mev
