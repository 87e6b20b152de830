// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "core/Defaults.hpp"

namespace mev {

// The user defaults as one JSON object in a file of the user's own (mode 0600). The file is
// read once, at construction; every change replaces it atomically, so after a crash it holds
// either the old object or the new one.
//
// A damaged file (a byte that is not UTF-8, NaN, a number out of range, a cut-off end) costs
// only the members that do not parse: the file is first copied aside, whole, to
// "defaults.json.damaged-DATE" (0600), then rewritten with the members that were read. A file
// that is not a regular file of the user (a link, a FIFO, a folder) is neither read nor
// replaced: every change then fails. Temporary files of saves cut short in earlier runs are
// removed at construction.
class LinuxDefaults : public Defaults {
public:
    explicit LinuxDefaults(std::string path);

    // $XDG_CONFIG_HOME/mev/defaults.json
    static std::string defaultPath();

    std::optional<nlohmann::json> objectForKey(const std::string& key) const override;
    bool setObject(const nlohmann::json& value, const std::string& key,
                   std::string* failure = nullptr) override;
    std::optional<std::string> damagedCopy() const override { return damagedCopy_; }

    const std::string& path() const { return path_; }

private:
    void read();
    bool copyAside(const std::string& contents);
    void removeLeftovers();
    // Writes `values` whole; the reason for the user on failure.
    std::optional<std::string> write(const nlohmann::json& values);

    std::string path_;
    mutable std::mutex mutex_;
    nlohmann::json values_ = nlohmann::json::object();
    std::optional<std::string> damagedCopy_;
    // Why the file must not be replaced; empty when it may.
    std::string refused_;
};

}  // namespace mev
