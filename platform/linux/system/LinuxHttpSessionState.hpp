// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>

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
    // Set when connections go to a Unix socket, whose listener must be this user's: downloads
    // through libsoup, data tasks over these kept connections of mev's own.
    std::unique_ptr<LocalConnections> local;
    bool invalidated = false;
    // Started and not yet finished; kept alive here while they run.
    std::set<std::shared_ptr<LinuxSessionTask>> running;
};

// The timer of a request's whole-request deadline (its own limit or the session's, whichever
// is shorter), attached to the main context; nothing when neither is set. `expired` runs once
// when it fires.
glib::SourcePtr attachDeadline(const HttpRequest& request, double resourceTimeoutSeconds,
                               std::function<void()> expired);

// A data task's result: the error, or the response with its body.
DataTaskResult dataResult(std::optional<PlatformError> error,
                          const std::optional<HttpResponse>& response, std::string body);

// Hands `result` to the completion, if it is still set, on a later turn of the main loop.
template <class Result>
void completeLater(std::function<void(Result)>& completion, Result result) {
    if (auto run = std::exchange(completion, nullptr)) {
        glib::runOnMainLoop([run = std::move(run), result = std::move(result)]() mutable {
            run(std::move(result));
        });
    }
}

}  // namespace mev
