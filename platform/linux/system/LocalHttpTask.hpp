// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <gio/gio.h>

#include "platform/HttpSession.hpp"
#include "platform/linux/system/GLibKit.hpp"
#include "platform/linux/system/HttpWire.hpp"
#include "platform/linux/system/LinuxHttpSessionState.hpp"

namespace mev {

// A data task of a session whose requests go to a Unix socket, sent over a connection of
// mev's own instead of libsoup's: the health probe and the feed poll are nearly all mev does
// while it is left alone, and this way each costs the main loop about three turns (its timer,
// the answer, the completion) and no objects, where libsoup took five or more and made a
// message, its headers and a task for each.
//
// Same contract as LinuxHttpTask: the listener checked before anything is written to a new
// connection, redirections only as the delegate says, the session's read timeout and the
// whole-request deadline, a body bound to one byte past its limit. A kept connection that the
// server closed before it answered is tried once more on a new one (mev only sends requests
// that may be repeated: no body).
class LocalHttpTask : public LinuxSessionTask, public std::enable_shared_from_this<LocalHttpTask> {
public:
    using Completion = std::function<void(DataTaskResult)>;

    LocalHttpTask(std::shared_ptr<LinuxHttpSessionState> session, HttpRequest request,
                  Completion completion);
    ~LocalHttpTask() override;

    void resume() override;
    void cancel() override;
    void abandon() override;

private:
    enum class State { Suspended, Running, Finished };
    static constexpr int kMaxRedirections = 16;
    using Step = void (LocalHttpTask::*)();

    // Sends the request (again, after a redirection) on a kept connection or a new one.
    void start();
    void connect();
    void onConnectReady();
    // A new connection is up and nothing is written yet: refuse an untrusted listener.
    void onConnected();
    void write();
    void read();
    // Takes one read's bytes; false once the task went on elsewhere or ended.
    bool take(std::string_view input);
    // The answer's head is complete; false when the task went on elsewhere or ended.
    bool onHead();
    bool followRedirection();
    void onDone();
    // A kept connection ended before any answer: once more on a new one. False when the
    // connection was new, so that its failure is the task's.
    bool retryOnNewConnection();
    void waitFor(GIOCondition condition, Step next);
    static gboolean readyThunk(GSocket*, GIOCondition, gpointer data);
    // Ends the task once; the completion runs on a later turn of the main loop. A connection
    // still held is closed, so the server sees the request go.
    void finish(std::optional<PlatformError> error);

    std::weak_ptr<LinuxHttpSessionState> session_;
    std::shared_ptr<HttpTransportDelegate> delegate_;
    std::function<bool(int)> listenerTrusted_;
    double resourceTimeoutSeconds_ = 0;
    HttpRequest request_;
    Completion completion_;

    State state_ = State::Suspended;
    int redirections_ = 0;
    glib::SourcePtr deadline_;
    int port_ = 80;
    std::string head_;
    std::size_t written_ = 0;
    glib::ObjectPtr<GSocket> connection_;
    bool kept_ = false;  // the connection served an earlier request
    glib::SourcePtr waiting_;
    Step next_ = nullptr;
    std::optional<http::ResponseReader> reader_;
    std::optional<HttpResponse> response_;
    std::string body_;
};

}  // namespace mev
