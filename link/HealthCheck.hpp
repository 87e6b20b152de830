#pragma once

#include <cstdint>
#include <functional>
#include <memory>

namespace mev {

class HttpTask;
class Network;
class Timer;

// The health probe of the server behind the tunnel, and whether the web client was asked for.
class HealthCheck {
public:
    enum class Outcome { Healthy, Down, ForeignListener };

    HealthCheck();
    ~HealthCheck();

    void setTimer(std::unique_ptr<Timer> timer);
    // The timer stays in place, cancelled.
    void cancelTimer();

    bool hasTimer() const { return timer_ != nullptr; }
    bool checking() const { return checking_; }
    bool loaded() const { return loaded_; }

    // Sends one probe unless one is in flight; `finished` learns how it went.
    // The probe counts as in flight until probeEnded().
    bool send(Network& network, std::function<void(Outcome)> finished);
    void probeEnded() { checking_ = false; }
    // The probe in flight went through a connection that is likely dead: its answer is not
    // waited for, and a new probe may be sent at once.
    void abandonProbe();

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
    // The serial of the probe in flight; completions hold it weakly, as they may come late.
    std::shared_ptr<std::uint64_t> serial_ = std::make_shared<std::uint64_t>(0);
    std::shared_ptr<HttpTask> task_;
};

}  // namespace mev
