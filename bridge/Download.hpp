// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace mev {

class MainQueue;
class FileSystem;
class Network;
struct SavePanelOptions;

// A file the page asked to save: checked before any dialog is shown.
struct DownloadRequest {
    std::string fileId;
    std::string token;
    std::string suggestedName;

    static std::optional<DownloadRequest> read(const nlohmann::json& request);
    SavePanelOptions savePanelOptions() const;
};

// Why a download failed, as the alert shows it.
struct DownloadFailure {
    std::string title;
    std::string text;
};

// Fetches a file through the tunnel into a temporary file, checks it and puts it in place
// atomically. The store step runs on a worker and touches only values and platform services.
class Downloads {
public:
    Downloads(MainQueue& queue, FileSystem& files) : queue_(queue), files_(files) {}

    // `finished` runs on the main queue with nothing on success. It is not called when the
    // transfer was cancelled by quitting (`cancelled` answers true then).
    void fetch(Network& network, const DownloadRequest& request, const std::string& destination,
               std::function<bool()> cancelled,
               std::function<void(std::optional<DownloadFailure>)> finished);

private:
    MainQueue& queue_;
    FileSystem& files_;
};

}  // namespace mev
