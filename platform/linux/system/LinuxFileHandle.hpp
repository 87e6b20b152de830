// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/FileSystem.hpp"

namespace mev {

// A write handle on an open file descriptor, which it owns and closes.
class LinuxFileHandle : public FileHandle {
public:
    explicit LinuxFileHandle(int fd) : fd_(fd) {}
    ~LinuxFileHandle() override;

    LinuxFileHandle(const LinuxFileHandle&) = delete;
    LinuxFileHandle& operator=(const LinuxFileHandle&) = delete;

    bool seekToEnd() override;
    bool close() override;
    bool write(std::string_view bytes) override;
    std::optional<std::int64_t> size() override;

    // The descriptor, or -1 once closed.
    int fd() const { return fd_; }

private:
    int fd_;
};

}  // namespace mev
