// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/HttpSession.hpp"
#include "tests/fake/CallLog.hpp"
#include "tests/fake/FakeQueue.hpp"

namespace mev::fake {

class FakeFiles;
class FakeHttpSession;

// One request the controller started. A test answers it once it is resumed; the completion
// then runs on a queue turn of its own, as on the real platform. As there, a resumed task
// that gets no answer ends with the timed-out error when its time limit passes, and one still
// running when its session goes completes no more.
class FakeHttpTask final : public HttpTask, public std::enable_shared_from_this<FakeHttpTask> {
public:
    // A task without a session is one whose session has gone.
    FakeHttpTask(FakeQueue& queue, FakeFiles& files, HttpRequest request, bool download,
                 std::int64_t maxBodyBytes, FakeHttpSession* session = nullptr)
        : request(std::move(request)),
          download(download),
          maxBodyBytes(maxBodyBytes),
          queue_(queue),
          files_(files),
          session_(session) {}

    // Connects: a listener the session does not trust fails the task before it is sent.
    void resume() override;
    void cancel() override;

    // Answers: an HTTP response with a body (a file for downloads), or a transport error.
    void respond(int status, std::string body = {}, std::int64_t expectedContentLength = -1);
    void respondWithoutBody(int status);
    void fail(PlatformError error = {"test", -1001, "timed out"});
    // A redirection to `location`: the session's delegate chooses whether it is followed (the
    // task then waits for an answer to the new request) or is the final answer.
    void redirect(int status, const std::string& location, std::string body = {});

    bool finished() const { return finished_; }
    // Ended by its session going away, without a completion.
    bool abandoned() const { return abandoned_; }
    std::optional<std::string> header(const std::string& name) const;

    HttpRequest request;
    bool download;
    std::int64_t maxBodyBytes;
    bool resumed = false;
    bool cancelled = false;
    double sentAt = 0;  // on the queue's clock
    std::function<bool(int)> listenerTrusted;
    CallLog* log = nullptr;
    std::function<void(DataTaskResult)> dataCompletion;
    std::function<void(DownloadTaskResult)> downloadCompletion;

private:
    friend class FakeHttpSession;
    void deliver(std::optional<std::string> body, std::optional<HttpResponse> response,
                 std::optional<PlatformError> error);
    void answered(const char* how) const;
    void abandon();

    FakeQueue& queue_;
    FakeFiles& files_;
    FakeHttpSession* session_;  // cleared when the session goes
    bool finished_ = false;
    bool abandoned_ = false;
    int redirections_ = 0;
};

class FakeHttpSession final : public HttpSession {
public:
    FakeHttpSession(CallLog& log, FakeQueue& queue, FakeFiles& files,
                    HttpSessionConfiguration configuration,
                    std::vector<std::shared_ptr<FakeHttpTask>>& tasks)
        : configuration(std::move(configuration)),
          log_(log),
          queue_(queue),
          files_(files),
          tasks_(tasks) {}
    ~FakeHttpSession() override;
    FakeHttpSession(const FakeHttpSession&) = delete;
    FakeHttpSession& operator=(const FakeHttpSession&) = delete;

    std::shared_ptr<HttpTask> dataTask(const HttpRequest& request,
                                       std::function<void(DataTaskResult)> completion) override;
    std::shared_ptr<HttpTask> downloadTask(
        const HttpRequest& request, std::int64_t maxBodyBytes,
        std::function<void(DownloadTaskResult)> completion) override;
    void invalidateAndCancel() override;

    HttpSessionConfiguration configuration;
    bool invalidated = false;

private:
    std::shared_ptr<FakeHttpTask> make(const HttpRequest& request, bool download,
                                       std::int64_t maxBodyBytes);

    CallLog& log_;
    FakeQueue& queue_;
    FakeFiles& files_;
    std::vector<std::shared_ptr<FakeHttpTask>>& tasks_;
};

}  // namespace mev::fake
