#pragma once

#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "core/Defaults.hpp"

namespace mev {

// The user defaults as one JSON object in a file of the user's own (mode 0600). The file is
// read once, at construction; every change replaces it atomically, so after a crash it holds
// either the old object or the new one. A file that is not a JSON object reads as empty and
// stays on disk unchanged until the next change is saved.
class LinuxDefaults : public Defaults {
public:
    explicit LinuxDefaults(std::string path);

    // $XDG_CONFIG_HOME/mev/defaults.json
    static std::string defaultPath();

    std::optional<nlohmann::json> objectForKey(const std::string& key) const override;
    // The value is kept for this run even when the file cannot be written.
    void setObject(const nlohmann::json& value, const std::string& key) override;

    const std::string& path() const { return path_; }

private:
    std::string path_;
    mutable std::mutex mutex_;
    nlohmann::json values_ = nlohmann::json::object();
};

}  // namespace mev
