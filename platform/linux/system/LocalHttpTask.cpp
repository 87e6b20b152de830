// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/linux/system/LocalHttpTask.hpp"

#include <array>
#include <utility>

#include <libsoup/soup.h>

#include "platform/linux/system/LinuxHttpErrors.hpp"

namespace mev {

namespace {

// On the main thread's stack; a probe's or a poll's answer fits in one.
constexpr std::size_t kReadBytes = 16 * 1024;

struct UriUnref {
    void operator()(GUri* uri) const {
        if (uri) g_uri_unref(uri);
    }
};
using UriPtr = std::unique_ptr<GUri, UriUnref>;

// URLs are read as libsoup reads them.
UriPtr parseUrl(const std::string& url) {
    return UriPtr(g_uri_parse(url.c_str(), static_cast<GUriFlags>(SOUP_HTTP_URI_FLAGS), nullptr));
}

// The other end closed or reset the connection (a kept one it had given up on, say).
bool closedByPeer(const GError* error) {
    // GIO reports a reset on receive and a broken pipe on send under this one code, so both
    // directions are covered. An orderly close is not an error at all: it shows as a receive of 0
    // bytes, which read() tests for itself.
    return g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CONNECTION_CLOSED);
}

}  // namespace

// The session is held weakly, so a task does not keep it alive. The delegate, the listener check
// and the time limit are copied out here and stay usable once the session is gone.
LocalHttpTask::LocalHttpTask(std::shared_ptr<LinuxHttpSessionState> session, HttpRequest request,
                             Completion completion)
    : session_(session),
      delegate_(session->delegate),
      listenerTrusted_(session->listenerTrusted),
      resourceTimeoutSeconds_(session->resourceTimeoutSeconds),
      request_(std::move(request)),
      completion_(std::move(completion)) {}

// An attached source is also referenced by the main context, so it has to be destroyed and not
// just let go of, or it would stay on the loop.
LocalHttpTask::~LocalHttpTask() {
    if (deadline_) g_source_destroy(deadline_.get());
    if (waiting_) g_source_destroy(waiting_.get());
}

// Works once: any state but Suspended returns at once, so a task cancelled before it was resumed
// stays ended. The entry in `running` lasts until finish() erases it; the loop's callbacks hold
// weak pointers and do not keep the task alive.
void LocalHttpTask::resume() {
    if (state_ != State::Suspended) return;
    state_ = State::Running;
    auto session = session_.lock();
    if (!session || session->invalidated || !session->local) {
        finish(httperror::cancelled());
        return;
    }
    session->running.insert(shared_from_this());

    // Set before start(), which may end the task at once: finish() then finds the deadline and
    // removes it. Redirections and retries do not set it again, so this one limit spans them all.
    deadline_ = attachDeadline(request_, resourceTimeoutSeconds_, [weak = weak_from_this()] {
        if (auto task = weak.lock()) task->finish(httperror::timedOut());
    });
    start();
}

// A task that was never resumed ends here too, and its completion still gets the cancelled error.
void LocalHttpTask::cancel() {
    if (state_ == State::Finished) return;
    state_ = State::Running;
    finish(httperror::cancelled());
}

// The completion is dropped first, so finish() has none of the caller's code left to hand to
// completeLater().
void LocalHttpTask::abandon() {
    completion_ = nullptr;
    if (state_ != State::Finished) finish(httperror::cancelled());
}

// Builds the request head from `request_` and picks a connection. A redirection comes back through
// here, so its new URL passes the same tests: one that leads to https ends the task as a bad URL.
void LocalHttpTask::start() {
    const auto uri = parseUrl(request_.url);
    const char* host = uri ? g_uri_get_host(uri.get()) : nullptr;
    if (!uri || g_strcmp0(g_uri_get_scheme(uri.get()), "http") != 0 || !host || !*host) {
        finish(httperror::badUrl());
        return;
    }
    // A URL without a usable port counts as port 80. The bytes go to the session's Unix socket
    // whatever the port is; it serves the Host field and the listener check.
    const int port = g_uri_get_port(uri.get());
    port_ = port > 0 ? port : 80;
    std::string hostField = std::string(host).find(':') == std::string::npos
                                ? std::string(host)
                                : "[" + std::string(host) + "]";
    if (port > 0 && port != 80) hostField += ":" + std::to_string(port);
    std::string target = g_uri_get_path(uri.get());
    if (target.empty()) target = "/";
    if (const char* query = g_uri_get_query(uri.get())) target.append("?").append(query);
    auto head = http::requestHead(request_.method, target, hostField, request_.headers);
    if (!head) {
        finish(httperror::badUrl());
        return;
    }
    head_ = std::move(*head);
    // After a redirection this still holds the length of the earlier head, and write() would skip
    // that much of the new one.
    written_ = 0;

    auto session = session_.lock();
    if (!session || !session->local) {
        finish(httperror::cancelled());
        return;
    }
    // A kept connection goes straight to write(): it passed the check in onConnected() when it was
    // new.
    if (auto kept = session->local->takeKept()) {
        connection_ = std::move(kept);
        kept_ = true;
        write();
        return;
    }
    connect();
}

void LocalHttpTask::connect() {
    auto session = session_.lock();
    if (!session || !session->local) {
        finish(httperror::cancelled());
        return;
    }
    // Marks the connection as new, so a failure on it is final and retryOnNewConnection() cannot
    // loop.
    kept_ = false;
    bool pending = false;
    glib::ErrorSlot failure;
    connection_ = session->local->open(pending, failure.out());
    if (!connection_) {
        finish(httperror::transport(failure.get()));
        return;
    }
    if (pending) {
        waitFor(G_IO_OUT, &LocalHttpTask::onConnectReady);
        return;
    }
    onConnected();
}

void LocalHttpTask::onConnectReady() {
    glib::ErrorSlot failure;
    // Becoming writable ends the wait but does not mean success; the result of the connect has to
    // be asked for.
    if (!g_socket_check_connect_result(connection_.get(), failure.out())) {
        finish(httperror::transport(failure.get()));
        return;
    }
    onConnected();
}

void LocalHttpTask::onConnected() {
    // The other end must run as this user, and the session's own check, if there is one, must
    // accept the port as well. That check is not called when the first test fails.
    const bool trusted = LocalConnections::listenerIsUser(connection_.get()) &&
                         (!listenerTrusted_ || listenerTrusted_(port_));
    // The check may have ended the task.
    if (state_ == State::Finished) return;
    if (!trusted) {
        finish(httperror::foreignListener());
        return;
    }
    write();
}

// Also the step that runs when the socket is writable again, so it goes on from `written_`: if 120
// of 300 bytes were taken before the socket filled up, the next turn sends from byte 120.
void LocalHttpTask::write() {
    while (written_ < head_.size()) {
        glib::ErrorSlot failure;
        const gssize sent = g_socket_send(connection_.get(), head_.data() + written_,
                                          head_.size() - written_, nullptr, failure.out());
        if (sent >= 0) {
            written_ += static_cast<std::size_t>(sent);
            continue;
        }
        if (g_error_matches(failure.get(), G_IO_ERROR, G_IO_ERROR_WOULD_BLOCK)) {
            waitFor(G_IO_OUT, &LocalHttpTask::write);
            return;
        }
        // True means the request has moved to another connection or the task has ended, so nothing
        // more may be done here.
        if (closedByPeer(failure.get()) && retryOnNewConnection()) return;
        finish(httperror::transport(failure.get()));
        return;
    }
    // Made anew for each request sent. The reader must know about HEAD, whose answer has no body
    // even when it states a length.
    reader_.emplace(request_.method == "HEAD");
    body_.clear();
    // The answer cannot be there yet: wait for it without trying.
    waitFor(G_IO_IN, &LocalHttpTask::read);
}

void LocalHttpTask::read() {
    std::array<char, kReadBytes> buffer;
    while (state_ != State::Finished) {
        glib::ErrorSlot failure;
        const gssize got = g_socket_receive(connection_.get(), buffer.data(), buffer.size(),
                                            nullptr, failure.out());
        if (got > 0) {
            // After false, the connection and the reader may be gone or belong to the next
            // request, so the loop must not go round again.
            if (!take(std::string_view(buffer.data(), static_cast<std::size_t>(got)))) return;
            continue;
        }
        if (got < 0 && g_error_matches(failure.get(), G_IO_ERROR, G_IO_ERROR_WOULD_BLOCK)) {
            waitFor(G_IO_IN, &LocalHttpTask::read);
            return;
        }
        // Sending again is limited to the case where no part of an answer was seen. Once the
        // reader has started, a lost connection is an error or the end of the body.
        if (!reader_->started() && (got == 0 || closedByPeer(failure.get())) &&
            retryOnNewConnection()) {
            return;
        }
        if (got < 0) {
            finish(httperror::transport(failure.get()));
        } else if (reader_->end() == http::ResponseReader::Step::Done) {
            // An HTTP body without a stated length runs until the server closes, so the end of the
            // stream can be a proper end.
            onDone();
        } else {
            finish(httperror::malformed(reader_->failure()));
        }
        return;
    }
}

// One read can hold the head and some of the body, so after Head the reader is fed again before
// more is received.
bool LocalHttpTask::take(std::string_view input) {
    using Step = http::ResponseReader::Step;
    while (true) {
        switch (reader_->feed(input, body_)) {
            case Step::Failed:
                finish(httperror::malformed(reader_->failure()));
                return false;
            case Step::Head:
                if (!onHead()) return false;
                continue;
            case Step::Done:
                onDone();
                return false;
            case Step::More:
                // One byte past the limit shows the body was too long; the rest is never read.
                if (request_.maxBodyBytes >= 0 &&
                    body_.size() > static_cast<std::uint64_t>(request_.maxBodyBytes)) {
                    // With a limit of 100, the caller gets 101 bytes and no error. The connection
                    // is closed, not kept, since unread bytes would be taken for the next answer.
                    body_.resize(static_cast<std::size_t>(request_.maxBodyBytes) + 1);
                    finish(std::nullopt);
                    return false;
                }
                return true;
        }
    }
}

bool LocalHttpTask::onHead() {
    // Set before the redirection is considered: followRedirection() shows it to the delegate and
    // reads the status from it.
    response_ = HttpResponse{reader_->status(), reader_->contentLength()};
    if (httperror::isRedirection(reader_->status()) && followRedirection()) return false;
    // The delegate may have cancelled the task while it was asked.
    return state_ != State::Finished;
}

// False leaves the 3xx answer as the task's result, and its body is read like any other. The count
// is for the whole task, so the 17th redirection is not followed.
bool LocalHttpTask::followRedirection() {
    if (!delegate_ || redirections_ >= kMaxRedirections) return false;
    const auto location = reader_->header("Location");
    const auto base = parseUrl(request_.url);
    if (!location || !base) return false;
    const UriPtr target(g_uri_parse_relative(base.get(), location->c_str(),
                                             static_cast<GUriFlags>(SOUP_HTTP_URI_FLAGS), nullptr));
    if (!target) return false;
    glib::CharPtr targetText(g_uri_to_string(target.get()));

    HttpRequest next = request_;
    next.url = targetText.get();
    const int status = response_->statusCode;
    // 303 turns everything but HEAD into GET, 301 and 302 turn just POST; with any other status
    // the method stays.
    if ((status == 303 && next.method != "HEAD") ||
        ((status == 301 || status == 302) && next.method == "POST")) {
        next.method = "GET";
    }
    // What is sent is the request the delegate returns, which need not be the one proposed.
    auto chosen = delegate_->willPerformHTTPRedirection(*response_, next);
    if (!chosen || state_ == State::Finished) return false;

    ++redirections_;
    request_ = std::move(*chosen);
    // The 3xx answer's body is not read: its connection goes.
    connection_.reset();
    // take() is still inside its loop over this reader; the true returned below makes it leave
    // without touching the reader again.
    reader_.reset();
    response_.reset();
    start();
    return true;
}

void LocalHttpTask::onDone() {
    // The last bytes can arrive together with Done, which passes by the limit test in take(), so
    // the body is cut here as well.
    if (request_.maxBodyBytes >= 0 &&
        body_.size() > static_cast<std::uint64_t>(request_.maxBodyBytes)) {
        body_.resize(static_cast<std::size_t>(request_.maxBodyBytes) + 1);
    }
    if (reader_->reusable()) {
        auto session = session_.lock();
        if (session && !session->invalidated && session->local) {
            // Moved out before finish(), which would otherwise close it.
            session->local->keep(std::move(connection_));
        }
    }
    finish(std::nullopt);
}

// True means the failure was dealt with, not that the new connection works: connect() may already
// have ended the task. It opens a new connection instead of taking another kept one, which may be
// just as stale.
bool LocalHttpTask::retryOnNewConnection() {
    if (!kept_) return false;
    connection_.reset();
    reader_.reset();
    written_ = 0;
    connect();
    return true;
}

void LocalHttpTask::waitFor(GIOCondition condition, Step next) {
    next_ = next;
    // Hang-up and errors wake it too; the operation itself then reports them.
    waiting_.reset(g_socket_create_source(
        connection_.get(), static_cast<GIOCondition>(condition | G_IO_HUP | G_IO_ERR), nullptr));
    // The callback owns a boxed weak pointer, freed along with the source, so a wait does not
    // prolong the task's life.
    g_source_set_callback(waiting_.get(), G_SOURCE_FUNC(readyThunk), glib::box(weak_from_this()),
                          glib::destroyBox<std::weak_ptr<LocalHttpTask>>);
    g_source_attach(waiting_.get(), g_main_context_default());
}

gboolean LocalHttpTask::readyThunk(GSocket*, GIOCondition, gpointer data) {
    if (auto task = static_cast<std::weak_ptr<LocalHttpTask>*>(data)->lock()) {
        glib::guarded([&] {
            // Cleared before the step runs, because the step may call waitFor() and store its next
            // source here. Each source fires once.
            task->waiting_.reset();
            if (task->state_ != State::Finished) (task.get()->*(task->next_))();
        });
    }
    return G_SOURCE_REMOVE;
}

void LocalHttpTask::finish(std::optional<PlatformError> error) {
    if (state_ == State::Finished) return;
    // Set first, so a second call from anything below returns at once.
    state_ = State::Finished;
    // Erasing the task from `running` may drop the last other reference, and members are still
    // used after that.
    const auto keepAlive = shared_from_this();
    if (deadline_) {
        g_source_destroy(deadline_.get());
        deadline_.reset();
    }
    if (waiting_) {
        g_source_destroy(waiting_.get());
        waiting_.reset();
    }
    connection_.reset();
    if (auto session = session_.lock()) session->running.erase(keepAlive);

    completeLater(completion_, dataResult(std::move(error), response_, std::move(body_)));
}

}  // namespace mev
