// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/linux/system/LinuxDefaults.hpp"

#include <cerrno>
#include <string_view>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <glib.h>
#include <glib/gstdio.h>

#include "core/Json.hpp"
#include "platform/linux/system/Descriptor.hpp"
#include "platform/linux/system/GLibKit.hpp"
#include "platform/linux/system/OwnFile.hpp"

namespace mev {

namespace {

// Far more than mev ever writes; a larger file is not read into memory.
constexpr std::size_t kLongestFile = 16 * 1024 * 1024;

std::string folderOf(const std::string& path) {
    glib::CharPtr folder(g_path_get_dirname(path.c_str()));
    return folder.get();
}

std::string nameOf(const std::string& path) {
    glib::CharPtr name(g_path_get_basename(path.c_str()));
    return name.get();
}

// The folder, opened without following a link at it; saves hold its lock while they write,
// so that cleaning up never takes the temporary file of a save in progress.
int openFolder(const std::string& path) {
    return ::open(folderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

std::string reasonFor(const std::string& path, int code) {
    switch (code) {
        case ELOOP:
        case EINVAL:
        case EISDIR:
        case EPERM:
            return path + ": не обычный файл пользователя";
        case EFBIG:
            return path + ": файл слишком велик";
        default:
            return path + ": " + g_strerror(code);
    }
}

// A temporary file of the atomic replacement: the file's name, a dot and six letters or digits.
bool isTemporaryOf(std::string_view name, std::string_view file) {
    if (name.size() != file.size() + 7 || !name.starts_with(file) || name[file.size()] != '.') {
        return false;
    }
    for (char c : name.substr(file.size() + 1)) {
        if (!g_ascii_isalnum(c)) return false;
    }
    return true;
}

bool writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

}  // namespace

LinuxDefaults::LinuxDefaults(std::string path) : path_(std::move(path)) {
    removeLeftovers();
    read();
}

std::string LinuxDefaults::defaultPath() {
    glib::CharPtr path(g_build_filename(g_get_user_config_dir(), "mev", "defaults.json", nullptr));
    return path.get();
}

void LinuxDefaults::read() {
    int code = 0;
    const auto contents = ownfile::read(path_, kLongestFile, code);
    if (!contents) {
        // Something is there that is not to be read (and so not to be replaced either).
        if (code != ENOENT && code != ENOTDIR) refused_ = reasonFor(path_, code);
        return;
    }
    // A damaged or hostile file still gives a working store: each member that can be read is
    // kept, a value nested deeper than mev ever writes is left out.
    auto recovered = json::recoverObject(*contents);
    values_ = std::move(recovered.object);
    if (recovered.whole) return;
    // What was left out is kept in the copy; until the copy is safe, nothing is written.
    if (!copyAside(*contents)) return;
    write(values_);
}

bool LinuxDefaults::copyAside(const std::string& contents) {
    auto now = g_date_time_new_now_local();
    glib::CharPtr stamp(g_date_time_format(now, "%Y%m%d-%H%M%S"));
    g_date_time_unref(now);
    const std::string base = path_ + ".damaged-" + stamp.get();
    for (int attempt = 1; attempt <= 10; ++attempt) {
        const std::string copy = attempt == 1 ? base : base + "-" + std::to_string(attempt);
        Descriptor fd(ownfile::openInFolder(copy, O_WRONLY | O_CREAT | O_EXCL, 0600));
        if (fd.get() < 0) {
            if (errno == EEXIST) continue;
            refused_ = reasonFor(copy, errno);
            return false;
        }
        if (!writeAll(fd.get(), contents) || ::fsync(fd.get()) != 0 || !fd.close()) {
            refused_ = reasonFor(copy, errno);
            g_unlink(copy.c_str());
            return false;
        }
        damagedCopy_ = copy;
        return true;
    }
    refused_ = reasonFor(base, EEXIST);
    return false;
}

void LinuxDefaults::removeLeftovers() {
    Descriptor folder(openFolder(path_));
    if (folder.get() < 0) return;
    // Another mev saving right now: its temporary file is not a leftover.
    if (::flock(folder.get(), LOCK_EX | LOCK_NB) != 0) return;
    const int listing = ::dup(folder.get());
    if (listing < 0) return;
    DIR* entries = ::fdopendir(listing);
    if (!entries) {
        ::close(listing);
        return;
    }
    const std::string file = nameOf(path_);
    while (const dirent* entry = ::readdir(entries)) {
        if (!isTemporaryOf(entry->d_name, file)) continue;
        struct stat info {};
        if (::fstatat(folder.get(), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (!S_ISREG(info.st_mode) || info.st_uid != ::geteuid()) continue;
        ::unlinkat(folder.get(), entry->d_name, 0);
    }
    ::closedir(entries);
}

std::optional<std::string> LinuxDefaults::write(const nlohmann::json& values) {
    if (!refused_.empty()) return refused_;
    std::string text;
    try {
        text = values.dump(2);
    } catch (const nlohmann::json::exception&) {
        // Text that cannot be written as JSON (invalid UTF-8).
        return path_ + ": значение не записывается как текст";
    }
    text.push_back('\n');

    if (g_mkdir_with_parents(folderOf(path_).c_str(), 0700) != 0) return reasonFor(path_, errno);
    Descriptor folder(openFolder(path_));
    if (folder.get() < 0) return reasonFor(path_, errno);
    ::flock(folder.get(), LOCK_EX);
    // The replacement would take the place of a link or a FIFO put there since the file was read.
    int code = 0;
    if (!ownfile::replaceable(path_, code)) return reasonFor(path_, code);
    const auto flags = static_cast<GFileSetContentsFlags>(G_FILE_SET_CONTENTS_CONSISTENT |
                                                          G_FILE_SET_CONTENTS_DURABLE);
    glib::ErrorSlot failure;
    if (!g_file_set_contents_full(path_.c_str(), text.data(), static_cast<gssize>(text.size()),
                                  flags, 0600, failure.out())) {
        // GLib's message names the cause (a full disk, say) where no errno value does.
        return glib::messageOf(failure.get());
    }
    return std::nullopt;
}

std::optional<nlohmann::json> LinuxDefaults::objectForKey(const std::string& key) const {
    std::lock_guard lock(mutex_);
    const auto found = values_.find(key);
    if (found == values_.end()) return std::nullopt;
    return *found;
}

bool LinuxDefaults::setObject(const nlohmann::json& value, const std::string& key,
                              std::string* failure) {
    auto fail = [&](std::string reason) {
        if (failure) *failure = std::move(reason);
        return false;
    };
    // What could not be read back is not written.
    if (!json::depthWithin(value, json::kMaxDepth - 1)) {
        return fail(path_ + ": значение вложено слишком глубоко");
    }
    std::lock_guard lock(mutex_);
    nlohmann::json updated = values_;
    updated[key] = value;
    // Nothing changes unless the file holds the change: a later save of something else must
    // not carry it to the disk unannounced.
    if (auto reason = write(updated)) return fail(std::move(*reason));
    values_ = std::move(updated);
    return true;
}

}  // namespace mev
