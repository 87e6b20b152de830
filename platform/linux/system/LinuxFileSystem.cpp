#include "platform/linux/system/LinuxFileSystem.hpp"

#include <cerrno>
#include <utility>
#include <vector>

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

constexpr const char* kReadFailure = "Не удалось прочитать файл";
constexpr const char* kWriteFailure = "Не удалось записать файл";
constexpr std::size_t kCopyChunk = 128 * 1024;

class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() { close(); }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    bool close() {
        if (fd_ < 0) return true;
        return ::close(std::exchange(fd_, -1)) == 0;
    }

private:
    int fd_;
};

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
