// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/linux/system/LinuxResources.hpp"

#include <utility>

#include <glib.h>

#include "platform/linux/system/GLibKit.hpp"

namespace mev {

namespace {

// Finds resource files by trying an ordered list of folders and returning the first regular file
// that matches. The constructors set the list, and a lookup checks its name, extension and
// subdirectory as text before it touches the disk. The first default folder is worked out from the
// link to the running executable: /opt/mev/bin/mev gives /opt/mev/bin/../share/mev, and an
// unreadable link gives an empty string, which is left off the list.
std::string programShareFolder() {
    glib::CharPtr program(g_file_read_link("/proc/self/exe", nullptr));
    if (!program) return {};
    glib::CharPtr folder(g_path_get_dirname(program.get()));
    glib::CharPtr share(g_build_filename(folder.get(), "..", "share", "mev", nullptr));
    return share.get();
}

// A name is one plain path component, so a lookup cannot leave the resource folders.
bool isPlainComponent(const std::string& part) {
    return !part.empty() && part != "." && part != ".." && part.find('/') == std::string::npos &&
           part.find('\0') == std::string::npos;
}

bool isPlainRelativePath(const std::string& path) {
    if (path.empty()) return true;
    if (path.front() == '/') return false;
    std::size_t start = 0;
    // `<=` catches a trailing slash: for "a/" start reaches 2, the size, and the empty last part
    // is refused, while "a/b" ends with start at 4.
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        if (!isPlainComponent(path.substr(start, end - start))) return false;
        start = end + 1;
    }
    return true;
}

}  // namespace

LinuxResources::LinuxResources() {
    if (auto share = programShareFolder(); !share.empty()) folders_.push_back(std::move(share));
    folders_.push_back(MEV_SOURCE_DIR "/resources");
    folders_.push_back(MEV_INSTALL_DATADIR "/mev");
}

LinuxResources::LinuxResources(std::vector<std::string> searchFolders)
    : folders_(std::move(searchFolders)) {}

std::optional<std::string> LinuxResources::pathForResource(const std::string& name,
                                                           const std::string& extension,
                                                           const std::string& subdirectory) const {
    if (!isPlainComponent(name) || !isPlainRelativePath(subdirectory)) return std::nullopt;
    if (!extension.empty() && !isPlainComponent(extension)) return std::nullopt;
    // The extension comes without its dot: "icon" and "png" make "icon.png".
    const std::string file = extension.empty() ? name : name + "." + extension;
    for (const auto& folder : folders_) {
        glib::CharPtr candidate(
            g_build_filename(folder.c_str(), subdirectory.c_str(), file.c_str(), nullptr));
        // A folder of that name does not count, and the search goes on.
        if (g_file_test(candidate.get(), G_FILE_TEST_IS_REGULAR))
            return std::string(candidate.get());
    }
    return std::nullopt;
}

}  // namespace mev
