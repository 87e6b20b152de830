#include "platform/linux/system/LinuxDefaults.hpp"

#include <string_view>
#include <utility>

#include <glib.h>
#include <glib/gstdio.h>

#include "core/Json.hpp"
#include "platform/linux/system/GLibKit.hpp"

namespace mev {

LinuxDefaults::LinuxDefaults(std::string path) : path_(std::move(path)) {
    gchar* contents = nullptr;
    gsize length = 0;
    if (!g_file_get_contents(path_.c_str(), &contents, &length, nullptr)) return;
    glib::CharPtr owned(contents);
    // A damaged or hostile file still gives a working store: a value nested deeper than mev
    // ever writes is left out (its key reads as absent), the other keys are kept.
    auto parsed = json::parseObject(std::string_view(contents, length));
    if (parsed) values_ = std::move(*parsed);
}

std::string LinuxDefaults::defaultPath() {
    glib::CharPtr path(g_build_filename(g_get_user_config_dir(), "mev", "defaults.json", nullptr));
    return path.get();
}

std::optional<nlohmann::json> LinuxDefaults::objectForKey(const std::string& key) const {
    std::lock_guard lock(mutex_);
    const auto found = values_.find(key);
    if (found == values_.end()) return std::nullopt;
    return *found;
}

void LinuxDefaults::setObject(const nlohmann::json& value, const std::string& key) {
    // What could not be read back is not written.
    if (!json::depthWithin(value, json::kMaxDepth - 1)) return;
    std::lock_guard lock(mutex_);
    nlohmann::json updated = values_;
    updated[key] = value;
    // Text that cannot be written as JSON (invalid UTF-8) is refused whole: nothing changes.
    std::string text;
    try {
        text = updated.dump(2);
    } catch (const nlohmann::json::exception&) {
        return;
    }
    values_ = std::move(updated);
    text.push_back('\n');

    glib::CharPtr folder(g_path_get_dirname(path_.c_str()));
    if (g_mkdir_with_parents(folder.get(), 0700) != 0) return;
    const auto flags = static_cast<GFileSetContentsFlags>(G_FILE_SET_CONTENTS_CONSISTENT |
                                                          G_FILE_SET_CONTENTS_DURABLE);
    g_file_set_contents_full(path_.c_str(), text.data(), static_cast<gssize>(text.size()), flags,
                             0600, nullptr);
}

}  // namespace mev
