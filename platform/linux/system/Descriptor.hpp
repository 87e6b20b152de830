// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <utility>

#include <unistd.h>

namespace mev {

// A file descriptor closed when it goes out of scope.
class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }
    // Closes it now; false when close() reports an error (a write that did not reach the disk).
    bool close() { return ::close(std::exchange(fd_, -1)) == 0; }
    // Hands the descriptor over; this object no longer closes it.
    int release() { return std::exchange(fd_, -1); }

private:
    int fd_;
};

}  // namespace mev
