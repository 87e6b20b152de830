// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/Types.hpp"

namespace mev {

enum class CachePolicy {
    ProtocolDefault,
    ReloadIgnoringLocalCacheData,
};

struct HttpRequest {
    std::string method = "GET";
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;
    double timeoutSeconds = 60;
    CachePolicy cachePolicy = CachePolicy::ProtocolDefault;
    // For a data task: once more than this many body bytes have arrived the transfer stops and
    // the task completes with the first maxBodyBytes + 1 of them, so that the caller's size
    // check fails it without the rest ever being read. Negative: the whole body is read.
    std::int64_t maxBodyBytes = -1;
};

struct HttpResponse {
    int statusCode = 0;
    // The announced body length; negative when none was announced.
    std::int64_t expectedContentLength = -1;
};

// The error domain and code of a task ended by cancel() or invalidateAndCancel().
inline constexpr const char* kHttpErrorDomain = "mev.http";
inline constexpr int kHttpCancelledCode = -999;
// The code of a task refused because the listener on its port is not the one trusted.
inline constexpr int kHttpForeignListenerCode = -1300;
// The domain's other codes.
inline constexpr int kHttpBadUrlCode = -1000;
inline constexpr int kHttpTimedOutCode = -1001;
inline constexpr int kHttpCannotConnectCode = -1004;
inline constexpr int kHttpTransferFailedCode = -1005;
inline constexpr int kHttpCannotWriteFileCode = -3000;

struct DataTaskResult {
    std::optional<std::string> body;
    std::optional<HttpResponse> response;
    std::optional<PlatformError> error;
};

// A downloaded body in a temporary file; the file is removed when the last reference goes.
class DownloadedFile {
public:
    virtual ~DownloadedFile() = default;
    virtual const std::string& path() const = 0;
};

struct DownloadTaskResult {
    std::shared_ptr<DownloadedFile> file;
    std::optional<HttpResponse> response;
    std::optional<PlatformError> error;
};

class HttpTask {
public:
    virtual ~HttpTask() = default;
    virtual void resume() = 0;
    // The completion still runs once, with a cancellation error.
    virtual void cancel() = 0;
};

// Asked before a redirection is followed; nothing means the 3xx answer is the final one.
class HttpTransportDelegate {
public:
    virtual ~HttpTransportDelegate() = default;
    virtual std::optional<HttpRequest> willPerformHTTPRedirection(
        const HttpResponse& response, const HttpRequest& newRequest) = 0;
};

struct HttpSessionConfiguration {
    bool ephemeral = true;       // nothing written to disk
    bool urlCache = false;       // no response cache
    bool cookieStorage = false;  // no cookie stored or sent
    CachePolicy requestCachePolicy = CachePolicy::ReloadIgnoringLocalCacheData;
    double timeoutForRequest = 12;    // longest wait for more data
    double timeoutForResource = 180;  // longest whole transfer
    std::shared_ptr<HttpTransportDelegate> delegate;
    // When set, each new connection is used only if this trusts the listener on its port;
    // otherwise the task fails with kHttpForeignListenerCode before anything is written.
    std::function<bool(int port)> listenerTrusted;
    // When set, every connection goes to this Unix socket instead of the host and port of its
    // request's URL, which still name the server in the request: where the program itself
    // relays that port to the socket, its own requests take the short way. Its listener must
    // run as this user; otherwise the task fails with kHttpForeignListenerCode before anything
    // is written.
    std::string localSocket;
};

// Completions are delivered on the main loop, on a turn of their own.
class HttpSession {
public:
    virtual ~HttpSession() = default;

    virtual std::shared_ptr<HttpTask> dataTask(const HttpRequest& request,
                                               std::function<void(DataTaskResult)> completion) = 0;

    // Streams the body to a temporary file. Once more than `maxBodyBytes` have arrived the
    // transfer stops, so the file holds at most maxBodyBytes + 1 bytes.
    virtual std::shared_ptr<HttpTask> downloadTask(
        const HttpRequest& request, std::int64_t maxBodyBytes,
        std::function<void(DownloadTaskResult)> completion) = 0;

    // Cancels every running task; the session takes no new ones.
    virtual void invalidateAndCancel() = 0;
};

}  // namespace mev
