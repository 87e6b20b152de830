#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "app/AppDelegate.hpp"
#include "core/Json.hpp"
#include "core/Text.hpp"

namespace mev {
namespace {

constexpr const char* kSavePanelTitle = "Сохранить файл из mev";
constexpr std::size_t kLongestSuggestedName = 240;
constexpr const char* kFilesPath = "/api/files/";
constexpr double kDownloadTimeoutSeconds = 120;
constexpr std::int64_t kLargestFileBytes = 20971520;  // 20 MiB
constexpr const char* kResultEvent = "kalvo-download-result";

constexpr const char* kFetchFailureTitle = "Не удалось скачать файл";
constexpr const char* kFetchFailureText = "Проверьте подключение и повторите попытку.";
constexpr const char* kStoringFailureTitle = "Не удалось сохранить файл";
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

void AppDelegate::download(const nlohmann::json& request) {
    if (!request.is_object() || request.empty()) return;
    const std::string* fileId = json::stringMember(request, "fileId");
    if (!fileId || !validID(*fileId)) return;
    const std::string* token = json::stringMember(request, "token");
    if (!token || !validToken(*token)) return;
    const std::string* name = json::stringMember(request, "name");
    if (!name) return;

    SavePanelOptions options;
    options.title = kSavePanelTitle;
    options.suggestedName = text::prefix(lastPathComponent(*name), kLongestSuggestedName);
    options.canCreateDirectories = true;
    platform_.panels().runSavePanel(*window, options,
                                    [weak = weakSelf(), fileId = *fileId, token = *token](
                                        bool confirmed, std::optional<std::string> path) {
                                        auto self = weak.lock();
                                        if (!self || !confirmed || !path) return;
                                        self->fetchDownload(fileId, token, *path);
                                    });
}

void AppDelegate::fetchDownload(const std::string& fileId, const std::string& token,
                                const std::string& destination) {
    HttpRequest request;
    request.method = "GET";
    request.url = base + kFilesPath + fileId;
    request.headers.emplace_back("Authorization", "Bearer " + token);
    request.timeoutSeconds = kDownloadTimeoutSeconds;
    request.cachePolicy = CachePolicy::ProtocolDefault;
    auto task = network().downloadTask(request, kLargestFileBytes,
                                       [weak = weakSelf(), destination](DownloadTaskResult result) {
                                           if (auto self = weak.lock())
                                               self->downloadFetched(result, destination);
                                       });
    task->resume();
}

void AppDelegate::downloadFetched(const DownloadTaskResult& result,
                                  const std::string& destination) {
    // Quitting cancels every transfer; that is no failure to tell the user about.
    if (shuttingDown) return;
    const bool fetched =
        !result.error && result.file && result.response && result.response->statusCode == 200;
    if (!fetched) {
        playEventSound("error");
        alert(kFetchFailureTitle, kFetchFailureText);
        return;
    }

    // Reading and writing up to 20 MiB stays off the main thread; the work holds only values
    // and platform services, and comes back to the controller through the main queue.
    MainQueue& queue = platform_.queue();
    FileSystem& files = platform_.files();
    queue.background([&queue, &files, weak = weakSelf(), file = result.file,
                      announced = result.response->expectedContentLength, destination]() mutable {
        std::optional<std::string> failure =
            storeDownload(files, std::move(file), announced, destination);
        queue.async([weak = std::move(weak), failure = std::move(failure)] {
            auto self = weak.lock();
            if (!self || self->shuttingDown) return;
            if (failure) {
                self->storingFailed(*failure);
            } else {
                self->dispatchEvent(kResultEvent, nlohmann::json::object());
            }
        });
    });
}

void AppDelegate::storingFailed(const std::string& description) {
    playEventSound("error");
    alert(kStoringFailureTitle, description);
}

void AppDelegate::alert(const std::string& title, const std::string& text) {
    showMainWindow();
    platform_.panels().showAlert(*window, title, text);
}

}  // namespace mev
