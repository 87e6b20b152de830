// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/Types.hpp"

namespace mev {

// An open write handle.
class FileHandle {
public:
    virtual ~FileHandle() = default;
    virtual bool seekToEnd() = 0;
    virtual bool close() = 0;
    // Appends all of `bytes`; false when that failed (nothing is retried).
    virtual bool write(std::string_view bytes) = 0;
    // The file's length now, or nothing once closed.
    virtual std::optional<std::int64_t> size() = 0;
};

// A watch on a folder: it reports nothing more once it is gone.
class FolderWatch {
public:
    virtual ~FolderWatch() = default;
};

enum class PlaceResult {
    Placed,
    WrongSize,  // longer than allowed, or not the expected length
    Failed,     // see the error
};

class FileSystem {
public:
    virtual ~FileSystem() = default;

    virtual std::string homeDirectory() const = 0;
    // The per-user folder for state that outlives a run (logs).
    virtual std::string stateDirectory() const = 0;
    // The per-user folder for what lasts only while the user is logged in (sockets).
    virtual std::string runtimeDirectory() const = 0;

    // The folder (and the missing ones above it) is the user's alone.
    virtual bool createDirectory(const std::string& path, bool withIntermediates) = 0;
    // Makes `path` (and the missing folders above it) unless it is there, and says whether it
    // is now a folder of the user's, no link, that no one else may enter or change.
    virtual bool createPrivateDirectory(const std::string& path) = 0;
    virtual bool fileExists(const std::string& path) const = 0;
    // Creates an empty file that only the user can read; never opens an existing one.
    virtual bool createFile(const std::string& path) = 0;
    // Refuses a link (at the file or at its folder) and anything but a regular file of the
    // user, so that what is written never lands in another file.
    virtual std::shared_ptr<FileHandle> openForWriting(const std::string& path,
                                                       PlatformError& error) = 0;
    // Keeps a log bounded: when the file holds more than `maxBytes`, it is replaced whole by
    // its last `keepBytes` at most, starting where a line starts. Links and anything but a
    // regular file of the user are left alone. False when the file is there but could not be
    // checked or replaced. Lines written to the file while it is trimmed may be lost.
    virtual bool trimLog(const std::string& path, std::int64_t maxBytes,
                         std::int64_t keepBytes) = 0;

    // Calls `appeared` on the main loop with the name of each entry made in `folder` (created,
    // a socket bound, or moved in) from now on while the watch lives; what is there already is
    // not told. Nullptr when the folder cannot be watched.
    virtual std::unique_ptr<FolderWatch> watchFolder(
        const std::string& folder, std::function<void(const std::string& name)> appeared) = 0;

    // At most the last `bytes` bytes of the file, read from where they start (never the whole
    // file); the same refusals as openForWriting.
    virtual std::optional<std::string> readTail(const std::string& path, std::size_t bytes,
                                                PlatformError& error) = 0;

    // The three below are safe to call from a worker thread.
    virtual std::optional<std::string> readFile(const std::string& path, PlatformError& error) = 0;
    // The destination holds all of `bytes` afterwards, or is as it was before.
    virtual bool writeAtomically(const std::string& path, std::string_view bytes,
                                 PlatformError& error) = 0;
    // Copies `source` to `destination` without holding it in memory. The destination holds
    // the whole of it afterwards, or is as it was before: also when `source` is longer than
    // `maxBytes` or, with `expectedBytes` >= 0, of another length.
    virtual PlaceResult placeAtomically(const std::string& source, const std::string& destination,
                                        std::int64_t maxBytes, std::int64_t expectedBytes,
                                        PlatformError& error) = 0;
};

}  // namespace mev
