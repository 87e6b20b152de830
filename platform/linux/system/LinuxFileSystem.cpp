// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/linux/system/LinuxFileSystem.hpp"

#include <algorithm>
#include <cerrno>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gio/gio.h>
#include <glib.h>
#include <glib/gstdio.h>

#include "platform/linux/system/GLibKit.hpp"
#include "platform/linux/system/LinuxFileHandle.hpp"
#include "platform/linux/system/OwnFile.hpp"

namespace mev {

namespace {

// The code stays an errno value, and the text is `what` followed by the system's message for it.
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
    // Closing again counts as success. The member becomes -1 before the system call, so even a
    // failed close is not repeated by the destructor.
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

// On false, errno still tells why, and placeAtomically passes it on; nothing may be called in
// between that could change it.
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

// Reads `size` bytes at `offset`; false on a short read or an error.
bool readAt(int fd, std::string& into, std::size_t size, off_t offset) {
    into.resize(size);
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n =
            ::pread(fd, into.data() + done, size - done, offset + static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        // Zero means that the file ended before `size` bytes were read.
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// inotify through GIO: the folder's new entries are told as soon as the main loop reads them,
// with no polling.
class LinuxFolderWatch final : public FolderWatch {
public:
    LinuxFolderWatch(glib::ObjectPtr<GFileMonitor> monitor,
                     std::function<void(const std::string&)> appeared)
        : monitor_(std::move(monitor)), appeared_(std::move(appeared)) {
        // The signal carries `this`, so the watch must stay at one address; hence no copying.
        changed_ = glib::connectSignal(monitor_.get(), "changed", &LinuxFolderWatch::changed, this);
    }
    ~LinuxFolderWatch() override {
        // Disconnected before the monitor is cancelled, so that no event reaches a watch that is
        // being destroyed.
        changed_.reset();
        g_file_monitor_cancel(monitor_.get());
    }
    LinuxFolderWatch(const LinuxFolderWatch&) = delete;
    LinuxFolderWatch& operator=(const LinuxFolderWatch&) = delete;

private:
    static void changed(GFileMonitor*, GFile* child, GFile*, GFileMonitorEvent event,
                        gpointer data) {
        // Changes to a file's contents, deletions and renames inside the folder are not told.
        if (event != G_FILE_MONITOR_EVENT_CREATED && event != G_FILE_MONITOR_EVENT_MOVED_IN) return;
        // appeared_ is the caller's code and may throw, but an exception must not unwind through
        // GLib's C frames.
        glib::guarded([&] {
            const glib::CharPtr name(g_file_get_basename(child));
            if (name) static_cast<LinuxFolderWatch*>(data)->appeared_(name.get());
        });
    }

    glib::ObjectPtr<GFileMonitor> monitor_;
    std::function<void(const std::string&)> appeared_;
    glib::SignalConnection changed_;
};

}  // namespace

std::unique_ptr<FolderWatch> LinuxFileSystem::watchFolder(
    const std::string& folder, std::function<void(const std::string& name)> appeared) {
    const auto file = glib::adopt(g_file_new_for_path(folder.c_str()));
    // Moves are told as moves, so that an entry renamed into the folder counts as made there.
    auto monitor = glib::adopt(
        g_file_monitor_directory(file.get(), G_FILE_MONITOR_WATCH_MOVES, nullptr, nullptr));
    if (!monitor) return nullptr;
    return std::make_unique<LinuxFolderWatch>(std::move(monitor), std::move(appeared));
}

std::string LinuxFileSystem::homeDirectory() const {
    return g_get_home_dir();
}

std::string LinuxFileSystem::stateDirectory() const {
    return g_get_user_state_dir();
}

std::string LinuxFileSystem::runtimeDirectory() const {
    return g_get_user_runtime_dir();
}

// Makes the folder if needed, then checks the result, since g_mkdir_with_parents also succeeds on
// a folder that already exists, whatever its owner or mode. Missing parents are made with mode
// 0700 too.
bool LinuxFileSystem::createPrivateDirectory(const std::string& path) {
    if (g_mkdir_with_parents(path.c_str(), 0700) != 0) return false;
    // Opened without following a link, so what is checked is what is there.
    Descriptor folder(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder) return false;
    struct stat info {};
    // The checks and the fchmod all go through the one descriptor, so replacing the path in
    // between cannot turn them to another folder.
    if (::fstat(folder.get(), &info) != 0 || !S_ISDIR(info.st_mode)) return false;
    if (info.st_uid != ::geteuid()) return false;
    // The mask takes in the setuid, setgid and sticky bits: 0755 and 02700 both differ from 0700
    // and are reset.
    if ((info.st_mode & 07777) == 0700) return true;
    return ::fchmod(folder.get(), 0700) == 0;
}

// With intermediates, a folder that already exists is a success; without them it is a failure, and
// so is a missing parent.
bool LinuxFileSystem::createDirectory(const std::string& path, bool withIntermediates) {
    if (withIntermediates) return g_mkdir_with_parents(path.c_str(), 0700) == 0;
    return g_mkdir(path.c_str(), 0700) == 0;
}

// Follows links, so a link that leads nowhere counts as missing here, although createFile refuses
// to make a file in its place.
bool LinuxFileSystem::fileExists(const std::string& path) const {
    return g_file_test(path.c_str(), G_FILE_TEST_EXISTS);
}

bool LinuxFileSystem::createFile(const std::string& path) {
    // O_EXCL also refuses a link in the file's place, even one that leads nowhere.
    const int fd = ownfile::openInFolder(path, O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (fd < 0) return false;
    return ::close(fd) == 0;
}

std::shared_ptr<FileHandle> LinuxFileSystem::openForWriting(const std::string& path,
                                                            PlatformError& error) {
    int code = 0;
    // O_APPEND puts every write at the current end, even when another process has added to the
    // file. Without O_CREAT a missing file is an error, so createFile comes first.
    const int fd = ownfile::open(path, O_WRONLY | O_APPEND, code);
    if (fd < 0) {
        error = errorFor("Не удалось открыть файл для записи", code);
        return nullptr;
    }
    return std::make_shared<LinuxFileHandle>(fd);
}

// Cuts a log longer than `maxBytes` down to the whole lines within its last `keepBytes`. A missing
// log counts as trimmed.
bool LinuxFileSystem::trimLog(const std::string& path, std::int64_t maxBytes,
                              std::int64_t keepBytes) {
    int code = 0;
    Descriptor fd(ownfile::open(path, O_RDONLY, code));
    if (fd.get() < 0) return code == ENOENT;
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) return false;
    const std::int64_t size = info.st_size;
    // A negative limit counts as zero, so an empty log is left alone in any case.
    if (size <= std::max<std::int64_t>(maxBytes, 0)) return true;

    const std::int64_t keep = std::clamp<std::int64_t>(keepBytes, 0, size);
    // One byte more than is kept, to see whether the kept part starts a line.
    const std::int64_t start = size - keep;
    // With size 100 and keep 30, start is 70 and from is 69, so 31 bytes are read. If byte 69 is a
    // newline, cut is 1 and all 30 bytes stay; if the first newline is byte 79, cut is 11 and
    // bytes 80 to 99 stay.
    const std::int64_t from = start > 0 ? start - 1 : 0;
    std::string tail;
    if (!readAt(fd.get(), tail, static_cast<std::size_t>(size - from), from)) return false;
    std::size_t cut = 0;
    if (start > 0) {
        // A line cut in half is left out whole.
        const auto newline = tail.find('\n');
        // With no newline in the tail nothing is kept, and the log becomes empty.
        cut = newline == std::string::npos ? tail.size() : newline + 1;
    }
    // Replaced whole through a new file, so that a crash leaves the old log or the new one.
    const auto flags = static_cast<GFileSetContentsFlags>(G_FILE_SET_CONTENTS_CONSISTENT |
                                                          G_FILE_SET_CONTENTS_DURABLE);
    // The path then names a new file. A handle opened earlier still writes to the old one, so a
    // log must be reopened after trimming.
    return g_file_set_contents_full(path.c_str(), tail.data() + cut,
                                    static_cast<gssize>(tail.size() - cut), flags, 0600, nullptr);
}

std::optional<std::string> LinuxFileSystem::readTail(const std::string& path, std::size_t bytes,
                                                     PlatformError& error) {
    int code = 0;
    Descriptor fd(ownfile::open(path, O_RDONLY, code));
    struct stat info {};
    if (fd.get() < 0 || ::fstat(fd.get(), &info) != 0) {
        error = errorFor(kReadFailure, fd.get() < 0 ? code : errno);
        return std::nullopt;
    }
    const auto size = static_cast<std::size_t>(info.st_size);
    // Asking for more than the file holds gives the whole file. With size 100 and 30 bytes asked,
    // reading starts at 70; the cut may fall inside a line or a UTF-8 character.
    const std::size_t taken = std::min(size, bytes);
    std::string tail;
    // The file may shrink meanwhile: what could be read is what there is.
    if (!readAt(fd.get(), tail, taken, static_cast<off_t>(size - taken))) {
        error = errorFor(kReadFailure, errno ? errno : EIO);
        return std::nullopt;
    }
    return tail;
}

std::optional<std::string> LinuxFileSystem::readFile(const std::string& path,
                                                     PlatformError& error) {
    int code = 0;
    // SIZE_MAX sets no practical limit, so the whole file comes into memory.
    auto text = ownfile::read(path, SIZE_MAX, code);
    if (!text) error = errorFor(kReadFailure, code);
    return text;
}

bool LinuxFileSystem::writeAtomically(const std::string& path, std::string_view bytes,
                                      PlatformError& error) {
    // The rename below would replace a link or a FIFO at the path; what is not a file of the
    // user's own is left as it is.
    int code = 0;
    if (!ownfile::replaceable(path, code)) {
        error = errorFor(kWriteFailure, code);
        return false;
    }
    glib::ErrorSlot failure;
    const auto flags = static_cast<GFileSetContentsFlags>(G_FILE_SET_CONTENTS_CONSISTENT |
                                                          G_FILE_SET_CONTENTS_DURABLE);
    // 0666 is the mode for a new file before the umask, since these are ordinary documents and not
    // private state like the log with its 0600.
    if (!g_file_set_contents_full(path.c_str(), bytes.data(), static_cast<gssize>(bytes.size()),
                                  flags, 0666, failure.out())) {
        // GLib reports a GError, while PlatformError carries an errno value, so the one is turned
        // into the other.
        error = errorFor(kWriteFailure, ownfile::errnoOf(failure.get()));
        return false;
    }
    return true;
}

// Copies the source into a temporary file beside the destination, syncs it and renames it into
// place; the source stays. WrongSize leaves `error` untouched, so callers must look at the result
// first.
PlaceResult LinuxFileSystem::placeAtomically(const std::string& source,
                                             const std::string& destination, std::int64_t maxBytes,
                                             std::int64_t expectedBytes, PlatformError& error) {
    // Unlike the destination, the source may be reached through a link.
    Descriptor in(g_open(source.c_str(), O_RDONLY | O_CLOEXEC, 0));
    struct stat status {};
    if (!in || ::fstat(in.get(), &status) != 0) {
        error = errorFor(kReadFailure, errno);
        return PlaceResult::Failed;
    }
    int code = 0;
    if (!ownfile::replaceable(destination, code)) {
        error = errorFor(kWriteFailure, code);
        return PlaceResult::Failed;
    }
    auto fits = [&](std::int64_t size) { return size <= maxBytes; };
    // A negative expectedBytes accepts any size within maxBytes; with 500 expected, a source of
    // 400 bytes is refused.
    auto whole = [&](std::int64_t size) { return expectedBytes < 0 || size == expectedBytes; };
    // Refused before a temporary file exists, so there is nothing to clean up.
    if (!fits(status.st_size) || !whole(status.st_size)) return PlaceResult::WrongSize;

    std::string temporary = destination + ".XXXXXX";
    // The same folder means the same file system, which rename needs. The X's are replaced in
    // place, so `temporary` then holds the real name.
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
            // Saved before the cleanup can overwrite errno. This path does not use fail, which
            // would report a failed read as a failed write.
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
    // The source may also have shrunk during the copy, so the bytes actually copied are compared
    // as well.
    if (!whole(copied)) return fail(PlaceResult::WrongSize, 0);
    // The data must reach the disk before the name does; otherwise a crash after the rename could
    // leave an empty or partial destination.
    if (::fsync(out.get()) != 0) return fail(PlaceResult::Failed, errno);
    // Some file systems report a failed write only at close, so this too must succeed before the
    // rename.
    if (!out.close()) return fail(PlaceResult::Failed, errno);
    // Checked again at the last moment: the rename would replace whatever is there.
    if (!ownfile::replaceable(destination, code)) return fail(PlaceResult::Failed, code);
    // The rename swaps the file in one step: readers find the old contents or the new, not a
    // mixture.
    if (g_rename(temporary.c_str(), destination.c_str()) != 0) {
        return fail(PlaceResult::Failed, errno);
    }
    return PlaceResult::Placed;
}

}  // namespace mev
