// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/linux/system/LinuxHttpTask.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

#include <glib/gstdio.h>

#include "platform/linux/system/HttpWire.hpp"
#include "platform/linux/system/LinuxHttpErrors.hpp"
#include "platform/linux/system/LinuxHttpSession.hpp"

namespace mev {

// A body on disk, removed with the last reference.
class LinuxDownloadedFile : public DownloadedFile {
public:
    explicit LinuxDownloadedFile(std::string path) : path_(std::move(path)) {}
    // The file goes with this object, so a receiver that wants to keep the body must copy or move
    // it while it still holds a reference.
    ~LinuxDownloadedFile() override { g_unlink(path_.c_str()); }
    const std::string& path() const override { return path_; }

private:
    std::string path_;
};

namespace {

constexpr gsize kChunkBytes = 64 * 1024;
// On the main thread's stack.
constexpr gsize kAvailableChunkBytes = 16 * 1024;

using TaskRef = std::shared_ptr<LinuxHttpTask>;

// Used when opening, writing or closing the temporary file fails, so disk trouble has a different
// code from network trouble.
PlatformError fileError(const GError* error) {
    return httperror::make(kHttpCannotWriteFileCode, "Не удалось сохранить полученные данные: " +
                                                         glib::messageOf(error, "ошибка"));
}

// Returns -1 when the length is not known in advance, as with a chunked answer.
std::int64_t announcedLength(SoupMessage* message) {
    SoupMessageHeaders* headers = soup_message_get_response_headers(message);
    // libsoup reports 0 for a missing Content-Length, so the encoding tells them apart.
    if (soup_message_headers_get_encoding(headers) != SOUP_ENCODING_CONTENT_LENGTH) return -1;
    const goffset length = soup_message_headers_get_content_length(headers);
    return length >= 0 ? static_cast<std::int64_t>(length) : -1;
}

// Whether the program listening on the Unix socket at the other end runs as this user.
bool listenerIsUser(GIOStream* connection) {
    // A connection of any other type counts as not the user's, so it is refused.
    return G_IS_SOCKET_CONNECTION(connection) &&
           LocalConnections::listenerIsUser(
               g_socket_connection_get_socket(G_SOCKET_CONNECTION(connection)));
}

}  // namespace

// The session state is held weakly, because its running set holds the tasks strongly and a strong
// reference back would make a cycle. What a request needs later is copied out here, so it stays
// usable after the state is gone.
LinuxHttpTask::LinuxHttpTask(std::shared_ptr<LinuxHttpSessionState> session, HttpRequest request,
                             DataCompletion completion)
    : session_(session),
      soup_(glib::retain(session->soup.get())),
      delegate_(session->delegate),
      listenerTrusted_(session->listenerTrusted),
      localSocket_(session->local != nullptr),
      resourceTimeoutSeconds_(session->resourceTimeoutSeconds),
      request_(std::move(request)),
      dataCompletion_(std::move(completion)),
      cancellable_(glib::adopt(g_cancellable_new())) {}

// A negative limit becomes 0 here, whereas a negative maxBodyBytes in a data task's request means
// no limit.
LinuxHttpTask::LinuxHttpTask(std::shared_ptr<LinuxHttpSessionState> session, HttpRequest request,
                             std::int64_t maxBodyBytes, DownloadCompletion completion)
    : session_(session),
      soup_(glib::retain(session->soup.get())),
      delegate_(session->delegate),
      listenerTrusted_(session->listenerTrusted),
      localSocket_(session->local != nullptr),
      resourceTimeoutSeconds_(session->resourceTimeoutSeconds),
      request_(std::move(request)),
      isDownload_(true),
      maxBodyBytes_(std::max<std::int64_t>(maxBodyBytes, 0)),
      downloadCompletion_(std::move(completion)),
      cancellable_(glib::adopt(g_cancellable_new())) {}

// Both sources call back through weak references, so they do not keep the task alive and may still
// be attached when it is destroyed.
LinuxHttpTask::~LinuxHttpTask() {
    if (deadline_) g_source_destroy(deadline_.get());
    if (readable_) g_source_destroy(readable_.get());
}

// Starts the task once. Later calls do nothing, and neither does a call after cancel().
void LinuxHttpTask::resume() {
    if (state_ != State::Suspended) return;
    state_ = State::Running;
    auto session = session_.lock();
    if (!session || session->invalidated) {
        finish(httperror::cancelled(), false);
        return;
    }
    // The set keeps the task alive even if the caller drops its reference; finish() takes it out
    // again.
    session->running.insert(shared_from_this());

    // Armed once, before the first send, so all redirections share the one limit.
    deadline_ = attachDeadline(request_, resourceTimeoutSeconds_, [weak = weak_from_this()] {
        if (auto task = weak.lock()) task->onDeadline();
    });
    send();
}

// Works on a task that was never resumed too: its completion still gets the cancelled error.
void LinuxHttpTask::cancel() {
    if (state_ == State::Finished) return;
    state_ = State::Running;
    finish(httperror::cancelled(), true);
}

void LinuxHttpTask::abandon() {
    // Cleared before finish(), which would otherwise queue the cancelled result for them.
    dataCompletion_ = nullptr;
    downloadCompletion_ = nullptr;
    if (state_ != State::Finished) finish(httperror::cancelled(), true);
}

void LinuxHttpTask::onDeadline() {
    if (state_ == State::Finished) return;
    finish(httperror::timedOut(), true);
}

void LinuxHttpTask::send() {
    message_ = glib::adopt(soup_message_new(request_.method.c_str(), request_.url.c_str()));
    // libsoup returns null for a URL it cannot parse.
    if (!message_) {
        finish(httperror::badUrl(), false);
        return;
    }
    // libsoup must not follow redirections by itself; followRedirection() puts them to the
    // delegate first.
    soup_message_add_flags(message_.get(), SOUP_MESSAGE_NO_REDIRECT);
    if (listenerTrusted_ || localSocket_) {
        // The handler gets a weak reference: the task owns the message, so a strong one would keep
        // both alive.
        g_signal_connect_data(
            message_.get(), "network-event", G_CALLBACK(networkEvent), glib::box(weak_from_this()),
            [](gpointer data, GClosure*) { glib::destroyBox<std::weak_ptr<LinuxHttpTask>>(data); },
            static_cast<GConnectFlags>(0));
    }
    SoupMessageHeaders* headers = soup_message_get_request_headers(message_.get());
    for (const auto& [name, value] : request_.headers) {
        // A header that fails the check is left out, and the request is sent without it.
        if (http::isSafeHeader(name, value)) {
            soup_message_headers_append(headers, name.c_str(), value.c_str());
        }
    }
    // The boxed strong reference keeps the task alive until sentThunk() takes it back, even if the
    // task finishes in the meantime.
    soup_session_send_async(soup_.get(), message_.get(), G_PRIORITY_DEFAULT, cancellable_.get(),
                            sentThunk, glib::box(shared_from_this()));
}

// May run several times for one message, so it only borrows the box; the signal's destroy callback
// frees it.
void LinuxHttpTask::networkEvent(SoupMessage*, GSocketClientEvent event, GIOStream* connection,
                                 gpointer data) {
    if (event != G_SOCKET_CLIENT_CONNECTED) return;
    if (auto task = static_cast<std::weak_ptr<LinuxHttpTask>*>(data)->lock()) {
        glib::guarded([&] { task->onConnected(connection); });
    }
}

void LinuxHttpTask::onConnected(GIOStream* connection) {
    if (state_ == State::Finished || !message_) return;
    int port = g_uri_get_port(soup_message_get_uri(message_.get()));
    // g_uri_get_port() gives -1 when the URL names no port; the listener check is then asked about
    // port 80.
    if (port < 0) port = 80;
    // A check that is not set up counts as passed; where both apply, both must pass. The socket's
    // owner is tested first, so listenerTrusted_ is not asked once that fails.
    const bool trusted = (!localSocket_ || listenerIsUser(connection)) &&
                         (!listenerTrusted_ || listenerTrusted_(port));
    if (trusted) return;
    // Cancelled here, the request is never written to the connection.
    finish(httperror::foreignListener(), true);
}

// Unboxing takes over the reference made when the operation was started, so the task lives to the
// end of this callback. The read and write thunks do the same.
void LinuxHttpTask::sentThunk(GObject*, GAsyncResult* result, gpointer data) {
    auto task = glib::unbox<TaskRef>(data);
    glib::guarded([&] { (*task)->onSent(result); });
}

void LinuxHttpTask::readThunk(GObject* source, GAsyncResult* result, gpointer data) {
    auto task = glib::unbox<TaskRef>(data);
    glib::guarded([&] { (*task)->onRead(G_INPUT_STREAM(source), result); });
}

void LinuxHttpTask::writtenThunk(GObject* source, GAsyncResult* result, gpointer data) {
    auto task = glib::unbox<TaskRef>(data);
    glib::guarded([&] { (*task)->onWritten(G_OUTPUT_STREAM(source), result); });
}

void LinuxHttpTask::onSent(GAsyncResult* result) {
    glib::ErrorSlot failure;
    auto stream = glib::adopt(soup_session_send_finish(soup_.get(), result, failure.out()));
    // The task was cancelled or timed out while the request was under way, and its result is
    // already handed over. Only now has the operation ended, so only now may the streams go.
    if (state_ == State::Finished) {
        releaseStreams();
        return;
    }
    if (!stream) {
        finish(httperror::transport(failure.get()), false);
        return;
    }
    const guint status = soup_message_get_status(message_.get());
    // Set for redirections too: the delegate is shown this response, and it is the final one if
    // the redirection is not followed.
    response_ = HttpResponse{static_cast<int>(status), announcedLength(message_.get())};
    input_ = std::move(stream);
    if (httperror::isRedirection(static_cast<int>(status)) && followRedirection()) return;
    // The delegate may have cancelled the task while it was asked.
    if (state_ == State::Finished) return;
    if (isDownload_ && !openTemporaryFile()) return;
    readNext();
}

// Returns true when a new request has been sent. On false the redirect answer itself is read and
// delivered, unless the delegate's call ended the task.
bool LinuxHttpTask::followRedirection() {
    if (!delegate_ || redirections_ >= kMaxRedirections) return false;
    const char* location =
        soup_message_headers_get_one(soup_message_get_response_headers(message_.get()), "Location");
    if (!location) return false;
    GUri* base = soup_message_get_uri(message_.get());
    // Location may be relative: "/b" in the answer to a request for "/a" leads to "/b" on the same
    // host.
    GUri* target =
        g_uri_parse_relative(base, location, static_cast<GUriFlags>(SOUP_HTTP_URI_FLAGS), nullptr);
    if (!target) return false;
    glib::CharPtr targetText(g_uri_to_string(target));
    g_uri_unref(target);

    // The copy carries the headers and the body limit over, so the delegate sees them in the
    // proposed request and can change them.
    HttpRequest next = request_;
    next.url = targetText.get();
    const int status = response_->statusCode;
    // A POST answered with 301, 302 or 303 goes on as GET, while 307 and 308 repeat the method.
    // HEAD stays HEAD in every case.
    if ((status == 303 && next.method != "HEAD") ||
        ((status == 301 || status == 302) && next.method == "POST")) {
        next.method = "GET";
    }
    auto chosen = delegate_->willPerformHTTPRedirection(*response_, next);
    if (!chosen || state_ == State::Finished) return false;

    ++redirections_;
    // The delegate's choice becomes the current request, so the next redirection starts from it.
    request_ = std::move(*chosen);
    input_.reset();
    response_.reset();
    send();
    return true;
}

bool LinuxHttpTask::openTemporaryFile() {
    GFileIOStream* stream = nullptr;
    glib::ErrorSlot failure;
    auto file = glib::adopt(g_file_new_tmp("mev-download-XXXXXX", &stream, failure.out()));
    if (!file) {
        finish(fileError(failure.get()), true);
        return false;
    }
    fileStream_ = glib::adopt(stream);
    glib::CharPtr path(g_file_get_path(file.get()));
    // Takes over the file at once, so that any later failure removes it when finish() drops file_.
    file_ = std::make_unique<LinuxDownloadedFile>(path.get());
    return true;
}

// Data tasks read without a callback where the stream can be polled. Downloads and other streams
// go through onRead(), which comes back here for the next chunk.
void LinuxHttpTask::readNext() {
    if (!isDownload_ && G_IS_POLLABLE_INPUT_STREAM(input_.get()) &&
        g_pollable_input_stream_can_poll(G_POLLABLE_INPUT_STREAM(input_.get()))) {
        readAvailable();
        return;
    }
    g_input_stream_read_bytes_async(input_.get(), readCount(kChunkBytes), G_PRIORITY_DEFAULT,
                                    cancellable_.get(), readThunk, glib::box(shared_from_this()));
}

// A bounded data task asks for no more than it keeps.
gsize LinuxHttpTask::readCount(gsize most) const {
    if (isDownload_ || request_.maxBodyBytes < 0) return most;
    // With a limit of 100 and 40 bytes kept, the room is 61. It cannot reach 0, because keepBody()
    // ends the task as soon as the limit is passed; a read of 0 bytes would look like the end of
    // the body.
    const auto room = static_cast<std::uint64_t>(request_.maxBodyBytes) + 1 - body_.size();
    return static_cast<gsize>(std::min<std::uint64_t>(most, room));
}

// A small answer arrives whole with its headers: reading it here ends the task on this turn,
// where each asynchronous read would complete on a turn of the loop of its own and take a
// 64-KiB buffer from the heap (the health probe and the feed poll are most of what mev does
// while it is left alone, and the main loop's turns are most of what they cost).
void LinuxHttpTask::readAvailable() {
    auto* stream = G_POLLABLE_INPUT_STREAM(input_.get());
    std::array<char, kAvailableChunkBytes> buffer;
    while (state_ != State::Finished) {
        glib::ErrorSlot failure;
        const gssize read = g_pollable_input_stream_read_nonblocking(
            stream, buffer.data(), readCount(buffer.size()), cancellable_.get(), failure.out());
        if (read > 0) {
            if (!keepBody(buffer.data(), static_cast<gsize>(read))) return;
            continue;
        }
        // The body ended by itself, so the transfer is not cancelled and the connection can be
        // reused.
        if (read == 0) {
            completeBody(false);
            return;
        }
        // Would-block only means that nothing more has arrived yet; any other error ends the task.
        if (!g_error_matches(failure.get(), G_IO_ERROR, G_IO_ERROR_WOULD_BLOCK)) {
            finish(httperror::transport(failure.get()), true);
            return;
        }
        // The source serves one wake-up. readableThunk() drops it, and a new one is made here when
        // the data runs out again.
        readable_.reset(g_pollable_input_stream_create_source(stream, cancellable_.get()));
        g_source_set_callback(readable_.get(), G_SOURCE_FUNC(readableThunk),
                              glib::box(weak_from_this()),
                              glib::destroyBox<std::weak_ptr<LinuxHttpTask>>);
        g_source_attach(readable_.get(), g_main_context_default());
        return;
    }
}

gboolean LinuxHttpTask::readableThunk(GObject*, gpointer data) {
    if (auto task = static_cast<std::weak_ptr<LinuxHttpTask>*>(data)->lock()) {
        glib::guarded([&] {
            // Reset before reading, since readAvailable() may store a new source in the same
            // field.
            task->readable_.reset();
            if (task->state_ != State::Finished) task->readAvailable();
        });
    }
    return G_SOURCE_REMOVE;
}

bool LinuxHttpTask::keepBody(const char* data, gsize size) {
    body_.append(data, size);
    // One byte past the limit shows the body was too long; the rest is never read.
    if (request_.maxBodyBytes >= 0 &&
        body_.size() > static_cast<std::uint64_t>(request_.maxBodyBytes)) {
        body_.resize(static_cast<std::size_t>(request_.maxBodyBytes) + 1);
        // This ends the task without an error. With a limit of 100 the receiver gets 101 bytes and
        // can tell from the size that the body was cut.
        completeBody(true);
        return false;
    }
    return true;
}

void LinuxHttpTask::onRead(GInputStream* stream, GAsyncResult* result) {
    glib::ErrorSlot failure;
    glib::BytesPtr bytes(g_input_stream_read_bytes_finish(stream, result, failure.out()));
    // The read has now ended, so the streams of an already finished task can be released.
    if (state_ == State::Finished) {
        releaseStreams();
        return;
    }
    if (!bytes) {
        finish(httperror::transport(failure.get()), true);
        return;
    }
    gsize size = 0;
    const auto* data = static_cast<const char*>(g_bytes_get_data(bytes.get(), &size));
    // An empty chunk marks the end of the stream.
    if (size == 0) {
        completeBody(false);
        return;
    }
    if (!isDownload_) {
        if (keepBody(data, size)) readNext();
        return;
    }
    // Keep at most one byte past the limit: enough to show the body was too long.
    const auto room = static_cast<std::uint64_t>(maxBodyBytes_ + 1 - written_);
    // With a limit of 100 and 60 bytes written, the room is 41, so a larger chunk is cut to 41 and
    // the file ends at 101 bytes.
    const gsize length = static_cast<gsize>(std::min<std::uint64_t>(size, room));
    // The write uses the chunk's memory without copying it, so the bytes must stay alive until
    // onWritten().
    chunk_ = std::move(bytes);
    g_output_stream_write_all_async(g_io_stream_get_output_stream(G_IO_STREAM(fileStream_.get())),
                                    data, length, G_PRIORITY_DEFAULT, cancellable_.get(),
                                    writtenThunk, glib::box(shared_from_this()));
}

void LinuxHttpTask::onWritten(GOutputStream* stream, GAsyncResult* result) {
    gsize count = 0;
    glib::ErrorSlot failure;
    const bool ok = g_output_stream_write_all_finish(stream, result, &count, failure.out());
    // The write is over, whether it succeeded or not, so the buffer is no longer in use.
    chunk_.reset();
    if (state_ == State::Finished) {
        releaseStreams();
        return;
    }
    if (!ok) {
        finish(fileError(failure.get()), true);
        return;
    }
    written_ += static_cast<std::int64_t>(count);
    // The file holds the one extra byte that shows the body was too long, so the rest is not read.
    if (written_ > maxBodyBytes_) {
        completeBody(true);
        return;
    }
    readNext();
}

void LinuxHttpTask::completeBody(bool stopTransfer) {
    if (isDownload_) {
        glib::ErrorSlot failure;
        // Closed before success is reported, so an error that shows up only on closing fails the
        // download.
        if (!g_io_stream_close(G_IO_STREAM(fileStream_.get()), nullptr, failure.out())) {
            finish(fileError(failure.get()), true);
            return;
        }
    }
    finish(std::nullopt, stopTransfer);
    // The callers come here after their own read or write has completed, so nothing is pending on
    // the streams.
    releaseStreams();
}

void LinuxHttpTask::releaseStreams() {
    input_.reset();
    fileStream_.reset();
    message_.reset();
}

void LinuxHttpTask::finish(std::optional<PlatformError> error, bool stopTransfer) {
    // The first ending wins: a deadline or cancel() that comes later changes nothing.
    if (state_ == State::Finished) return;
    // Set before the cancellation below, so callbacks it sets off see a finished task and only
    // clean up.
    state_ = State::Finished;
    // Leaving the running set may drop the last other reference; this one keeps the members valid
    // until the function returns.
    const auto keepAlive = shared_from_this();
    if (deadline_) {
        g_source_destroy(deadline_.get());
        deadline_.reset();
    }
    if (readable_) {
        g_source_destroy(readable_.get());
        readable_.reset();
    }
    // Cancelling aborts the message, so libsoup closes its connection instead of reusing it.
    if (stopTransfer) g_cancellable_cancel(cancellable_.get());
    if (auto session = session_.lock()) session->running.erase(keepAlive);

    if (isDownload_) {
        DownloadTaskResult result;
        if (error) {
            result.error = std::move(error);
            // Dropping the handle deletes the partial file.
            file_.reset();
        } else {
            result.response = response_;
            // Ownership passes to the result, so the file stays on disk for as long as the
            // receiver holds a reference.
            result.file = std::shared_ptr<DownloadedFile>(std::move(file_));
        }
        completeLater(downloadCompletion_, std::move(result));
    } else {
        completeLater(dataCompletion_, dataResult(std::move(error), response_, std::move(body_)));
    }
}

}  // namespace mev
