// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/linux/system/LinuxFileHandle.hpp"

#include <cerrno>

#include <sys/stat.h>
#include <unistd.h>

namespace mev {

LinuxFileHandle::~LinuxFileHandle() {
    close();
}

bool LinuxFileHandle::seekToEnd() {
    return fd_ >= 0 && ::lseek(fd_, 0, SEEK_END) >= 0;
}

// The kernel may take fewer bytes than offered: if 4 of 10 are written, the loop goes on with the
// other 6. After a failure, part of the bytes may already be in the file.
bool LinuxFileHandle::write(std::string_view bytes) {
    if (fd_ < 0) return false;
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd_, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

std::optional<std::int64_t> LinuxFileHandle::size() {
    struct stat info {};
    if (fd_ < 0 || ::fstat(fd_, &info) != 0) return std::nullopt;
    return info.st_size;
}

bool LinuxFileHandle::close() {
    if (fd_ < 0) return false;
    // The descriptor is gone after close() even when it reports an error: never retry.
    const int result = ::close(fd_);
    // Later calls, the destructor's among them, then leave alone a descriptor number the system
    // may have given to another file.
    fd_ = -1;
    return result == 0;
}

}  // namespace mev
