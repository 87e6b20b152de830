// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/FileSystem.hpp"

namespace mev {

// Files on the local file system. Error descriptions are user-facing Russian texts.
class LinuxFileSystem : public FileSystem {
public:
    LinuxFileSystem() = default;

    std::string homeDirectory() const override;
    std::string stateDirectory() const override;
    // XDG_RUNTIME_DIR, or the cache folder where none is set.
    std::string runtimeDirectory() const override;

    bool createDirectory(const std::string& path, bool withIntermediates) override;
    // A folder of the user's with group or other permissions is narrowed to the user alone.
    bool createPrivateDirectory(const std::string& path) override;
    bool fileExists(const std::string& path) const override;
    bool createFile(const std::string& path) override;
    // Opened for appending: every write lands at the end, whoever else writes to the file.
    // A file with a second name (a hard link) is refused as well.
    std::shared_ptr<FileHandle> openForWriting(const std::string& path,
                                               PlatformError& error) override;
    bool trimLog(const std::string& path, std::int64_t maxBytes, std::int64_t keepBytes) override;

    // On inotify (GFileMonitor); the watch is made and used on the main thread.
    std::unique_ptr<FolderWatch> watchFolder(
        const std::string& folder, std::function<void(const std::string& name)> appeared) override;

    std::optional<std::string> readTail(const std::string& path, std::size_t bytes,
                                        PlatformError& error) override;
    std::optional<std::string> readFile(const std::string& path, PlatformError& error) override;
    // Written to a temporary file in the same folder, flushed to disk, then renamed over the
    // destination.
    bool writeAtomically(const std::string& path, std::string_view bytes,
                         PlatformError& error) override;
    // Copied in chunks into a temporary file in the destination's folder, flushed to disk,
    // then renamed over the destination.
    PlaceResult placeAtomically(const std::string& source, const std::string& destination,
                                std::int64_t maxBytes, std::int64_t expectedBytes,
                                PlatformError& error) override;
};

// The error domain of LinuxFileSystem; codes are errno values.
inline constexpr const char* kFileErrorDomain = "mev.files";

}  // namespace mev
