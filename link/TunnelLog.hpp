// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace mev {

class FileHandle;
class FileSystem;

// The log of the SSH client's diagnostics, written by mev from what the client writes to its
// standard error (a pipe), so that a server cannot grow it without bound: each client run
// keeps at most its first MiB, and one line at its end says how much was left out; the file
// stays under 4 MiB at all times, its oldest lines giving way. What mev writes itself (a client
// that could not be started) goes in as lines beginning "mev: ". The file is opened as every
// file mev does not own: never through a link, only when it is a regular file of the user.
class TunnelLog {
public:
    static constexpr std::int64_t kLongestFile = 4 * 1024 * 1024;
    static constexpr std::int64_t kKeptWhenTrimmed = 1024 * 1024;
    static constexpr std::int64_t kLongestRun = 1024 * 1024;
    // Enough of the end to hold the client's last few lines.
    static constexpr std::size_t kTailBytes = 4096;

    TunnelLog(FileSystem& files, std::string folder, std::string path);
    ~TunnelLog();
    TunnelLog(const TunnelLog&) = delete;
    TunnelLog& operator=(const TunnelLog&) = delete;

    // A client starts: the folder and the file are made if missing and the file is opened
    // afresh. False when it cannot be opened; the run's output is then dropped.
    bool beginRun();
    // A piece of the running client's output; an empty one is its end.
    void take(std::string_view bytes);
    // One line of mev's own, after "mev: ".
    void note(std::string_view text);
    void close();

    bool isOpen() const { return handle_ != nullptr; }
    const std::string& path() const { return path_; }
    // The last kTailBytes of the file, read from where they start.
    std::string tail() const;

private:
    void append(std::string_view bytes);
    void trim();
    void reopen();

    FileSystem& files_;
    std::string folder_;
    std::string path_;
    std::shared_ptr<FileHandle> handle_;
    std::int64_t size_ = 0;
    std::int64_t runBytes_ = 0;
    std::int64_t dropped_ = 0;
    bool running_ = false;
    bool lineOpen_ = false;  // the last byte written ends no line
};

}  // namespace mev
