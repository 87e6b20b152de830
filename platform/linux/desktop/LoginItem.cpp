// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/linux/desktop/LoginItem.hpp"

#include <glib.h>
#include <glib/gstdio.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "platform/linux/system/GLibKit.hpp"
#include "platform/linux/system/OwnFile.hpp"

namespace mev::desktop {

namespace {

// An autostart entry is a few hundred bytes.
constexpr std::size_t kLongestEntry = 64 * 1024;

struct KeyFileFree {
    void operator()(GKeyFile* file) const { g_key_file_free(file); }
};

// An Exec argument in the desktop entry's quoting: plain when it can be, else in double quotes
// with the four reserved characters escaped.
std::string execArgument(const std::string& word) {
    if (word.find_first_of(" \t\n\"'\\><~|&;$*?#()`%") == std::string::npos) return word;
    std::string quoted = "\"";
    for (char c : word) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
        if (c == '%') quoted += '%';  // a field code otherwise
        quoted += c;
    }
    quoted += '"';
    // The key file format takes backslashes as escapes too.
    std::string escaped;
    for (char c : quoted) {
        if (c == '\\') escaped += '\\';
        escaped += c;
    }
    return escaped;
}

}  // namespace

LoginItem::LoginItem(const std::string& applicationId, std::string program)
    : program_(std::move(program)) {
    glib::CharPtr path(g_build_filename(g_get_user_config_dir(), "autostart",
                                        (applicationId + ".desktop").c_str(), nullptr));
    path_ = path.get();
}

LoginItem LoginItem::atPath(std::string path, std::string program) {
    LoginItem item;
    item.path_ = std::move(path);
    item.program_ = std::move(program);
    return item;
}

std::string LoginItem::entryText(const std::string& program) {
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=mev\n"
           "Comment=Start mev in the background at login\n"
           "Comment[ru]=Запускать mev в фоне при входе в систему\n"
           "Exec=" +
           execArgument(program) +
           " --hidden\n"
           // The icon is installed under the application id.
           "Icon=" MEV_APPLICATION_ID
           "\n"
           "Terminal=false\n"
           "NoDisplay=true\n"
           "X-GNOME-Autostart-enabled=true\n";
}

std::string LoginItem::thisProgram(const std::string& name) {
    std::error_code error;
    std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return name;
    glib::CharPtr found(g_find_program_in_path(name.c_str()));
    if (found && std::filesystem::equivalent(found.get(), self, error)) return name;
    return self.string();
}

bool LoginItem::isEnabled() const {
    // Read only when it is a file of the user's own: a FIFO there would block mev's start.
    int code = 0;
    const auto text = ownfile::read(path_, kLongestEntry, code);
    if (!text) return false;
    std::unique_ptr<GKeyFile, KeyFileFree> file(g_key_file_new());
    if (!g_key_file_load_from_data(file.get(), text->data(), text->size(), G_KEY_FILE_NONE,
                                   nullptr)) {
        return false;
    }
    const char* group = G_KEY_FILE_DESKTOP_GROUP;
    glib::ErrorPtr error;
    GError* raw = nullptr;
    // Desktops switch an entry off in place rather than removing it.
    if (g_key_file_get_boolean(file.get(), group, G_KEY_FILE_DESKTOP_KEY_HIDDEN, &raw)) {
        return false;
    }
    error.reset(raw);
    raw = nullptr;
    gboolean enabled = g_key_file_get_boolean(file.get(), group, "X-GNOME-Autostart-enabled", &raw);
    error.reset(raw);
    return !error ? enabled : true;
}

bool LoginItem::setEnabled(bool enabled) {
    // What is not a file of the user's own there (a link, a FIFO, a folder) is left alone.
    int code = 0;
    if (!ownfile::replaceable(path_, code)) return false;
    if (!enabled) {
        return g_unlink(path_.c_str()) == 0 || errno == ENOENT;
    }
    glib::CharPtr folder(g_path_get_dirname(path_.c_str()));
    if (g_mkdir_with_parents(folder.get(), 0700) != 0) return false;
    std::string text = entryText(program_);
    return g_file_set_contents_full(path_.c_str(), text.data(), static_cast<gssize>(text.size()),
                                    G_FILE_SET_CONTENTS_CONSISTENT, 0644, nullptr);
}

}  // namespace mev::desktop
