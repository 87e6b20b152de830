// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>
#include <vector>

#include <gio/gio.h>

#include "platform/linux/system/GLibKit.hpp"

namespace mev {

// The connections to the Unix socket that a session's data tasks are sent over, kept open
// between requests. A kept connection has no source on the main loop: a server that closed it
// meanwhile is noticed when it is taken.
class LocalConnections {
public:
    // `timeoutSeconds`: the longest wait for a connection to become readable or writable.
    LocalConnections(const std::string& path, unsigned timeoutSeconds);

    // A kept connection still open at the other end, or nothing.
    glib::ObjectPtr<GSocket> takeKept();
    // A new connection, non-blocking; `pending` when the connect is still under way (wait for
    // it to become writable, then check its result). Nothing when it failed.
    glib::ObjectPtr<GSocket> open(bool& pending, GError** error);
    // A connection whose answer was read to its end, for a later request.
    void keep(glib::ObjectPtr<GSocket> connection);
    void closeAll() { kept_.clear(); }

    // Whether the program at the other end runs as this user.
    static bool listenerIsUser(GSocket* connection);

private:
    // libsoup's own limit per host.
    static constexpr std::size_t kMostKept = 6;

    glib::ObjectPtr<GSocketAddress> address_;
    unsigned timeoutSeconds_;
    std::vector<glib::ObjectPtr<GSocket>> kept_;
};

}  // namespace mev
