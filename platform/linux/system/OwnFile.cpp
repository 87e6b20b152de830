// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/linux/system/OwnFile.hpp"

#include <cerrno>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/linux/system/Descriptor.hpp"
#include "platform/linux/system/GLibKit.hpp"

namespace mev::ownfile {

namespace {

// Sets `code` only when it refuses: EISDIR for a folder, EINVAL for a FIFO or device, EPERM for
// another user's file or one with a second hard link, through which a write would show elsewhere.
bool ownRegular(const struct stat& info, int& code) {
    if (!S_ISREG(info.st_mode)) {
        code = S_ISDIR(info.st_mode) ? EISDIR : EINVAL;
        return false;
    }
    // No link count means the file was replaced since it was opened: what was read is whole.
    if (info.st_uid != ::geteuid() || info.st_nlink > 1) {
        code = EPERM;
        return false;
    }
    return true;
}

}  // namespace

// The name is looked up relative to the open folder: "state/feed" opens "state", then "feed" in
// it, and a bare "feed" uses ".". Links in earlier parts of the folder's path are resolved as
// usual.
int openInFolder(const std::string& path, int flags, mode_t mode) {
    glib::CharPtr folderName(g_path_get_dirname(path.c_str()));
    glib::CharPtr name(g_path_get_basename(path.c_str()));
    Descriptor folder(::open(folderName.get(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (folder.get() < 0) return -1;
    return ::openat(folder.get(), name.get(), flags | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, mode);
}

int open(const std::string& path, int flags, int& code) {
    // Not blocking: a FIFO in the file's place must not hang the caller.
    Descriptor fd(openInFolder(path, flags | O_NONBLOCK, 0));
    if (fd.get() < 0) {
        code = errno;
        return -1;
    }
    struct stat info {};
    // Asks about the open descriptor, not the path, so the file that was checked is the one handed
    // out even if the path is changed meanwhile.
    if (::fstat(fd.get(), &info) != 0) {
        code = errno;
        return -1;
    }
    if (!ownRegular(info, code)) return -1;
    // The non-blocking flag was for the open alone; the other status flags are kept.
    const int status = ::fcntl(fd.get(), F_GETFL);
    if (status < 0 || ::fcntl(fd.get(), F_SETFL, status & ~O_NONBLOCK) != 0) {
        code = errno;
        return -1;
    }
    // From here the caller must close it; on the returns above, Descriptor does.
    return fd.release();
}

// An empty file gives an empty string, not nothing.
std::optional<std::string> read(const std::string& path, std::size_t maxBytes, int& code) {
    Descriptor fd(open(path, O_RDONLY, code));
    if (fd.get() < 0) return std::nullopt;
    std::string text;
    char chunk[64 * 1024];
    for (;;) {
        const ssize_t got = ::read(fd.get(), chunk, sizeof chunk);
        if (got < 0) {
            if (errno == EINTR) continue;
            code = errno;
            return std::nullopt;
        }
        if (got == 0) return text;
        // Counts what was really read, so a file that grows meanwhile is still bounded. With
        // `maxBytes` 10, a file of 10 bytes is returned and one of 11 gives EFBIG.
        if (text.size() + static_cast<std::size_t>(got) > maxBytes) {
            code = EFBIG;
            return std::nullopt;
        }
        text.append(chunk, static_cast<std::size_t>(got));
    }
}

bool replaceable(const std::string& path, int& code) {
    struct stat info {};
    // lstat looks at a link itself and not at its target. The answer holds for this moment only.
    if (::lstat(path.c_str(), &info) != 0) {
        // A missing folder gives ENOENT too and so counts as replaceable; the later write has to
        // report it.
        if (errno == ENOENT) return true;
        code = errno;
        return false;
    }
    // Tested first, since ownRegular() would call a link EINVAL and hide the reason.
    if (S_ISLNK(info.st_mode)) {
        code = ELOOP;
        return false;
    }
    return ownRegular(info, code);
}

int errnoOf(const GError* error) {
    // Codes are unique only within their domain: the same number from another one would be
    // mistaken for a file error.
    if (!error || error->domain != G_FILE_ERROR) return EIO;
    switch (error->code) {
        case G_FILE_ERROR_EXIST:
            return EEXIST;
        case G_FILE_ERROR_ISDIR:
            return EISDIR;
        case G_FILE_ERROR_ACCES:
            return EACCES;
        case G_FILE_ERROR_NAMETOOLONG:
            return ENAMETOOLONG;
        case G_FILE_ERROR_NOENT:
            return ENOENT;
        case G_FILE_ERROR_NOTDIR:
            return ENOTDIR;
        case G_FILE_ERROR_NXIO:
            return ENXIO;
        case G_FILE_ERROR_NODEV:
            return ENODEV;
        case G_FILE_ERROR_ROFS:
            return EROFS;
        case G_FILE_ERROR_TXTBSY:
            return ETXTBSY;
        case G_FILE_ERROR_FAULT:
            return EFAULT;
        case G_FILE_ERROR_LOOP:
            return ELOOP;
        case G_FILE_ERROR_NOSPC:
            return ENOSPC;
        case G_FILE_ERROR_NOMEM:
            return ENOMEM;
        case G_FILE_ERROR_MFILE:
            return EMFILE;
        case G_FILE_ERROR_NFILE:
            return ENFILE;
        case G_FILE_ERROR_BADF:
            return EBADF;
        case G_FILE_ERROR_INVAL:
            return EINVAL;
        case G_FILE_ERROR_PIPE:
            return EPIPE;
        case G_FILE_ERROR_AGAIN:
            return EAGAIN;
        case G_FILE_ERROR_INTR:
            return EINTR;
        case G_FILE_ERROR_IO:
            return EIO;
        case G_FILE_ERROR_PERM:
            return EPERM;
        case G_FILE_ERROR_NOSYS:
            return ENOSYS;
        default:
            return EIO;
    }
}

}  // namespace mev::ownfile
