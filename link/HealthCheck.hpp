// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <functional>
#include <memory>

#include "core/Epoch.hpp"

namespace mev {

class HttpTask;
class Network;
class Timer;

// The health probe of the server behind the tunnel, and whether the web client was asked for.
class HealthCheck {
public:
    enum class Outcome {
        Healthy,      // status 200 with {"ok": true}
        Unhealthy,    // an HTTP answer, but not a healthy one: the tunnel carries
        NoAnswer,     // a transport error or the deadline: nothing came through
        PortNotHeld,  // refused before sending: the port is not mev's
    };
    static constexpr double kTimeoutSeconds = 3;

    HealthCheck();
    ~HealthCheck();

    void setTimer(std::unique_ptr<Timer> timer);
    // The timer stays in place, cancelled.
    void cancelTimer();

    bool hasTimer() const { return timer_ != nullptr; }
    bool checking() const { return checking_; }
    bool loaded() const { return loaded_; }

    // Sends one probe with the given deadline unless one is in flight; `finished` learns how
    // it went, after the probe has stopped counting as in flight.
    bool send(Network& network, double timeoutSeconds, std::function<void(Outcome)> finished);
    // The probe in flight is cancelled and its answer, whenever it comes, ignored.
    void abandonProbe();

    // True the first time a healthy answer finds the web client not yet asked for.
    bool takeLoad();
    // The web client is no longer shown; the next healthy answer loads it again.
    void lost() { loaded_ = false; }

private:
    std::unique_ptr<Timer> timer_;  // healthTimer
    bool checking_ = false;         // checking
    bool loaded_ = false;           // loaded
    Epoch probe_;                   // of the probe in flight
    std::shared_ptr<HttpTask> task_;
};

}  // namespace mev
