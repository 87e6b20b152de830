#include "platform/linux/system/LinuxFileSystem.hpp"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <glib.h>
#include <glib/gstdio.h>

#include "platform/linux/system/GLibSupport.hpp"
#include "platform/linux/system/LinuxFileHandle.hpp"

namespace mev {

namespace {

// GFileError names the errno it came from; turn it back so the text comes from the C library.
int errnoOf(const GError* error) {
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

PlatformError errorFor(const char* what, int code) {
    return PlatformError{kFileErrorDomain, code, std::string(what) + ": " + g_strerror(code)};
}

}  // namespace

std::string LinuxFileSystem::homeDirectory() const {
    return g_get_home_dir();
}

std::string LinuxFileSystem::stateDirectory() const {
    return g_get_user_state_dir();
}

bool LinuxFileSystem::createDirectory(const std::string& path, bool withIntermediates) {
    if (withIntermediates) return g_mkdir_with_parents(path.c_str(), 0755) == 0;
    return g_mkdir(path.c_str(), 0755) == 0;
}

bool LinuxFileSystem::fileExists(const std::string& path) const {
    return g_file_test(path.c_str(), G_FILE_TEST_EXISTS);
}

bool LinuxFileSystem::createFile(const std::string& path) {
    const int fd = g_open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    return ::close(fd) == 0;
}

std::shared_ptr<FileHandle> LinuxFileSystem::openForWriting(const std::string& path,
                                                            PlatformError& error) {
    const int fd = g_open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC, 0);
    if (fd < 0) {
        error = errorFor("Не удалось открыть файл для записи", errno);
        return nullptr;
    }
    return std::make_shared<LinuxFileHandle>(fd);
}

std::optional<std::string> LinuxFileSystem::readFile(const std::string& path,
                                                     PlatformError& error) {
    gchar* contents = nullptr;
    gsize length = 0;
    glib::ErrorSlot failure;
    if (!g_file_get_contents(path.c_str(), &contents, &length, failure.out())) {
        error = errorFor("Не удалось прочитать файл", errnoOf(failure.get()));
        return std::nullopt;
    }
    glib::CharPtr owned(contents);
    return std::string(contents, length);
}

bool LinuxFileSystem::writeAtomically(const std::string& path, std::string_view bytes,
                                      PlatformError& error) {
    glib::ErrorSlot failure;
    const auto flags = static_cast<GFileSetContentsFlags>(G_FILE_SET_CONTENTS_CONSISTENT |
                                                          G_FILE_SET_CONTENTS_DURABLE);
    if (!g_file_set_contents_full(path.c_str(), bytes.data(), static_cast<gssize>(bytes.size()),
                                  flags, 0666, failure.out())) {
        error = errorFor("Не удалось записать файл", errnoOf(failure.get()));
        return false;
    }
    return true;
}

}  // namespace mev
