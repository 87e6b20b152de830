#pragma once

#include <cstdint>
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

    virtual bool createDirectory(const std::string& path, bool withIntermediates) = 0;
    virtual bool fileExists(const std::string& path) const = 0;
    // Creates an empty file with default attributes.
    virtual bool createFile(const std::string& path) = 0;
    virtual std::shared_ptr<FileHandle> openForWriting(const std::string& path,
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
