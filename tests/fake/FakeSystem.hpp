// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/Defaults.hpp"
#include "platform/Audio.hpp"
#include "platform/BackgroundActivity.hpp"
#include "platform/ChildProcess.hpp"
#include "platform/FileSystem.hpp"
#include "platform/HttpSession.hpp"
#include "platform/MainQueue.hpp"
#include "platform/SystemEvents.hpp"
#include "platform/Uuid.hpp"
#include "platform/Workspace.hpp"
#include "tests/fake/CallLog.hpp"

namespace mev::fake {

class FakeChildProcess final : public ChildProcess {
public:
    bool isRunning() override { return running; }
    // Like a real client, it ends of the signal, and that exit is reported too.
    void terminate() override {
        ++terminateSignals;
        if (log) log->add("process.terminate");
        exit(128 + 15);
    }
    int processId() const override { return id; }
    // The process ends by itself; its exit is reported on a later turn of the queue, as the
    // real launcher does (after the end of its standard error, when that goes to a handler).
    void exit(int code = 255);
    // The process writes to its standard error, which reaches the handler on a later turn.
    void writeStandardError(std::string text);

    ProcessSpec spec;
    CallLog* log = nullptr;
    bool running = true;
    int terminateSignals = 0;
    int id = 0;
    MainQueue* queue = nullptr;
    // On the queue's clock, when it has one.
    const Clock* clock = nullptr;
    double startedAt = 0;
    std::optional<double> endedAt;
};

class FakeProcesses final : public ProcessLauncher {
public:
    FakeProcesses(CallLog& log, MainQueue& queue) : log_(log), queue_(queue) {}
    std::shared_ptr<ChildProcess> launch(const ProcessSpec& spec, PlatformError& error) override;
    // Answers with what `answer` says, on a later turn of the queue; a command it does not
    // know (or with no `answer`) could not be started.
    void run(const CommandSpec& spec, std::function<void(CommandResult)> completion) override;

    std::function<std::optional<CommandResult>(const CommandSpec&)> answer;
    std::vector<CommandSpec> commands;  // every command run, in order

    bool failLaunch = false;
    std::vector<std::shared_ptr<FakeChildProcess>> launched;
    int attempts = 0;

private:
    CallLog& log_;
    MainQueue& queue_;
};

class FakeFiles;

class FakeFileHandle final : public FileHandle {
public:
    explicit FakeFileHandle(std::string path, FakeFiles* files = nullptr)
        : path(std::move(path)), files_(files) {}
    // A closed handle, like a closed descriptor, takes no more calls.
    bool seekToEnd() override {
        ++seeks;
        return !failSeek && closes == 0;
    }
    bool close() override {
        ++closes;
        return !failClose && closes == 1;
    }
    // Appends to the file in the fake file system.
    bool write(std::string_view bytes) override;
    std::optional<std::int64_t> size() override;

    std::string path;
    int seeks = 0;
    int closes = 0;
    int writes = 0;
    bool failSeek = false;
    bool failClose = false;
    bool failWrite = false;

private:
    FakeFiles* files_;
};

// An in-memory file system. Folders count as existing files, as they do on disk. The calls
// may come from worker threads, as readFile() and writeAtomically() do on the platform.
class FakeFiles final : public FileSystem {
public:
    explicit FakeFiles(CallLog& log) : log_(log) {}

    std::string homeDirectory() const override { return home; }
    std::string stateDirectory() const override { return state; }
    std::string runtimeDirectory() const override { return runtime; }
    bool createDirectory(const std::string& path, bool withIntermediates) override;
    // Like createDirectory with intermediates; a path in `unsafeDirectories` is refused.
    bool createPrivateDirectory(const std::string& path) override;
    bool fileExists(const std::string& path) const override;
    bool createFile(const std::string& path) override;
    std::shared_ptr<FileHandle> openForWriting(const std::string& path,
                                               PlatformError& error) override;
    bool trimLog(const std::string& path, std::int64_t maxBytes, std::int64_t keepBytes) override;
    std::optional<std::string> readTail(const std::string& path, std::size_t bytes,
                                        PlatformError& error) override;
    // Records "files.watch <folder>"; what appears is told on a later turn of `queue`, and
    // only to watches still alive then. Nullptr while `failWatch` is set or without a queue.
    std::unique_ptr<FolderWatch> watchFolder(
        const std::string& folder, std::function<void(const std::string& name)> appeared) override;
    std::optional<std::string> readFile(const std::string& path, PlatformError& error) override;
    bool writeAtomically(const std::string& path, std::string_view bytes,
                         PlatformError& error) override;
    PlaceResult placeAtomically(const std::string& source, const std::string& destination,
                                std::int64_t maxBytes, std::int64_t expectedBytes,
                                PlatformError& error) override;

    // A downloaded body; the file goes away with the last reference.
    std::shared_ptr<DownloadedFile> makeTemporaryFile(std::string bytes);
    // A program binds a Unix socket at `path`, replacing whatever was there: the watches on
    // its folder are told.
    void bindSocket(const std::string& path);
    // Watches made and not yet gone.
    int liveWatches() const;

    MainQueue* queue = nullptr;
    bool failWatch = false;

    std::string home = "/home/user";
    std::string state = "/home/user/.local/state";
    std::string runtime = "/run/user/1000";
    std::set<std::string> directories{"/", "/home", "/home/user"};
    std::map<std::string, std::string> files;
    std::set<std::string> unwritable;  // paths whose writes fail
    std::set<std::string> unreadable;  // paths whose reads fail
    bool failCreateDirectory = false;
    std::set<std::string> unsafeDirectories;  // folders of another user, or links
    bool failCreateFile = false;
    bool failOpen = false;
    std::vector<std::shared_ptr<FakeFileHandle>> handles;
    int atomicWrites = 0;
    int fullReads = 0;  // readFile calls
    // The largest file ever seen, by path: a bound must hold at all times, not only at the end.
    std::map<std::string, std::size_t> largest;

private:
    friend class FakeDownloadedFile;
    friend class FakeFileHandle;
    void erase(const std::string& path);
    bool makeDirectory(const std::string& path, bool withIntermediates);

    struct Watch {
        std::string folder;
        std::function<void(const std::string&)> appeared;
    };
    class FakeFolderWatch;

    CallLog& log_;
    mutable std::mutex mutex_;
    int temporaries_ = 0;
    std::vector<std::weak_ptr<Watch>> watches_;
};

class FakeDefaults final : public Defaults {
public:
    std::optional<nlohmann::json> objectForKey(const std::string& key) const override;
    bool setObject(const nlohmann::json& value, const std::string& key,
                   std::string* failure = nullptr) override;
    std::optional<std::string> damagedCopy() const override { return damagedCopyPath; }

    std::map<std::string, nlohmann::json> values;
    int writes = 0;
    // While set, every write fails with this reason and changes nothing.
    std::optional<std::string> failWrites;
    std::optional<std::string> damagedCopyPath;
};

// What a test sees of a player; it outlives the player itself.
struct PlayerState {
    std::string path;
    float volume = -1;
    bool prepared = false;
    bool playing = false;
    bool stopped = false;
};

class FakePlayer final : public AudioPlayer {
public:
    explicit FakePlayer(std::shared_ptr<PlayerState> state) : state_(std::move(state)) {}
    void setVolume(float v) override { state_->volume = v; }
    void prepareToPlay() override { state_->prepared = true; }
    void play() override { state_->playing = true; }
    void stop() override {
        state_->playing = false;
        state_->stopped = true;
    }

private:
    std::shared_ptr<PlayerState> state_;
};

class FakeAudio final : public Audio {
public:
    std::unique_ptr<AudioPlayer> makePlayer(const std::string& path) override;

    std::set<std::string> unplayable;                   // paths that fail to open
    std::vector<std::shared_ptr<PlayerState>> players;  // every player made, in order
};

class FakeResources final : public Resources {
public:
    std::optional<std::string> pathForResource(const std::string& name,
                                               const std::string& extension,
                                               const std::string& subdirectory) const override;

    std::set<std::string> missing;  // resource names that are not there
};

class FakeWorkspace final : public Workspace {
public:
    explicit FakeWorkspace(CallLog& log) : log_(log) {}
    void openURL(const std::string& url) override {
        opened.push_back(url);
        log_.add("workspace.openURL " + url);
    }
    void openFile(const std::string& path) override {
        openedFiles.push_back(path);
        log_.add("workspace.openFile " + path);
    }
    void showInFolder(const std::string& path) override {
        shownInFolder.push_back(path);
        log_.add("workspace.showInFolder " + path);
    }
    std::vector<std::string> opened;
    std::vector<std::string> openedFiles;
    std::vector<std::string> shownInFolder;

private:
    CallLog& log_;
};

// Resumes and network changes, fired by the test. Each reaches the delegate on a later turn of
// the queue, as the platform's do; those of a kind fired before it is reported (a burst) are
// reported once.
class FakeSystemEvents final : public SystemEvents {
public:
    FakeSystemEvents(CallLog& log, MainQueue& queue)
        : log_(log), queue_(queue), alive_(std::make_shared<FakeSystemEvents*>(this)) {}
    void setDelegate(SystemEventsDelegate* delegate) override;

    void wake();
    void networkChange();

    SystemEventsDelegate* delegate = nullptr;

private:
    void report(bool& pending, void (SystemEventsDelegate::*call)());

    CallLog& log_;
    MainQueue& queue_;
    // Reports still queued when the events go find nothing.
    std::shared_ptr<FakeSystemEvents*> alive_;
    bool wakePending_ = false;
    bool networkPending_ = false;
};

class FakeBackgroundActivity final : public BackgroundActivity {
public:
    explicit FakeBackgroundActivity(CallLog& log) : log_(log) {}
    std::shared_ptr<ActivityToken> beginActivity(std::uint64_t options,
                                                 const std::string& reason) override;
    void endActivity(const std::shared_ptr<ActivityToken>& token) override;

    int begun = 0;
    int ended = 0;
    int held() const { return begun - ended; }
    std::uint64_t lastOptions = 0;
    std::string lastReason;

private:
    CallLog& log_;
};

class FakeUuids final : public UuidSource {
public:
    std::string uuidString() override;
    int made = 0;
};

}  // namespace mev::fake
