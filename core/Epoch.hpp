// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>
#include <utility>

namespace mev {

// The one guard against stale answers. An epoch is a counter; work that may finish late takes
// a ticket when it starts and asks the ticket, when it finishes, whether its epoch is still
// the current one. Advancing the epoch makes every ticket taken before it stale, and so does
// the owner going away: a ticket holds the counter weakly, so a completion that outlives its
// owner finds itself stale instead of touching freed state.
class Epoch {
public:
    class Ticket {
    public:
        Ticket() = default;
        bool current() const {
            const auto value = value_.lock();
            return value && *value == taken_;
        }

    private:
        friend class Epoch;
        Ticket(std::weak_ptr<const std::int64_t> value, std::int64_t taken)
            : value_(std::move(value)), taken_(taken) {}
        std::weak_ptr<const std::int64_t> value_;
        std::int64_t taken_ = 0;
    };

    Epoch() = default;
    Epoch(const Epoch&) = delete;
    Epoch& operator=(const Epoch&) = delete;

    std::int64_t value() const { return *value_; }
    // Makes every ticket taken so far stale.
    void advance() { ++*value_; }
    // A ticket for the epoch as it is now.
    Ticket ticket() const { return Ticket(value_, *value_); }
    // A new epoch and its ticket: the one piece of work that is current from now on.
    Ticket renew() {
        advance();
        return ticket();
    }

private:
    std::shared_ptr<std::int64_t> value_ = std::make_shared<std::int64_t>(0);
};

}  // namespace mev
