#pragma once

#include <functional>
#include <memory>

namespace mev {

class Network;
class Timer;

// The health probe of the server behind the tunnel, and whether the web client was asked for.
class HealthCheck {
public:
    HealthCheck();
    ~HealthCheck();

    void setTimer(std::unique_ptr<Timer> timer);
    // The timer stays in place, cancelled.
    void cancelTimer();

    bool hasTimer() const { return timer_ != nullptr; }
    bool checking() const { return checking_; }
    bool loaded() const { return loaded_; }

    // Sends one probe unless one is in flight; `finished` learns whether the answer was healthy.
    // The probe counts as in flight until probeEnded().
    bool send(Network& network, std::function<void(bool healthy)> finished);
    void probeEnded() { checking_ = false; }

    // True the first time a healthy answer finds the web client not yet asked for.
    bool takeLoad();
    // The web client is no longer shown; the next healthy answer loads it again.
    void lost() { loaded_ = false; }

    // Until a probe is healthy, for a few seconds after the connection page was shown or a
    // new client was started, probes run faster than the timer's, so the client comes up as
    // soon as the forward does.
    void beginQuickProbing(double now) { quickUntil_ = now + kQuickSeconds; }
    void endQuickProbing() { quickUntil_ = 0; }
    bool quickProbing(double now) const { return now < quickUntil_; }
    static constexpr double kQuickPeriodSeconds = 0.25;
    static constexpr double kQuickSeconds = 5;

private:
    std::unique_ptr<Timer> timer_;  // healthTimer
    bool checking_ = false;         // checking
    bool loaded_ = false;           // loaded
    double quickUntil_ = 0;
};

}  // namespace mev
