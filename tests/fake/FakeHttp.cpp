// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/fake/FakeHttp.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "tests/fake/FakeSystem.hpp"
#include "tests/fake/FakeWebView.hpp"

namespace mev::fake {
namespace {

// Plays the platform's HTTP side without a network: a session makes tasks, the controller resumes
// them, and a test answers, fails or redirects them. Answers, errors, time limits and cancellation
// all end in deliver(), which marks the task finished and posts its completion on the queue. A
// task must be resumed before it is answered, as answered() throws otherwise. Tasks stand in a
// list that the session shares by reference and that outlives it, so each task's raw pointer to
// its session is cleared when the session is destroyed.
constexpr int kMaxRedirections = 16;

// What libsoup takes for a message's address: an http or https URL with a host.
bool isHttpUrl(const std::string& url) {
    for (const char* scheme : {"http://", "https://"}) {
        const std::string prefix = scheme;
        if (url.rfind(prefix, 0) == 0) {
            return url.size() > prefix.size() && url[prefix.size()] != '/';
        }
    }
    return false;
}

}  // namespace

void FakeHttpTask::resume() {
    // A second resume() must not arm the time limit again, and a task cancelled before its first
    // resume() stays ended.
    if (resumed || finished_) return;
    resumed = true;
    // The completion still runs here, with the cancelled error, since cancel() delivers to a task
    // that has not finished.
    if (!session_ || session_->invalidated) {
        cancel();
        return;
    }
    if (!isHttpUrl(request.url)) {
        deliver(std::nullopt, std::nullopt,
                PlatformError{kHttpErrorDomain, kHttpBadUrlCode, "bad address"});
        return;
    }
    // Connecting: a listener the session does not trust (the port is not mev's) fails the task
    // before anything is sent.
    if (listenerTrusted && !listenerTrusted(parseUrl(request.url).port.value_or(80))) {
        deliver(std::nullopt, std::nullopt,
                PlatformError{kHttpErrorDomain, kHttpForeignListenerCode, "foreign listener"});
        return;
    }
    // The shortest of the request's deadline, the session's whole-transfer limit and its
    // wait for more data (in whole seconds, as the socket counts it): an unanswered request
    // is a server that stays silent.
    const auto& configuration = session_->configuration;
    // Infinity means no limit, and settings of zero or less are skipped. With 10 for the request,
    // 30 for the resource and 2.5 for the wait, the wait is rounded up to 3 and wins.
    double limit = std::numeric_limits<double>::infinity();
    if (request.timeoutSeconds > 0) limit = request.timeoutSeconds;
    if (configuration.timeoutForResource > 0) {
        limit = std::min(limit, configuration.timeoutForResource);
    }
    if (configuration.timeoutForRequest > 0) {
        limit = std::min(limit, std::ceil(configuration.timeoutForRequest));
    }
    if (std::isfinite(limit)) {
        // The weak pointer keeps the timer from prolonging the task's life, and the finished_
        // check drops a limit that passes after an answer. The limit counts from resume() and is
        // not restarted by a redirection.
        queue_.runAfter(limit, [weak = weak_from_this()] {
            auto task = weak.lock();
            if (!task || task->finished_) return;
            task->deliver(std::nullopt, std::nullopt,
                          PlatformError{kHttpErrorDomain, kHttpTimedOutCode, "timed out"});
        });
    }
}

void FakeHttpTask::cancel() {
    cancelled = true;
    // A task that has already ended is still marked and logged as cancelled, but returns before
    // deliver(), which would throw.
    if (log) log->add("http.cancel " + request.url);
    if (finished_) return;
    deliver(std::nullopt, std::nullopt,
            PlatformError{kHttpErrorDomain, kHttpCancelledCode, "cancelled"});
}

// Dropping the completions frees what they captured; finished_ makes a pending time limit or a
// later cancel() deliver nothing.
void FakeHttpTask::abandon() {
    dataCompletion = nullptr;
    downloadCompletion = nullptr;
    finished_ = true;
    abandoned_ = true;
}

void FakeHttpTask::answered(const char* how) const {
    // A server's late answer to a session that is gone reaches nobody.
    if (abandoned_) return;
    // abandon() sets finished_ too, so abandoned_ has to be tested first or a late answer would
    // throw. Callers test abandoned_ again because this returns normally in that case.
    if (finished_)
        throw std::logic_error(std::string(how) + " after the task ended: " + request.url);
    if (!resumed) throw std::logic_error(std::string(how) + " before resume(): " + request.url);
}

void FakeHttpTask::respond(int status, std::string body, std::int64_t expectedContentLength) {
    answered("answered");
    if (abandoned_) return;
    deliver(std::move(body), HttpResponse{status, expectedContentLength}, std::nullopt);
}

// No body differs from an empty one: a download then gets no temporary file, and a data task gets
// nullopt instead of an empty string.
void FakeHttpTask::respondWithoutBody(int status) {
    answered("answered");
    if (abandoned_) return;
    deliver(std::nullopt, HttpResponse{status, -1}, std::nullopt);
}

void FakeHttpTask::fail(PlatformError error) {
    answered("failed");
    if (abandoned_) return;
    deliver(std::nullopt, std::nullopt, std::move(error));
}

void FakeHttpTask::redirect(int status, const std::string& location, std::string body) {
    answered("redirected");
    if (abandoned_) return;
    const HttpResponse response{status, static_cast<std::int64_t>(body.size())};
    const auto delegate = session_ ? session_->configuration.delegate : nullptr;
    // Once 16 redirections have been followed, the next one is delivered as the final answer
    // without asking the delegate.
    if (delegate && redirections_ < kMaxRedirections) {
        HttpRequest next = request;
        next.url = location;
        // 303 turns every method but HEAD into GET, while 301 and 302 change only POST. A PUT
        // answered with 302 stays a PUT, and a POST answered with 307 stays a POST.
        if ((status == 303 && next.method != "HEAD") ||
            ((status == 301 || status == 302) && next.method == "POST")) {
            next.method = "GET";
        }
        auto chosen = delegate->willPerformHTTPRedirection(response, next);
        // The delegate may have cancelled the task while it was asked.
        if (finished_) return;
        if (chosen) {
            ++redirections_;
            // The same task goes on with the new request and stays unfinished, so the test answers
            // it again and URL searches now match the new address.
            request = std::move(*chosen);
            if (log) log->add("http.redirect " + request.url);
            return;
        }
    }
    const auto length = response.expectedContentLength;
    deliver(std::move(body), HttpResponse{status, length}, std::nullopt);
}

// The completion is copied into a queue turn, so it does not run inside the resume(), cancel() or
// respond() that caused it, and it no longer depends on the task being alive.
void FakeHttpTask::deliver(std::optional<std::string> body, std::optional<HttpResponse> response,
                           std::optional<PlatformError> error) {
    if (finished_) throw std::logic_error("task answered twice: " + request.url);
    finished_ = true;
    if (download) {
        DownloadTaskResult result;
        result.response = response;
        result.error = error;
        if (body && !error) {
            // A streaming client stops once the body passes the limit.
            std::string bytes = std::move(*body);
            // The one extra byte lets the receiver tell a body over the limit from one that just
            // fits: with a limit of 10, a body of 25 bytes is cut to 11 and one of 10 stays whole.
            // A negative limit cuts nothing.
            if (maxBodyBytes >= 0 && static_cast<std::int64_t>(bytes.size()) > maxBodyBytes + 1) {
                bytes.resize(static_cast<std::size_t>(maxBodyBytes + 1));
            }
            result.file = files_.makeTemporaryFile(std::move(bytes));
        }
        queue_.async(
            [completion = downloadCompletion, result = std::move(result)] { completion(result); });
    } else {
        // A bounded data task stops reading one byte past its limit.
        if (body && request.maxBodyBytes >= 0 &&
            static_cast<std::int64_t>(body->size()) > request.maxBodyBytes + 1) {
            // The limit comes from the request here, since make() gives data tasks -1 as their own
            // maxBodyBytes.
            body->resize(static_cast<std::size_t>(request.maxBodyBytes + 1));
        }
        DataTaskResult result{std::move(body), response, error};
        queue_.async(
            [completion = dataCompletion, result = std::move(result)] { completion(result); });
    }
}

// Names must match exactly, case included.
std::optional<std::string> FakeHttpTask::header(const std::string& name) const {
    for (const auto& [key, value] : request.headers) {
        if (key == name) return value;
    }
    return std::nullopt;
}

FakeHttpSession::~FakeHttpSession() {
    log_.add("http.destroyed");
    // Running tasks stop and complete no more; one never resumed still ends when resumed.
    for (auto& task : tasks_) {
        // The list may hold tasks of other sessions, which must be left alone.
        if (task->session_ != this) continue;
        task->session_ = nullptr;
        if (task->resumed && !task->finished()) task->abandon();
    }
}

std::shared_ptr<FakeHttpTask> FakeHttpSession::make(const HttpRequest& request, bool download,
                                                    std::int64_t maxBodyBytes) {
    auto task =
        std::make_shared<FakeHttpTask>(queue_, files_, request, download, maxBodyBytes, this);
    task->log = &log_;
    task->sentAt = queue_.now();
    // The trust check is copied when the task is made, whereas the time limits are read from the
    // session's configuration at resume().
    task->listenerTrusted = configuration.listenerTrusted;
    tasks_.push_back(task);
    log_.add(std::string(download ? "http.downloadTask " : "http.dataTask ") + request.url);
    return task;
}

std::shared_ptr<HttpTask> FakeHttpSession::dataTask(
    const HttpRequest& request, std::function<void(DataTaskResult)> completion) {
    auto task = make(request, false, -1);
    task->dataCompletion = std::move(completion);
    return task;
}

std::shared_ptr<HttpTask> FakeHttpSession::downloadTask(
    const HttpRequest& request, std::int64_t maxBodyBytes,
    std::function<void(DownloadTaskResult)> completion) {
    auto task = make(request, true, maxBodyBytes);
    task->downloadCompletion = std::move(completion);
    return task;
}

void FakeHttpSession::invalidateAndCancel() {
    // Set for tasks that are not running yet: resume() sees the flag and cancels them. The running
    // ones are cancelled below, and as their completions are only queued, no controller code can
    // add to the list during the loop.
    invalidated = true;
    log_.add("http.invalidateAndCancel");
    // Tasks not yet resumed end when they are.
    for (auto& task : tasks_) {
        if (task->session_ == this && task->resumed && !task->finished()) task->cancel();
    }
}

}  // namespace mev::fake
