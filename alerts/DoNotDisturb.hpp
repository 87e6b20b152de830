// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace mev {

class Clock;
class Defaults;
class MainQueue;

// "Не беспокоить": for a while no notification and no sound, while the unread count goes on.
// The end is a time on the wall clock, kept in the defaults across restarts; it ends by itself.
class DoNotDisturb {
public:
    // `changed` runs when it ends by itself, so that the status lines follow.
    DoNotDisturb(Defaults& defaults, Clock& clock, MainQueue& queue, std::function<void()> changed);
    ~DoNotDisturb();
    DoNotDisturb(const DoNotDisturb&) = delete;
    DoNotDisturb& operator=(const DoNotDisturb&) = delete;

    // Takes up what was kept; an end that has passed is off.
    void load();

    // "На 1 час"
    void forAnHour();
    // "До завтра": until the next 08:00 local time.
    void untilMorning();
    // "Выключить"
    void off();

    bool active() const;
    std::optional<std::int64_t> until() const;
    // For the notification line: "Не беспокоить до 18:40", "… до завтра, 08:00".
    std::string statusText() const;

    static constexpr int kMorningHour = 8;

private:
    void set(std::optional<std::int64_t> until);
    void schedule();

    Defaults& defaults_;
    Clock& clock_;
    MainQueue& queue_;
    std::function<void()> changed_;
    std::optional<std::int64_t> until_;
    // A timer set for an earlier end finds its token gone.
    std::shared_ptr<int> token_;
};

}  // namespace mev
