// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/fake/FakeSystem.hpp"

#include <algorithm>
#include <cstdio>

namespace mev::fake {
namespace {

// Keeps files, processes, settings, sounds and system events in memory, so a test can set up state
// and failures beforehand and inspect the effects afterwards. Direct results are returned at once.
// Process output, exits, command results, new sockets and system events are posted to the main
// queue and arrive when that queue runs. File contents sit in one map keyed by path, which write
// handles and temporary downloads reach through a plain pointer or reference, so the file system
// must outlive their use of it.
std::string parentOf(const std::string& path) {
    const auto slash = path.rfind('/');
    // "/home/user" gives "/home", while "/home" has its last slash at 0 and gives "/". The root is
    // its own parent, so a walk upwards must stop there by itself.
    if (slash == std::string::npos || slash == 0) return "/";
    return path.substr(0, slash);
}

class FakeToken final : public ActivityToken {};

}  // namespace

// Often let go of by the worker that stores it.
class FakeDownloadedFile final : public DownloadedFile {
public:
    FakeDownloadedFile(FakeFiles& files, std::string path)
        : files_(files), path_(std::move(path)) {}
    // Takes the file system's mutex through erase(), and that mutex is not recursive: the last
    // reference must not be dropped while it is held.
    ~FakeDownloadedFile() override { files_.erase(path_); }
    const std::string& path() const override { return path_; }

private:
    FakeFiles& files_;
    std::string path_;
};

void FakeChildProcess::exit(int code) {
    // The first exit wins: a terminate() after the process has ended still counts its signal but
    // reports no second exit.
    if (!running) return;
    running = false;
    if (clock) endedAt = clock->now();
    if (!queue) return;
    if (spec.onStandardError) {
        // An empty view marks the end of the output, and it is queued before the exit code. The
        // handlers are copied into the tasks, so the reports do not depend on this object still
        // existing.
        queue->async([onOutput = spec.onStandardError] { onOutput(std::string_view()); });
    }
    if (spec.onExit) queue->async([onExit = spec.onExit, code] { onExit(code); });
}

void FakeChildProcess::writeStandardError(std::string text) {
    // Empty text is dropped because the handler would take it for the end of the output.
    if (!running || !queue || !spec.onStandardError || text.empty()) return;
    // The task owns the text, so the view given to the handler stays valid throughout the call.
    queue->async([onOutput = spec.onStandardError, text = std::move(text)] { onOutput(text); });
}

bool FakeFileHandle::write(std::string_view bytes) {
    // Counted before the checks, so refused writes are included.
    ++writes;
    if (failWrite || closes > 0 || !files_) return false;
    std::lock_guard lock(files_->mutex_);
    // Looked up by path on each write: once the entry is erased, writing fails instead of creating
    // the file again.
    const auto it = files_->files.find(path);
    if (it == files_->files.end()) return false;
    it->second.append(bytes);
    // A path not seen before starts at 0. Appending 5 bytes to 10 records 15, and a later trim to
    // 4 leaves the record at 15.
    auto& largest = files_->largest[path];
    largest = std::max(largest, it->second.size());
    return true;
}

std::optional<std::int64_t> FakeFileHandle::size() {
    if (closes > 0 || !files_) return std::nullopt;
    std::lock_guard lock(files_->mutex_);
    const auto it = files_->files.find(path);
    if (it == files_->files.end()) return std::nullopt;
    return static_cast<std::int64_t>(it->second.size());
}

std::shared_ptr<ChildProcess> FakeProcesses::launch(const ProcessSpec& spec, PlatformError& error) {
    ++attempts;
    log_.add("processes.launch " + spec.executable);
    if (failLaunch) {
        error = PlatformError{"test", 2, "no such file"};
        return nullptr;
    }
    auto process = std::make_shared<FakeChildProcess>();
    process->spec = spec;
    process->log = &log_;
    process->queue = &queue_;
    // Succeeds when the queue object also implements Clock, as FakeQueue does. Otherwise the clock
    // is null, startedAt stays 0 and endedAt stays empty.
    process->clock = dynamic_cast<const Clock*>(&queue_);
    if (process->clock) process->startedAt = process->clock->now();
    // Failed attempts use up numbers too: if the first launch fails, the second gets id 1002.
    process->id = 1000 + attempts;
    launched.push_back(process);
    return process;
}

void FakeProcesses::run(const CommandSpec& spec, std::function<void(CommandResult)> completion) {
    commands.push_back(spec);
    log_.add("processes.run " + spec.executable);
    CommandResult result;
    if (answer) {
        if (auto given = answer(spec)) {
            result = std::move(*given);
            // Set here, so an answer need not set it; any answer at all means the command started.
            result.launched = true;
        }
    }
    queue_.async([done = std::move(completion), result = std::move(result)]() mutable {
        done(std::move(result));
    });
}

// Owns the watch. The file system keeps a weak pointer, so destroying this object ends the watch.
class FakeFiles::FakeFolderWatch final : public FolderWatch {
public:
    explicit FakeFolderWatch(std::shared_ptr<Watch> watch) : watch_(std::move(watch)) {}

private:
    std::shared_ptr<Watch> watch_;
};

std::unique_ptr<FolderWatch> FakeFiles::watchFolder(
    const std::string& folder, std::function<void(const std::string& name)> appeared) {
    log_.add("files.watch " + folder);
    if (failWatch || !queue) return nullptr;
    auto watch = std::make_shared<Watch>(Watch{folder, std::move(appeared)});
    // Drops the entries of watches that are gone, so the list does not grow with each new one.
    std::erase_if(watches_, [](const auto& w) { return w.expired(); });
    watches_.push_back(watch);
    return std::make_unique<FakeFolderWatch>(std::move(watch));
}

void FakeFiles::bindSocket(const std::string& path) {
    {
        std::lock_guard lock(mutex_);
        files[path] = "";
    }
    // "/run/user/1000/a.sock" splits into the folder "/run/user/1000" and the name "a.sock". The
    // folder must equal the watched one exactly; watches on folders further up are not told.
    const std::string folder = parentOf(path);
    const std::string name = path.substr(path.rfind('/') + 1);
    for (const auto& weak : watches_) {
        const auto watch = weak.lock();
        if (!watch || watch->folder != folder || !queue) continue;
        // Captures the weak pointer, since a strong one would keep a dropped watch alive until the
        // task ran.
        queue->async([weak, name] {
            if (const auto alive = weak.lock()) alive->appeared(name);
        });
    }
}

int FakeFiles::liveWatches() const {
    // Expired entries stay until the next watchFolder(), so the size of the list could be too
    // high.
    return static_cast<int>(std::count_if(watches_.begin(), watches_.end(),
                                          [](const auto& w) { return !w.expired(); }));
}

bool FakeFiles::fileExists(const std::string& path) const {
    std::lock_guard lock(mutex_);
    return files.contains(path) || directories.contains(path);
}

void FakeFiles::erase(const std::string& path) {
    std::lock_guard lock(mutex_);
    files.erase(path);
}

bool FakeFiles::createDirectory(const std::string& path, bool withIntermediates) {
    std::lock_guard lock(mutex_);
    log_.add("files.createDirectory " + path);
    if (failCreateDirectory) return false;
    return makeDirectory(path, withIntermediates);
}

// The caller must hold mutex_; locking it again here would deadlock.
bool FakeFiles::makeDirectory(const std::string& path, bool withIntermediates) {
    // An existing folder is an error only when made alone (mkdir); a file in the way always is.
    if (directories.contains(path)) return withIntermediates;
    std::vector<std::string> missing;
    // Collects the folders to make, from the path up to the first that exists. For
    // "/home/user/a/b" with only "/home/user" present, that is b and then a. The walk relies on
    // "/" being in the set, as parentOf("/") is "/" again.
    for (std::string p = path; !directories.contains(p); p = parentOf(p)) {
        if (files.contains(p)) return false;
        missing.push_back(p);
    }
    // One missing entry means the parent exists. Nothing has been inserted yet, so a refusal
    // leaves no half-made chain.
    if (!withIntermediates && missing.size() > 1) return false;
    directories.insert(missing.begin(), missing.end());
    return true;
}

bool FakeFiles::createPrivateDirectory(const std::string& path) {
    std::lock_guard lock(mutex_);
    log_.add("files.createPrivateDirectory " + path);
    if (unsafeDirectories.contains(path)) return false;
    return makeDirectory(path, /*withIntermediates=*/true);
}

bool FakeFiles::createFile(const std::string& path) {
    std::lock_guard lock(mutex_);
    log_.add("files.createFile " + path);
    if (failCreateFile || !directories.contains(parentOf(path))) return false;
    // Never touches what is already there.
    if (directories.contains(path)) return false;
    // emplace() leaves an existing entry and its contents alone and reports false.
    return files.emplace(path, std::string()).second;
}

std::shared_ptr<FileHandle> FakeFiles::openForWriting(const std::string& path,
                                                      PlatformError& error) {
    std::lock_guard lock(mutex_);
    log_.add("files.openForWriting " + path);
    // Opening neither creates nor empties a file; it must have been made before.
    if (failOpen || !files.contains(path)) {
        error = PlatformError{"test", 13, "cannot open"};
        return nullptr;
    }
    auto handle = std::make_shared<FakeFileHandle>(path, this);
    handles.push_back(handle);
    return handle;
}

bool FakeFiles::trimLog(const std::string& path, std::int64_t maxBytes, std::int64_t keepBytes) {
    log_.add("files.trimLog " + path);
    const auto it = files.find(path);
    // A log that does not exist needs no trimming, so this counts as success.
    if (it == files.end()) return true;
    if (unwritable.contains(path) || unreadable.contains(path)) return false;
    std::string& text = it->second;
    const auto size = static_cast<std::int64_t>(text.size());
    // A negative limit counts as 0, and an empty file is then still within it.
    if (size <= std::max<std::int64_t>(maxBytes, 0)) return true;
    // The clamp keeps the start between 0 and the size: a keepBytes beyond the size gives 0, so
    // nothing is cut.
    const auto start =
        static_cast<std::size_t>(size - std::clamp<std::int64_t>(keepBytes, 0, size));
    // The kept part starts where a line starts.
    std::size_t cut = start;
    // Take "aaa\nbbb\ncc", 10 bytes. Keeping 4 starts at 6, inside "bbb", so the cut moves to 8
    // and "cc" remains. Keeping 6 starts at 4, just after a newline, and "bbb\ncc" remains. With
    // no newline after the start, everything goes.
    if (start > 0 && text[start - 1] != '\n') {
        const auto newline = text.find('\n', start);
        cut = newline == std::string::npos ? text.size() : newline + 1;
    }
    text.erase(0, cut);
    return true;
}

std::optional<std::string> FakeFiles::readTail(const std::string& path, std::size_t bytes,
                                               PlatformError& error) {
    std::lock_guard lock(mutex_);
    const auto it = files.find(path);
    if (it == files.end() || unreadable.contains(path)) {
        error = PlatformError{"test", 260, "Файл не удалось прочитать."};
        return std::nullopt;
    }
    const std::string& text = it->second;
    // The min() stops the subtraction from wrapping: asking for 100 bytes of a 5-byte file starts
    // at 0 and returns it whole.
    return text.substr(text.size() - std::min(text.size(), bytes));
}

std::optional<std::string> FakeFiles::readFile(const std::string& path, PlatformError& error) {
    std::lock_guard lock(mutex_);
    // Failed reads count as well; readTail() does not.
    ++fullReads;
    const auto it = files.find(path);
    if (it == files.end() || unreadable.contains(path)) {
        error = PlatformError{"test", 260, "Файл не удалось прочитать."};
        return std::nullopt;
    }
    return it->second;
}

bool FakeFiles::writeAtomically(const std::string& path, std::string_view bytes,
                                PlatformError& error) {
    std::lock_guard lock(mutex_);
    ++atomicWrites;
    // All refusals come before the assignment, so a failed write leaves the old contents in place.
    if (unwritable.contains(path) || !directories.contains(parentOf(path)) ||
        directories.contains(path)) {
        error = PlatformError{"test", 513, "Нет прав на запись в эту папку."};
        return false;
    }
    files[path] = std::string(bytes);
    return true;
}

PlaceResult FakeFiles::placeAtomically(const std::string& source, const std::string& destination,
                                       std::int64_t maxBytes, std::int64_t expectedBytes,
                                       PlatformError& error) {
    const auto it = files.find(source);
    if (it == files.end() || unreadable.contains(source)) {
        error = PlatformError{"test", 260, "Файл не удалось прочитать."};
        return PlaceResult::Failed;
    }
    const auto size = static_cast<std::int64_t>(it->second.size());
    // A negative expectedBytes accepts any size up to maxBytes. With 40 expected, a 39-byte file
    // is refused. This comes before the destination checks and leaves `error` untouched.
    if (size > maxBytes || (expectedBytes >= 0 && size != expectedBytes)) {
        return PlaceResult::WrongSize;
    }
    if (unwritable.contains(destination) || !directories.contains(parentOf(destination))) {
        error = PlatformError{"test", 513, "Нет прав на запись в эту папку."};
        return PlaceResult::Failed;
    }
    // Copies the contents; the source stays under its own path until its owner removes it.
    files[destination] = it->second;
    return PlaceResult::Placed;
}

std::shared_ptr<DownloadedFile> FakeFiles::makeTemporaryFile(std::string bytes) {
    std::lock_guard lock(mutex_);
    // The counter gives each download a path of its own, even after earlier ones are erased.
    const std::string path = "/tmp/download-" + std::to_string(++temporaries_);
    directories.insert("/tmp");
    files[path] = std::move(bytes);
    return std::make_shared<FakeDownloadedFile>(*this, path);
}

void FakeSystemEvents::setDelegate(SystemEventsDelegate* newDelegate) {
    delegate = newDelegate;
}

void FakeSystemEvents::wake() {
    log_.add("systemEvents.wake");
    report(wakePending_, &SystemEventsDelegate::systemDidWake);
}

void FakeSystemEvents::networkChange() {
    log_.add("systemEvents.networkChange");
    report(networkPending_, &SystemEventsDelegate::networkDidChange);
}

void FakeSystemEvents::report(bool& pending, void (SystemEventsDelegate::*call)()) {
    // Three wakes before the queue runs give three log entries but one report. Each kind has its
    // own flag, so a wake does not hide a network change.
    if (pending) return;
    pending = true;
    // The flag is a member of the events, which the weak pointer guards.
    queue_.async([weak = std::weak_ptr<FakeSystemEvents*>(alive_), &pending, call] {
        const auto alive = weak.lock();
        if (!alive) return;
        // Cleared before the call, so an event fired from inside the delegate queues a new report.
        pending = false;
        // The delegate is read at delivery: one set after the event was fired still gets it, and
        // with none the report is dropped.
        if (SystemEventsDelegate* delegate = (*alive)->delegate) (delegate->*call)();
    });
}

std::optional<nlohmann::json> FakeDefaults::objectForKey(const std::string& key) const {
    const auto it = values.find(key);
    if (it == values.end()) return std::nullopt;
    return it->second;
}

bool FakeDefaults::setObject(const nlohmann::json& value, const std::string& key,
                             std::string* failure) {
    // Failed writes are counted too.
    ++writes;
    if (failWrites) {
        if (failure) *failure = *failWrites;
        return false;
    }
    values[key] = value;
    return true;
}

std::unique_ptr<AudioPlayer> FakeAudio::makePlayer(const std::string& path) {
    // A refused path leaves no entry in `players`.
    if (unplayable.contains(path)) return nullptr;
    auto state = std::make_shared<PlayerState>();
    state->path = path;
    players.push_back(state);
    return std::make_unique<FakePlayer>(state);
}

std::optional<std::string> FakeResources::pathForResource(const std::string& name,
                                                          const std::string& extension,
                                                          const std::string& subdirectory) const {
    static const std::set<std::string> shipped{"pebble", "lift", "parcel", "ember", "harbor"};
    if (!shipped.contains(name) || missing.contains(name)) return std::nullopt;
    // "pebble", "wav" and "sounds" give "/resources/sounds/pebble.wav". The path is only composed;
    // no file is looked up.
    return "/resources/" + subdirectory + "/" + name + "." + extension;
}

std::shared_ptr<ActivityToken> FakeBackgroundActivity::beginActivity(std::uint64_t options,
                                                                     const std::string& reason) {
    ++begun;
    lastOptions = options;
    lastReason = reason;
    log_.add("activity.begin");
    return std::make_shared<FakeToken>();
}

void FakeBackgroundActivity::endActivity(const std::shared_ptr<ActivityToken>&) {
    // The token is not examined, so this counts calls, and held() is right when each begin is
    // ended once.
    ++ended;
    log_.add("activity.end");
}

std::string FakeUuids::uuidString() {
    // 36 characters and the terminator. The counter fills the last 12 as padded hexadecimal: the
    // first ends in 000000000001, the tenth in 00000000000A.
    char text[37];
    std::snprintf(text, sizeof text, "6F9619FF-8B86-D011-B42D-%012X",
                  static_cast<unsigned>(++made));
    return text;
}

}  // namespace mev::fake
