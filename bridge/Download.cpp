// SPDX-License-Identifier: GPL-3.0-or-later
#include "bridge/Download.hpp"

#include <cstdint>
#include <memory>
#include <utility>

#include "bridge/Session.hpp"
#include "core/Json.hpp"
#include "core/Text.hpp"
#include "link/Endpoint.hpp"
#include "link/Network.hpp"
#include "platform/FileSystem.hpp"
#include "platform/HttpSession.hpp"
#include "platform/MainQueue.hpp"
#include "platform/Panels.hpp"

namespace mev {
namespace {

constexpr const char* kSavePanelTitle = "Сохранить файл из mev";
constexpr std::size_t kLongestSuggestedName = 240;
constexpr double kDownloadTimeoutSeconds = 120;
constexpr std::int64_t kLargestFileBytes = 20971520;  // 20 MiB

constexpr const char* kFetchFailureTitle = "Не удалось скачать файл";
constexpr const char* kStoringFailureTitle = "Не удалось сохранить файл";
constexpr const char* kFetchFailureText = "Проверьте подключение и повторите попытку.";
// Shown when the body is too large or shorter or longer than the server announced.
constexpr const char* kCorruptFileText = "Файл повреждён или получен не полностью.";

// The part after the last "/", ignoring slashes at the end ("a/b/" gives "b"), so the page
// cannot suggest a folder path in the save dialog.
std::string lastPathComponent(const std::string& name) {
    const auto end = name.find_last_not_of('/');
    if (end == std::string::npos) return {};
    const auto slash = name.rfind('/', end);
    const auto start = slash == std::string::npos ? 0 : slash + 1;
    return name.substr(start, end + 1 - start);
}

// Checks the downloaded body and writes it to `destination`; runs on a worker thread and
// touches nothing but its arguments. Returns the failure's description, or nothing.
std::optional<std::string> storeDownload(FileSystem& files, std::shared_ptr<DownloadedFile> file,
                                         std::int64_t announcedLength,
                                         const std::string& destination) {
    PlatformError error;
    // Copied from disk to disk: the body never sits whole in memory.
    const PlaceResult placed =
        files.placeAtomically(file->path(), destination, kLargestFileBytes, announcedLength, error);
    file.reset();
    switch (placed) {
        case PlaceResult::Placed:
            return std::nullopt;
        case PlaceResult::WrongSize:
            return kCorruptFileText;
        case PlaceResult::Failed:
            break;
    }
    return error.description;
}

}  // namespace

std::optional<DownloadRequest> DownloadRequest::read(const nlohmann::json& request) {
    if (!request.is_object() || request.empty()) return std::nullopt;
    const std::string* fileId = json::stringMember(request, "fileId");
    if (!fileId || !Session::validID(*fileId)) return std::nullopt;
    const std::string* token = json::stringMember(request, "token");
    if (!token || !Session::validToken(*token)) return std::nullopt;
    const std::string* name = json::stringMember(request, "name");
    if (!name) return std::nullopt;
    return DownloadRequest{*fileId, *token,
                           text::prefix(lastPathComponent(*name), kLongestSuggestedName)};
}

SavePanelOptions DownloadRequest::savePanelOptions() const {
    SavePanelOptions options;
    options.title = kSavePanelTitle;
    options.suggestedName = suggestedName;
    options.canCreateDirectories = true;
    return options;
}

void Downloads::fetch(Network& network, const DownloadRequest& download,
                      const std::string& destination, std::function<bool()> cancelled,
                      std::function<void(std::optional<DownloadFailure>)> finished) {
    HttpRequest request;
    request.method = "GET";
    request.url = network.url(endpoint::kFilesPath + download.fileId);
    request.headers.emplace_back("Authorization", "Bearer " + download.token);
    request.timeoutSeconds = kDownloadTimeoutSeconds;
    request.cachePolicy = CachePolicy::ProtocolDefault;

    auto fetched = [&queue = queue_, &files = files_, destination, cancelled = std::move(cancelled),
                    finished = std::move(finished)](DownloadTaskResult result) mutable {
        // Quitting cancels every transfer; that is no failure to tell the user about.
        if (cancelled()) return;
        const bool ok =
            !result.error && result.file && result.response && result.response->statusCode == 200;
        if (!ok) {
            finished(DownloadFailure{kFetchFailureTitle, kFetchFailureText});
            return;
        }
        // Reading and writing up to 20 MiB stays off the main thread; the work holds only
        // values and platform services, and comes back through the main queue.
        queue.background([&queue, &files, file = std::move(result.file),
                          announced = result.response->expectedContentLength, destination,
                          cancelled = std::move(cancelled),
                          finished = std::move(finished)]() mutable {
            std::optional<std::string> failure =
                storeDownload(files, std::move(file), announced, destination);
            queue.async([cancelled = std::move(cancelled), finished = std::move(finished),
                         failure = std::move(failure)] {
                if (cancelled()) return;
                if (failure) {
                    finished(DownloadFailure{kStoringFailureTitle, *failure});
                } else {
                    finished(std::nullopt);
                }
            });
        });
    };
    auto task = network.session().downloadTask(request, kLargestFileBytes, std::move(fetched));
    task->resume();
}

}  // namespace mev
