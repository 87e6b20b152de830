// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <functional>
#include <memory>
#include <set>
#include <string>

#include <gio/gio.h>
#include <libsoup/soup.h>

#include "platform/HttpSession.hpp"
#include "platform/linux/system/GLibKit.hpp"
#include "platform/linux/system/LocalConnections.hpp"

namespace mev {

// A task of a LinuxHttpSession, whichever way it sends its request.
class LinuxSessionTask : public HttpTask {
public:
    // The session is going away: stop at once and deliver nothing.
    virtual void abandon() = 0;
};

// What a session shares with its tasks.
struct LinuxHttpSessionState {
    glib::ObjectPtr<SoupSession> soup;
    std::shared_ptr<HttpTransportDelegate> delegate;
    double resourceTimeoutSeconds = 0;
    // Asked for each new connection before its request is written.
    std::function<bool(int port)> listenerTrusted;
    // Connections go to a Unix socket, whose listener must be this user's: downloads through
    // libsoup, data tasks over these kept connections of mev's own.
    bool localSocket = false;
    std::unique_ptr<LocalConnections> local;
    bool invalidated = false;
    // Started and not yet finished; kept alive here while they run.
    std::set<std::shared_ptr<LinuxSessionTask>> running;
};

}  // namespace mev
