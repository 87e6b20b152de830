// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <memory>

#include <gio/gio.h>

#include "platform/PortRelay.hpp"
#include "platform/linux/system/GLibKit.hpp"

namespace mev {

// The relay on GIO: a socket service on 127.0.0.1 and, for each connection, a connection on the
// Unix socket, pumped both ways by asynchronous reads and writes on the main loop. An end that
// finishes sending is passed on as a half close, so a request or an answer that runs to the
// end of its connection arrives whole; an error on either side ends both.
class LinuxPortRelay final : public PortRelay {
public:
    explicit LinuxPortRelay(PortRelaySpec spec);
    ~LinuxPortRelay() override;
    LinuxPortRelay(const LinuxPortRelay&) = delete;
    LinuxPortRelay& operator=(const LinuxPortRelay&) = delete;

    PortHold hold() override;
    bool holding() const override { return service_ != nullptr; }
    void release() override;

    // The port held: the one asked for, or the one the system chose for port 0. 0 while not held.
    int port() const { return port_; }

    struct Shared;

private:
    PortRelaySpec spec_;
    std::shared_ptr<Shared> shared_;
    glib::ObjectPtr<GSocketService> service_;
    glib::SignalConnection incoming_;
    int port_ = 0;
};

}  // namespace mev
