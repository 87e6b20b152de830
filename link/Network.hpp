// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "link/MevTransport.hpp"
#include "platform/Types.hpp"

namespace mev {

class HttpSession;
struct HttpSessionConfiguration;

// The one HTTP session of mev, created on first use, and the base every address derives from.
class Network {
public:
    using SessionFactory =
        std::function<std::unique_ptr<HttpSession>(const HttpSessionConfiguration&)>;
    // `listenerTrusted` tells whether the listener on a port may be sent requests;
    // `localSocket`, asked when the session is made, names the Unix socket the port is relayed
    // to (nothing: the requests go to the port).
    Network(SessionFactory factory, std::function<bool(int port)> listenerTrusted,
            std::function<std::string()> localSocket = {});
    ~Network();

    const std::string& base() const { return base_; }
    // Whether an answer failed because its port was not held by mev (the request was never
    // sent).
    static bool foreignListener(const std::optional<PlatformError>& error);

    // `base` with one path (and query) appended.
    std::string url(const std::string& path) const { return base_ + path; }

    HttpSession& session();
    // Cancels every task; a session never used is not created for it.
    void invalidateAndCancel();
    bool created() const { return session_ != nullptr; }

private:
    SessionFactory factory_;
    std::function<bool(int)> listenerTrusted_;
    std::function<std::string()> localSocket_;
    const std::string base_;
    const std::shared_ptr<MevTransport> transport_;
    std::unique_ptr<HttpSession> session_;  // network
};

}  // namespace mev
