// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <memory>

#include "platform/HttpSession.hpp"

namespace mev {

struct LinuxHttpSessionState;

// An HTTP session on libsoup that remembers nothing between requests: no cookies, no cache,
// no credentials, and no proxy (every request goes to the local end of the tunnel). No
// redirection is followed unless the delegate returns the request to follow. Connections
// are kept open between requests and reused. With a local socket, data tasks go over
// connections of mev's own to it (LocalHttpTask), downloads through libsoup.
//
// Time limits: the session's timeoutForRequest for each read or write on the socket, and a
// whole-request deadline of the request's own timeoutSeconds or the session's
// timeoutForResource, whichever is shorter.
//
// Completions run on the main context, each on a turn of its own. Tasks still running when
// the session is destroyed are stopped and complete no more.
class LinuxHttpSession : public HttpSession {
public:
    explicit LinuxHttpSession(const HttpSessionConfiguration& configuration);
    ~LinuxHttpSession() override;

    LinuxHttpSession(const LinuxHttpSession&) = delete;
    LinuxHttpSession& operator=(const LinuxHttpSession&) = delete;

    std::shared_ptr<HttpTask> dataTask(const HttpRequest& request,
                                       std::function<void(DataTaskResult)> completion) override;
    std::shared_ptr<HttpTask> downloadTask(
        const HttpRequest& request, std::int64_t maxBodyBytes,
        std::function<void(DownloadTaskResult)> completion) override;
    void invalidateAndCancel() override;

private:
    std::shared_ptr<LinuxHttpSessionState> state_;
};

}  // namespace mev
