// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <libsoup/soup.h>

#include "platform/HttpSession.hpp"
#include "platform/linux/system/GLibKit.hpp"
#include "platform/linux/system/LinuxHttpSessionState.hpp"

namespace mev {

class LinuxHttpTask;
class LinuxDownloadedFile;

// One request on a LinuxHttpSession: its body collected in memory (data task) or streamed
// to a temporary file (download task). Runs on the main context only.
class LinuxHttpTask : public LinuxSessionTask, public std::enable_shared_from_this<LinuxHttpTask> {
public:
    using DataCompletion = std::function<void(DataTaskResult)>;
    using DownloadCompletion = std::function<void(DownloadTaskResult)>;

    LinuxHttpTask(std::shared_ptr<LinuxHttpSessionState> session, HttpRequest request,
                  DataCompletion completion);
    LinuxHttpTask(std::shared_ptr<LinuxHttpSessionState> session, HttpRequest request,
                  std::int64_t maxBodyBytes, DownloadCompletion completion);
    ~LinuxHttpTask() override;

    void resume() override;
    void cancel() override;
    void abandon() override;

private:
    enum class State { Suspended, Running, Finished };
    static constexpr int kMaxRedirections = 16;

    void send();
    bool followRedirection();
    bool openTemporaryFile();
    void readNext();
    // At most `most` bytes, and none past one byte over a data task's limit.
    gsize readCount(gsize most) const;
    // A data task reads what has already arrived on this turn and waits for the rest on a
    // source of its own.
    void readAvailable();
    // Keeps one read's bytes; false when the task ended on them.
    bool keepBody(const char* data, gsize size);
    void onSent(GAsyncResult* result);
    void onRead(GInputStream* stream, GAsyncResult* result);
    void onWritten(GOutputStream* stream, GAsyncResult* result);
    // Only once no operation is pending on them.
    void releaseStreams();
    void onDeadline();
    void completeBody(bool stopTransfer);
    // Ends the task once; the completion runs on a later turn of the main loop. A finish
    // with an error, or one that stops a body early, tears the transfer down.
    void finish(std::optional<PlatformError> error, bool stopTransfer);

    // A new connection is up and nothing is written yet: refuse an untrusted listener.
    void onConnected(GIOStream* connection);
    static void networkEvent(SoupMessage*, GSocketClientEvent event, GIOStream* connection,
                             gpointer data);
    static void sentThunk(GObject*, GAsyncResult* result, gpointer data);
    static void readThunk(GObject*, GAsyncResult* result, gpointer data);
    static void writtenThunk(GObject*, GAsyncResult* result, gpointer data);
    static gboolean readableThunk(GObject*, gpointer data);

    std::weak_ptr<LinuxHttpSessionState> session_;
    glib::ObjectPtr<SoupSession> soup_;
    std::shared_ptr<HttpTransportDelegate> delegate_;
    std::function<bool(int)> listenerTrusted_;
    bool localSocket_;
    double resourceTimeoutSeconds_ = 0;
    HttpRequest request_;
    bool isDownload_ = false;
    std::int64_t maxBodyBytes_ = 0;
    DataCompletion dataCompletion_;
    DownloadCompletion downloadCompletion_;

    State state_ = State::Suspended;
    int redirections_ = 0;
    glib::ObjectPtr<GCancellable> cancellable_;
    glib::SourcePtr deadline_;
    glib::ObjectPtr<SoupMessage> message_;
    glib::ObjectPtr<GInputStream> input_;
    glib::SourcePtr readable_;
    std::optional<HttpResponse> response_;

    std::string body_;
    std::unique_ptr<LinuxDownloadedFile> file_;
    glib::ObjectPtr<GFileIOStream> fileStream_;
    glib::BytesPtr chunk_;
    std::int64_t written_ = 0;
};

}  // namespace mev
