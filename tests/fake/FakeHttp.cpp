#include "tests/fake/FakeHttp.hpp"

#include <stdexcept>

#include "tests/fake/FakeSystem.hpp"

namespace mev::fake {

void FakeHttpTask::cancel() {
    cancelled = true;
    if (log) log->add("http.cancel " + request.url);
    if (finished_) return;
    deliver(std::nullopt, std::nullopt,
            PlatformError{kHttpErrorDomain, kHttpCancelledCode, "cancelled"});
}

void FakeHttpTask::respond(int status, std::string body, std::int64_t expectedContentLength) {
    deliver(std::move(body), HttpResponse{status, expectedContentLength}, std::nullopt);
}

void FakeHttpTask::respondWithoutBody(int status) {
    deliver(std::nullopt, HttpResponse{status, -1}, std::nullopt);
}

void FakeHttpTask::fail(PlatformError error) {
    deliver(std::nullopt, std::nullopt, std::move(error));
}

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
            body->resize(static_cast<std::size_t>(request.maxBodyBytes + 1));
        }
        DataTaskResult result{std::move(body), response, error};
        queue_.async(
            [completion = dataCompletion, result = std::move(result)] { completion(result); });
    }
}

std::optional<std::string> FakeHttpTask::header(const std::string& name) const {
    for (const auto& [key, value] : request.headers) {
        if (key == name) return value;
    }
    return std::nullopt;
}

std::shared_ptr<FakeHttpTask> FakeHttpSession::make(const HttpRequest& request, bool download,
                                                    std::int64_t maxBodyBytes) {
    auto task = std::make_shared<FakeHttpTask>(queue_, files_, request, download, maxBodyBytes);
    task->log = &log_;
    tasks_.push_back(task);
    log_.add(std::string(download ? "http.downloadTask " : "http.dataTask ") + request.url);
    return task;
}

std::shared_ptr<HttpTask> FakeHttpSession::dataTask(
    const HttpRequest& request, std::function<void(DataTaskResult)> completion) {
    auto task = make(request, false, -1);
    task->dataCompletion = std::move(completion);
    if (invalidated) task->cancel();
    return task;
}

std::shared_ptr<HttpTask> FakeHttpSession::downloadTask(
    const HttpRequest& request, std::int64_t maxBodyBytes,
    std::function<void(DownloadTaskResult)> completion) {
    auto task = make(request, true, maxBodyBytes);
    task->downloadCompletion = std::move(completion);
    if (invalidated) task->cancel();
    return task;
}

void FakeHttpSession::invalidateAndCancel() {
    invalidated = true;
    log_.add("http.invalidateAndCancel");
    for (auto& task : tasks_) {
        if (!task->finished()) task->cancel();
    }
}

}  // namespace mev::fake
