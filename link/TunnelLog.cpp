// SPDX-License-Identifier: GPL-3.0-or-later
#include "link/TunnelLog.hpp"

#include <algorithm>
#include <utility>

#include "platform/FileSystem.hpp"

namespace mev {

// Copies a client's output into a log file of limited size. beginRun opens the file and resets the
// run's counters, take passes pieces on until the run's share is used up, and an empty piece ends
// the run. Both take and note write through append, which tracks the file's size and trims before
// a write that would pass the limit. Outside a run take ignores its input, while note still
// writes, opening the file if needed.
TunnelLog::TunnelLog(FileSystem& files, std::string folder, std::string path)
    : files_(files), folder_(std::move(folder)), path_(std::move(path)) {}

TunnelLog::~TunnelLog() {
    close();
}

void TunnelLog::reopen() {
    if (handle_) handle_->close();
    PlatformError error;
    handle_ = files_.openForWriting(path_, error);
    size_ = 0;
    lineOpen_ = false;
    if (!handle_) return;
    // What follows comes after the diagnostics of earlier clients and earlier runs.
    handle_->seekToEnd();
    size_ = handle_->size().value_or(0);
}

void TunnelLog::trim() {
    if (handle_) handle_->close();
    handle_.reset();
    // Forced: the file is cut to its last whole lines within the kept part.
    files_.trimLog(path_, 0, kKeptWhenTrimmed);
    // Takes the size anew, since size_ still counts the bytes just cut.
    reopen();
}

bool TunnelLog::beginRun() {
    // A run still open ends first, so its dropped bytes are reported before the count is reset.
    if (running_) take(std::string_view());
    files_.createDirectory(folder_, /*withIntermediates=*/true);
    if (!files_.fileExists(path_)) files_.createFile(path_);
    reopen();
    // Room for a whole run and its last line, so that the run is kept whole.
    if (handle_ && size_ > kLongestFile - kLongestRun - 4096) trim();
    running_ = true;
    runBytes_ = 0;
    dropped_ = 0;
    return handle_ != nullptr;
}

void TunnelLog::append(std::string_view bytes) {
    if (!handle_ || bytes.empty()) return;
    if (size_ + static_cast<std::int64_t>(bytes.size()) > kLongestFile) {
        trim();
        if (!handle_) return;
    }
    if (!handle_->write(bytes)) return;
    size_ += static_cast<std::int64_t>(bytes.size());
    lineOpen_ = bytes.back() != '\n';
}

void TunnelLog::take(std::string_view bytes) {
    if (!running_) return;
    if (bytes.empty()) {
        running_ = false;
        if (dropped_ > 0) {
            note("пропущено " + std::to_string(dropped_) + " байт вывода клиента SSH: больше " +
                 std::to_string(kLongestRun) + " байт за один запуск не записывается");
        }
        return;
    }
    // With 1048000 bytes already taken, 576 remain: a piece of 4096 has 576 kept and 3520 counted
    // as dropped.
    const auto room = static_cast<std::size_t>(std::max<std::int64_t>(kLongestRun - runBytes_, 0));
    const std::size_t kept = std::min(room, bytes.size());
    append(bytes.substr(0, kept));
    runBytes_ += static_cast<std::int64_t>(kept);
    dropped_ += static_cast<std::int64_t>(bytes.size() - kept);
}

void TunnelLog::note(std::string_view text) {
    if (!handle_) reopen();
    std::string line = lineOpen_ ? "\n" : "";
    line += "mev: ";
    line += text;
    line += '\n';
    append(line);
}

void TunnelLog::close() {
    // Must precede closing the handle, as ending the run may write a line.
    if (running_) take(std::string_view());
    if (handle_) handle_->close();
    handle_.reset();
}

std::string TunnelLog::tail() const {
    PlatformError error;
    // Reads by path, so it needs no open handle; a failed read gives an empty string.
    return files_.readTail(path_, kTailBytes, error).value_or(std::string());
}

}  // namespace mev
