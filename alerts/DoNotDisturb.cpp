// SPDX-License-Identifier: GPL-3.0-or-later
#include "alerts/DoNotDisturb.hpp"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "core/Defaults.hpp"
#include "core/DefaultsKeys.hpp"
#include "platform/MainQueue.hpp"

namespace mev {
namespace {

// Keeps the end of a quiet period as wall-clock seconds, in memory and in the defaults, and ends
// it with a timer on the main queue. Each choice goes through set(), which stores the end and
// rearms the timer, while load() takes up a stored end without writing it again. active() compares
// with the clock on each call, so quiet ends on time even when the timer fires late.
constexpr std::int64_t kHour = 3600;
// Longer than "until tomorrow" can be: a kept end further off is not one mev set.
constexpr std::int64_t kLongest = 2 * 24 * kHour;

std::string clockText(int hour, int minute) {
    char text[8];
    std::snprintf(text, sizeof text, "%02d:%02d", hour, minute);
    return text;
}

}  // namespace

DoNotDisturb::DoNotDisturb(Defaults& defaults, Clock& clock, MainQueue& queue,
                           std::function<void()> changed)
    : defaults_(defaults), clock_(clock), queue_(queue), changed_(std::move(changed)) {}

DoNotDisturb::~DoNotDisturb() = default;

void DoNotDisturb::load() {
    const auto stored = defaults_.objectForKey(kDoNotDisturbKey);
    if (!stored || !stored->is_number_integer()) return;
    const auto until = stored->get<std::int64_t>();
    const std::int64_t now = clock_.wallNow();
    // Only an end from now + 1 to now + 172800 seconds is taken up. The upper bound also catches a
    // clock that was set far back after the end was stored.
    if (until <= now || until > now + kLongest) return;
    until_ = until;
    schedule();
}

void DoNotDisturb::forAnHour() {
    set(clock_.wallNow() + kHour);
}

void DoNotDisturb::untilMorning() {
    set(clock_.nextLocalTime(clock_.wallNow(), kMorningHour, 0));
}

void DoNotDisturb::off() {
    set(std::nullopt);
}

void DoNotDisturb::set(std::optional<std::int64_t> until) {
    until_ = until;
    if (until) {
        defaults_.setObject(*until, kDoNotDisturbKey);
    } else {
        defaults_.setObject(nullptr, kDoNotDisturbKey);
    }
    schedule();
}

bool DoNotDisturb::active() const {
    return until_ && clock_.wallNow() < *until_;
}

std::optional<std::int64_t> DoNotDisturb::until() const {
    if (!active()) return std::nullopt;
    return until_;
}

// The wall clock may jump (a suspended laptop): the timer looks again when it fires.
void DoNotDisturb::schedule() {
    // Dropping the old token expires the weak copies held by earlier timers. This comes before the
    // return below, so that off() disarms a pending timer too.
    token_ = std::make_shared<int>(0);
    if (!until_) return;
    const std::int64_t left = *until_ - clock_.wallNow();
    std::weak_ptr<int> token = token_;
    queue_.after(static_cast<double>(std::max<std::int64_t>(left, 0)), [this, token] {
        if (token.expired()) return;
        // If the clock was set back 600 seconds meanwhile, 600 are still left here and a new timer
        // is armed for them.
        if (clock_.wallNow() < *until_) {
            schedule();
            return;
        }
        set(std::nullopt);
        // Runs after set(), so the callback already sees active() as false.
        if (changed_) changed_();
    });
}

std::string DoNotDisturb::statusText() const {
    if (!active()) return {};
    const std::int64_t now = clock_.wallNow();
    const Clock::LocalTime end = clock_.localTime(*until_, now);
    const std::string time = clockText(end.hour, end.minute);
    if (end.daysAfterReference == 0) return "Не беспокоить до " + time;
    if (end.daysAfterReference == 1) return "Не беспокоить до завтра, " + time;
    return "Не беспокоить до " + time;
}

}  // namespace mev
