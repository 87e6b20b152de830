#include "platform/linux/system/LinuxFileHandle.hpp"

#include <unistd.h>

namespace mev {

LinuxFileHandle::~LinuxFileHandle() {
    close();
}

bool LinuxFileHandle::seekToEnd() {
    return fd_ >= 0 && ::lseek(fd_, 0, SEEK_END) >= 0;
}

bool LinuxFileHandle::close() {
    if (fd_ < 0) return false;
    // The descriptor is gone after close() even when it reports an error: never retry.
    const int result = ::close(fd_);
    fd_ = -1;
    return result == 0;
}

}  // namespace mev
