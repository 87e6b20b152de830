#include "tests/fake/FakeSystem.hpp"

#include <algorithm>
#include <cstdio>

namespace mev::fake {
namespace {

std::string parentOf(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos || slash == 0) return "/";
    return path.substr(0, slash);
}

class FakeDownloadedFile final : public DownloadedFile {
public:
    FakeDownloadedFile(FakeFiles& files, std::string path)
        : files_(files), path_(std::move(path)) {}
    ~FakeDownloadedFile() override { files_.files.erase(path_); }
    const std::string& path() const override { return path_; }

private:
    FakeFiles& files_;
    std::string path_;
};

class FakeToken final : public ActivityToken {};

}  // namespace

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
    launched.push_back(process);
    return process;
}

bool FakeFiles::createDirectory(const std::string& path, bool withIntermediates) {
    log_.add("files.createDirectory " + path);
    if (failCreateDirectory) return false;
    if (!withIntermediates && !directories.contains(parentOf(path))) return false;
    for (std::string p = path; p != "/"; p = parentOf(p)) directories.insert(p);
    return true;
}

bool FakeFiles::createFile(const std::string& path) {
    log_.add("files.createFile " + path);
    if (failCreateFile || !directories.contains(parentOf(path))) return false;
    files.emplace(path, std::string());
    return true;
}

std::shared_ptr<FileHandle> FakeFiles::openForWriting(const std::string& path,
                                                      PlatformError& error) {
    log_.add("files.openForWriting " + path);
    if (failOpen || !files.contains(path)) {
        error = PlatformError{"test", 13, "cannot open"};
        return nullptr;
    }
    auto handle = std::make_shared<FakeFileHandle>(path);
    handles.push_back(handle);
    return handle;
}

bool FakeFiles::trimLog(const std::string& path, std::int64_t maxBytes, std::int64_t keepBytes) {
    log_.add("files.trimLog " + path);
    const auto it = files.find(path);
    if (it == files.end()) return true;
    if (unwritable.contains(path) || unreadable.contains(path)) return false;
    std::string& text = it->second;
    const auto size = static_cast<std::int64_t>(text.size());
    if (size <= std::max<std::int64_t>(maxBytes, 0)) return true;
    const auto start =
        static_cast<std::size_t>(size - std::clamp<std::int64_t>(keepBytes, 0, size));
    // The kept part starts where a line starts.
    std::size_t cut = start;
    if (start > 0 && text[start - 1] != '\n') {
        const auto newline = text.find('\n', start);
        cut = newline == std::string::npos ? text.size() : newline + 1;
    }
    text.erase(0, cut);
    return true;
}

std::optional<std::string> FakeFiles::readFile(const std::string& path, PlatformError& error) {
    const auto it = files.find(path);
    if (it == files.end() || unreadable.contains(path)) {
        error = PlatformError{"test", 260, "Файл не удалось прочитать."};
        return std::nullopt;
    }
    return it->second;
}

bool FakeFiles::writeAtomically(const std::string& path, std::string_view bytes,
                                PlatformError& error) {
    ++atomicWrites;
    if (unwritable.contains(path) || !directories.contains(parentOf(path))) {
        error = PlatformError{"test", 513, "Нет прав на запись в эту папку."};
        return false;
    }
    files[path] = std::string(bytes);
    return true;
}

std::shared_ptr<DownloadedFile> FakeFiles::makeTemporaryFile(std::string bytes) {
    const std::string path = "/tmp/download-" + std::to_string(++temporaries_);
    directories.insert("/tmp");
    files[path] = std::move(bytes);
    return std::make_shared<FakeDownloadedFile>(*this, path);
}

std::optional<nlohmann::json> FakeDefaults::objectForKey(const std::string& key) const {
    const auto it = values.find(key);
    if (it == values.end()) return std::nullopt;
    return it->second;
}

void FakeDefaults::setObject(const nlohmann::json& value, const std::string& key) {
    ++writes;
    values[key] = value;
}

std::unique_ptr<AudioPlayer> FakeAudio::makePlayer(const std::string& path) {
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
    ++ended;
    log_.add("activity.end");
}

std::string FakeUuids::uuidString() {
    char text[37];
    std::snprintf(text, sizeof text, "6F9619FF-8B86-D011-B42D-%012X",
                  static_cast<unsigned>(++made));
    return text;
}

}  // namespace mev::fake
