// SPDX-License-Identifier: GPL-3.0-or-later
#include "link/HealthCheck.hpp"

#include <utility>

#include "core/Json.hpp"
#include "link/Endpoint.hpp"
#include "link/Network.hpp"
#include "platform/HttpSession.hpp"
#include "platform/MainQueue.hpp"

namespace mev {
namespace {

// A health answer is a few bytes; reading stops just past this, and the answer is then down.
constexpr std::int64_t kLongestAnswerBytes = 64 * 1024;

// Up means status 200 and a JSON object whose "ok" is the boolean true; anything else,
// redirections included, is down.
bool healthyAnswer(const DataTaskResult& result) {
    if (result.error) return false;
    if (!result.response) return false;
    if (result.response->statusCode != 200) return false;
    if (!result.body) return false;
    // Cut off past the limit: not the server's whole answer.
    if (result.body->size() > static_cast<std::size_t>(kLongestAnswerBytes)) return false;
    const auto parsed = json::parse(*result.body);
    if (!parsed || !parsed->is_object()) return false;
    const auto ok = parsed->find("ok");
    return ok != parsed->end() && ok->is_boolean() && ok->get<bool>();
}

}  // namespace

HealthCheck::HealthCheck() = default;
HealthCheck::~HealthCheck() = default;

void HealthCheck::setTimer(std::unique_ptr<Timer> timer) {
    timer_ = std::move(timer);
}

void HealthCheck::cancelTimer() {
    if (timer_) timer_->cancel();
}

bool HealthCheck::send(Network& network, double timeoutSeconds,
                       std::function<void(Outcome)> finished) {
    if (checking_) return false;
    checking_ = true;
    HttpRequest probe;
    probe.url = network.url(endpoint::kHealthPath);
    probe.cachePolicy = CachePolicy::ProtocolDefault;
    probe.timeoutSeconds = timeoutSeconds;
    probe.maxBodyBytes = kLongestAnswerBytes;
    task_ = network.session().dataTask(
        probe,
        [this, ticket = probe_.renew(), finished = std::move(finished)](DataTaskResult result) {
            // An abandoned probe, or one whose check has gone, tells nothing.
            if (!ticket.current()) return;
            checking_ = false;
            task_.reset();
            if (Network::foreignListener(result.error)) {
                finished(Outcome::PortNotHeld);
            } else if (healthyAnswer(result)) {
                finished(Outcome::Healthy);
            } else {
                finished(result.response && !result.error ? Outcome::Unhealthy : Outcome::NoAnswer);
            }
        });
    task_->resume();
    return true;
}

void HealthCheck::abandonProbe() {
    probe_.advance();
    checking_ = false;
    if (auto task = std::exchange(task_, nullptr)) task->cancel();
}

bool HealthCheck::takeLoad() {
    if (loaded_) return false;
    loaded_ = true;
    return true;
}

}  // namespace mev
