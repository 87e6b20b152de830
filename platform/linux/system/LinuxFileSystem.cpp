#include "platform/linux/system/LinuxFileSystem.hpp"

#include <algorithm>
#include <cerrno>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <glib.h>
#include <glib/gstdio.h>

#include "platform/linux/system/GLibKit.hpp"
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

// A descriptor closed when it goes out of scope.
class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() { close(); }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    int release() { return std::exchange(fd_, -1); }
    bool close() {
        if (fd_ < 0) return true;
        return ::close(std::exchange(fd_, -1)) == 0;
    }

private:
    int fd_;
};

constexpr const char* kReadFailure = "Не удалось прочитать файл";
constexpr const char* kWriteFailure = "Не удалось записать файл";
constexpr std::size_t kCopyChunk = 128 * 1024;

bool writeAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

// Opens the file `path` names inside its folder with `flags`, following a link at neither; the
// folder is opened first, so that it cannot be swapped for a link in between. -1 and errno set
// on failure.
int openInFolder(const std::string& path, int flags, mode_t mode) {
    glib::CharPtr folderName(g_path_get_dirname(path.c_str()));
    glib::CharPtr name(g_path_get_basename(path.c_str()));
    Descriptor folder(::open(folderName.get(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (folder.get() < 0) return -1;
    return ::openat(folder.get(), name.get(), flags | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, mode);
}

// Opens an existing regular file of this user that has no other name; -1 and `code` (an errno
// value) otherwise.
int openOwnFile(const std::string& path, int flags, int& code) {
    // Not blocking: a FIFO in the file's place must not hang the caller.
    Descriptor fd(openInFolder(path, flags | O_NONBLOCK, 0));
    if (fd.get() < 0) {
        code = errno;
        return -1;
    }
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) {
        code = errno;
        return -1;
    }
    if (!S_ISREG(info.st_mode)) {
        code = EINVAL;
        return -1;
    }
    if (info.st_uid != ::geteuid() || info.st_nlink != 1) {
        code = EPERM;
        return -1;
    }
    const int status = ::fcntl(fd.get(), F_GETFL);
    if (status < 0 || ::fcntl(fd.get(), F_SETFL, status & ~O_NONBLOCK) != 0) {
        code = errno;
        return -1;
    }
    return fd.release();
}

// Reads `size` bytes at `offset`; false on a short read or an error.
bool readAt(int fd, std::string& into, std::size_t size, off_t offset) {
    into.resize(size);
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n =
            ::pread(fd, into.data() + done, size - done, offset + static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

std::string LinuxFileSystem::homeDirectory() const {
    return g_get_home_dir();
}

std::string LinuxFileSystem::stateDirectory() const {
    return g_get_user_state_dir();
}

std::string LinuxFileSystem::runtimeDirectory() const {
    return g_get_user_runtime_dir();
}

bool LinuxFileSystem::createPrivateDirectory(const std::string& path) {
    if (g_mkdir_with_parents(path.c_str(), 0700) != 0) return false;
    // Opened without following a link, so what is checked is what is there.
    Descriptor folder(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder) return false;
    struct stat info {};
    if (::fstat(folder.get(), &info) != 0 || !S_ISDIR(info.st_mode)) return false;
    if (info.st_uid != ::geteuid()) return false;
    if ((info.st_mode & 07777) == 0700) return true;
    return ::fchmod(folder.get(), 0700) == 0;
}

bool LinuxFileSystem::createDirectory(const std::string& path, bool withIntermediates) {
    if (withIntermediates) return g_mkdir_with_parents(path.c_str(), 0700) == 0;
    return g_mkdir(path.c_str(), 0700) == 0;
}

bool LinuxFileSystem::fileExists(const std::string& path) const {
    return g_file_test(path.c_str(), G_FILE_TEST_EXISTS);
}

bool LinuxFileSystem::createFile(const std::string& path) {
    // O_EXCL also refuses a link in the file's place, even one that leads nowhere.
    const int fd = openInFolder(path, O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (fd < 0) return false;
    return ::close(fd) == 0;
}

std::shared_ptr<FileHandle> LinuxFileSystem::openForWriting(const std::string& path,
                                                            PlatformError& error) {
    int code = 0;
    const int fd = openOwnFile(path, O_WRONLY | O_APPEND, code);
    if (fd < 0) {
        error = errorFor("Не удалось открыть файл для записи", code);
        return nullptr;
    }
    return std::make_shared<LinuxFileHandle>(fd);
}

bool LinuxFileSystem::trimLog(const std::string& path, std::int64_t maxBytes,
                              std::int64_t keepBytes) {
    int code = 0;
    Descriptor fd(openOwnFile(path, O_RDONLY, code));
    if (fd.get() < 0) return code == ENOENT;
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) return false;
    const std::int64_t size = info.st_size;
    if (size <= std::max<std::int64_t>(maxBytes, 0)) return true;

    const std::int64_t keep = std::clamp<std::int64_t>(keepBytes, 0, size);
    // One byte more than is kept, to see whether the kept part starts a line.
    const std::int64_t start = size - keep;
    const std::int64_t from = start > 0 ? start - 1 : 0;
    std::string tail;
    if (!readAt(fd.get(), tail, static_cast<std::size_t>(size - from), from)) return false;
    std::size_t cut = 0;
    if (start > 0) {
        // A line cut in half is left out whole.
        const auto newline = tail.find('\n');
        cut = newline == std::string::npos ? tail.size() : newline + 1;
    }
    // Replaced whole through a new file, so that a crash leaves the old log or the new one.
    const auto flags = static_cast<GFileSetContentsFlags>(G_FILE_SET_CONTENTS_CONSISTENT |
                                                          G_FILE_SET_CONTENTS_DURABLE);
    return g_file_set_contents_full(path.c_str(), tail.data() + cut,
                                    static_cast<gssize>(tail.size() - cut), flags, 0600, nullptr);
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

PlaceResult LinuxFileSystem::placeAtomically(const std::string& source,
                                             const std::string& destination, std::int64_t maxBytes,
                                             std::int64_t expectedBytes, PlatformError& error) {
    Descriptor in(g_open(source.c_str(), O_RDONLY | O_CLOEXEC, 0));
    struct stat status {};
    if (!in || ::fstat(in.get(), &status) != 0) {
        error = errorFor(kReadFailure, errno);
        return PlaceResult::Failed;
    }
    auto fits = [&](std::int64_t size) { return size <= maxBytes; };
    auto whole = [&](std::int64_t size) { return expectedBytes < 0 || size == expectedBytes; };
    if (!fits(status.st_size) || !whole(status.st_size)) return PlaceResult::WrongSize;

    std::string temporary = destination + ".XXXXXX";
    Descriptor out(g_mkstemp_full(temporary.data(), O_RDWR | O_CLOEXEC, 0666));
    if (!out) {
        error = errorFor(kWriteFailure, errno);
        return PlaceResult::Failed;
    }
    // Until the rename succeeds the temporary file goes away with any failure.
    auto fail = [&](PlaceResult result, int code) {
        out.close();
        g_unlink(temporary.c_str());
        if (result == PlaceResult::Failed) error = errorFor(kWriteFailure, code);
        return result;
    };

    std::vector<char> chunk(kCopyChunk);
    std::int64_t copied = 0;
    for (;;) {
        const ssize_t got = ::read(in.get(), chunk.data(), chunk.size());
        if (got < 0) {
            if (errno == EINTR) continue;
            const int code = errno;
            out.close();
            g_unlink(temporary.c_str());
            error = errorFor(kReadFailure, code);
            return PlaceResult::Failed;
        }
        if (got == 0) break;
        copied += got;
        // The source may have grown since it was measured.
        if (!fits(copied)) return fail(PlaceResult::WrongSize, 0);
        if (!writeAll(out.get(), chunk.data(), static_cast<std::size_t>(got))) {
            return fail(PlaceResult::Failed, errno);
        }
    }
    if (!whole(copied)) return fail(PlaceResult::WrongSize, 0);
    if (::fsync(out.get()) != 0) return fail(PlaceResult::Failed, errno);
    if (!out.close()) return fail(PlaceResult::Failed, errno);
    if (g_rename(temporary.c_str(), destination.c_str()) != 0) {
        return fail(PlaceResult::Failed, errno);
    }
    return PlaceResult::Placed;
}

}  // namespace mev
