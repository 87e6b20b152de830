#include <string>

#include "app/AppDelegate.hpp"
#include "core/Json.hpp"

namespace mev {
namespace {

constexpr const char* kHealthPath = "/api/health";
constexpr double kProbeTimeoutSeconds = 3;
constexpr double kClientLoadTimeoutSeconds = 60;

// Up means status 200 and a JSON object whose "ok" is the boolean true; anything else,
// redirections included, is down.
bool healthyAnswer(const DataTaskResult& result) {
    if (result.error) return false;
    if (!result.response) return false;
    if (result.response->statusCode != 200) return false;
    if (!result.body) return false;
    const auto parsed = json::parse(*result.body);
    if (!parsed || !parsed->is_object()) return false;
    const auto ok = parsed->find("ok");
    return ok != parsed->end() && ok->is_boolean() && ok->get<bool>();
}

}  // namespace

void AppDelegate::checkServer() {
    // One probe at a time; a tick that finds one in flight leaves even the tunnel alone.
    if (checking) return;
    if (shuttingDown) return;
    if (!tunnel || !tunnel->isRunning()) startTunnel();
    checking = true;

    HttpRequest probe;
    probe.url = base + kHealthPath;
    probe.cachePolicy = CachePolicy::ProtocolDefault;
    probe.timeoutSeconds = kProbeTimeoutSeconds;
    auto task = network().dataTask(probe, [weak = weakSelf()](DataTaskResult result) {
        if (auto self = weak.lock()) self->probeFinished(result);
    });
    task->resume();
}

void AppDelegate::probeFinished(const DataTaskResult& result) {
    checking = false;
    if (shuttingDown) return;
    // An answer that came through a client which has since exited says nothing about the
    // forward now.
    if (!tunnel || !tunnel->isRunning()) return;
    if (!healthyAnswer(result)) return;
    if (loaded) return;

    loaded = true;
    UrlRequest request;
    request.url = base;
    request.cachePolicy = CachePolicy::ProtocolDefault;
    request.timeoutSeconds = kClientLoadTimeoutSeconds;
    web->load(request);
}

}  // namespace mev
