#include "link/HealthCheck.hpp"

#include <utility>

#include "core/Json.hpp"
#include "link/Endpoint.hpp"
#include "link/Network.hpp"
#include "platform/HttpSession.hpp"
#include "platform/MainQueue.hpp"

namespace mev {
namespace {

constexpr double kProbeTimeoutSeconds = 3;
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

bool HealthCheck::send(Network& network, std::function<void(Outcome)> finished) {
    if (checking_) return false;
    checking_ = true;
    HttpRequest probe;
    probe.url = network.url(endpoint::kHealthPath);
    probe.cachePolicy = CachePolicy::ProtocolDefault;
    probe.timeoutSeconds = kProbeTimeoutSeconds;
    probe.maxBodyBytes = kLongestAnswerBytes;
    const std::uint64_t serial = ++*serial_;
    task_ = network.session().dataTask(
        probe, [this, current = std::weak_ptr<std::uint64_t>(serial_), serial,
                finished = std::move(finished)](DataTaskResult result) {
            // An abandoned probe tells nothing; a held serial means this check still exists.
            const auto held = current.lock();
            if (!held || *held != serial) return;
            task_.reset();
            if (Network::foreignListener(result.error)) {
                finished(Outcome::ForeignListener);
            } else {
                finished(healthyAnswer(result) ? Outcome::Healthy : Outcome::Down);
            }
        });
    task_->resume();
    return true;
}

void HealthCheck::abandonProbe() {
    ++*serial_;
    checking_ = false;
    if (auto task = std::exchange(task_, nullptr)) task->cancel();
}

bool HealthCheck::takeLoad() {
    if (loaded_) return false;
    loaded_ = true;
    return true;
}

}  // namespace mev
