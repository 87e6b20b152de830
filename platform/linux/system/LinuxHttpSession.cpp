// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/linux/system/LinuxHttpSession.hpp"

#include <cmath>
#include <vector>

#include <gio/gunixsocketaddress.h>

#include "platform/linux/system/LinuxHttpTask.hpp"
#include "platform/linux/system/LocalHttpTask.hpp"

namespace mev {

namespace {

constexpr guint kConnectionsPerHost = 6;

guint wholeSeconds(double seconds) {
    if (!(seconds > 0)) return 0;  // libsoup reads 0 as "no limit"
    return static_cast<guint>(std::min(std::ceil(seconds), 86400.0));
}

}  // namespace

LinuxHttpSession::LinuxHttpSession(const HttpSessionConfiguration& configuration)
    : state_(std::make_shared<LinuxHttpSessionState>()) {
    // A plain session has no cookie jar, cache or logger; only those features added here
    // would remember anything. libsoup allows two connections per host by default, which
    // would make the health probe wait behind a poll and a download.
    // Every connection goes to the local socket when there is one, whatever host its URL
    // names.
    glib::ObjectPtr<GSocketAddress> socket;
    if (!configuration.localSocket.empty()) {
        socket = glib::adopt(g_unix_socket_address_new(configuration.localSocket.c_str()));
        state_->local = std::make_unique<LocalConnections>(
            configuration.localSocket, wholeSeconds(configuration.timeoutForRequest));
    }
    state_->soup = glib::adopt(soup_session_new_with_options(
        "max-conns-per-host", kConnectionsPerHost, "remote-connectable", socket.get(), nullptr));
    SoupSession* soup = state_->soup.get();
    soup_session_set_timeout(soup, wholeSeconds(configuration.timeoutForRequest));
    // Requests go to the tunnel on loopback; a configured proxy must never see the bearer
    // tokens they carry.
    soup_session_set_proxy_resolver(soup, nullptr);
    // Bodies arrive as the server sent them, so an announced length is the body's length.
    soup_session_remove_feature_by_type(soup, SOUP_TYPE_CONTENT_DECODER);
    soup_session_remove_feature_by_type(soup, SOUP_TYPE_CONTENT_SNIFFER);
    state_->delegate = configuration.delegate;
    state_->listenerTrusted = configuration.listenerTrusted;
    state_->resourceTimeoutSeconds = configuration.timeoutForResource;
}

LinuxHttpSession::~LinuxHttpSession() {
    const std::vector<std::shared_ptr<LinuxSessionTask>> running(state_->running.begin(),
                                                                 state_->running.end());
    for (const auto& task : running) task->abandon();
    state_->running.clear();
    if (state_->local) state_->local->closeAll();
    soup_session_abort(state_->soup.get());
}

std::shared_ptr<HttpTask> LinuxHttpSession::dataTask(
    const HttpRequest& request, std::function<void(DataTaskResult)> completion) {
    if (state_->local)
        return std::make_shared<LocalHttpTask>(state_, request, std::move(completion));
    return std::make_shared<LinuxHttpTask>(state_, request, std::move(completion));
}

std::shared_ptr<HttpTask> LinuxHttpSession::downloadTask(
    const HttpRequest& request, std::int64_t maxBodyBytes,
    std::function<void(DownloadTaskResult)> completion) {
    return std::make_shared<LinuxHttpTask>(state_, request, maxBodyBytes, std::move(completion));
}

void LinuxHttpSession::invalidateAndCancel() {
    state_->invalidated = true;
    const std::vector<std::shared_ptr<LinuxSessionTask>> running(state_->running.begin(),
                                                                 state_->running.end());
    for (const auto& task : running) task->cancel();
    if (state_->local) state_->local->closeAll();
    soup_session_abort(state_->soup.get());
}

}  // namespace mev
