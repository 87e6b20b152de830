// SPDX-License-Identifier: GPL-3.0-or-later
#include "link/Network.hpp"

#include <utility>

#include "link/Endpoint.hpp"
#include "platform/HttpSession.hpp"

namespace mev {

Network::Network(SessionFactory factory, std::function<bool(int port)> listenerTrusted,
                 std::function<std::string()> localSocket)
    : factory_(std::move(factory)),
      listenerTrusted_(std::move(listenerTrusted)),
      localSocket_(std::move(localSocket)),
      base_(endpoint::kBase),
      transport_(std::make_shared<MevTransport>()) {}

Network::~Network() = default;

HttpSession& Network::session() {
    if (!session_) {
        HttpSessionConfiguration configuration;
        configuration.ephemeral = true;
        configuration.urlCache = false;
        configuration.cookieStorage = false;
        configuration.requestCachePolicy = CachePolicy::ReloadIgnoringLocalCacheData;
        configuration.timeoutForRequest = 12;
        configuration.timeoutForResource = 180;
        configuration.delegate = transport_;
        configuration.listenerTrusted = listenerTrusted_;
        // mev's own requests skip its relay of the port: no second connection on loopback and
        // no copy of each request and answer on the main loop, while the web view's go
        // through the port.
        if (localSocket_) configuration.localSocket = localSocket_();
        session_ = factory_(configuration);
    }
    return *session_;
}

bool Network::foreignListener(const std::optional<PlatformError>& error) {
    return error && error->domain == kHttpErrorDomain && error->code == kHttpForeignListenerCode;
}

void Network::invalidateAndCancel() {
    if (session_) session_->invalidateAndCancel();
}

}  // namespace mev
