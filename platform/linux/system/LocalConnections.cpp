// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/linux/system/LocalConnections.hpp"

#include <unistd.h>

#include <gio/gunixsocketaddress.h>

namespace mev {

LocalConnections::LocalConnections(const std::string& path, unsigned timeoutSeconds)
    : address_(glib::adopt(g_unix_socket_address_new(path.c_str()))),
      timeoutSeconds_(timeoutSeconds) {}

glib::ObjectPtr<GSocket> LocalConnections::takeKept() {
    while (!kept_.empty()) {
        auto connection = std::move(kept_.back());
        kept_.pop_back();
        // Nothing may arrive on a connection between answers: readable means the server
        // closed it (or is out of step), and it goes.
        const auto ready = g_socket_condition_check(
            connection.get(), static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR));
        if (ready == 0) return connection;
    }
    return nullptr;
}

glib::ObjectPtr<GSocket> LocalConnections::open(bool& pending, GError** error) {
    pending = false;
    auto connection = glib::adopt(
        g_socket_new(G_SOCKET_FAMILY_UNIX, G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_DEFAULT, error));
    if (!connection) return nullptr;
    g_socket_set_blocking(connection.get(), FALSE);
    // Sources made for the connection fire after this long without progress, and the next
    // operation then fails as timed out.
    g_socket_set_timeout(connection.get(), timeoutSeconds_);
    GError* failure = nullptr;
    if (g_socket_connect(connection.get(), address_.get(), nullptr, &failure)) return connection;
    if (g_error_matches(failure, G_IO_ERROR, G_IO_ERROR_PENDING)) {
        g_error_free(failure);
        pending = true;
        return connection;
    }
    g_propagate_error(error, failure);
    return nullptr;
}

void LocalConnections::keep(glib::ObjectPtr<GSocket> connection) {
    if (kept_.size() < kMostKept) kept_.push_back(std::move(connection));
}

bool LocalConnections::listenerIsUser(GSocket* connection) {
    glib::ObjectPtr<GCredentials> credentials =
        glib::adopt(g_socket_get_credentials(connection, nullptr));
    if (!credentials) return false;
    glib::ErrorSlot error;
    const uid_t uid = g_credentials_get_unix_user(credentials.get(), error.out());
    return !error && uid == ::geteuid();
}

}  // namespace mev
