#include "Worlds.hpp"

#include <algorithm>
#include <cstdlib>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "TestSupport.hpp"
#include "platform/linux/system/GLibClock.hpp"
#include "platform/linux/system/GLibMainQueue.hpp"
#include "platform/linux/system/LinuxFileSystem.hpp"
#include "platform/linux/system/LinuxHttpSession.hpp"
#include "tests/fake/CallLog.hpp"
#include "tests/fake/FakeHttp.hpp"
#include "tests/fake/FakeQueue.hpp"
#include "tests/fake/FakeSystem.hpp"

namespace mev::contract {
namespace {

constexpr const char* kFakeServer = "http://127.0.0.1:18080";
constexpr const char* kFakeRefused = "http://127.0.0.1:18081";
// Virtual time moves in steps this long while a fake world waits.
constexpr double kFakeStep = 0.01;

std::string pattern(std::size_t size) {
    static const std::string unit = "0123456789abcdef";
    std::string out;
    out.reserve(size);
    while (out.size() < size) out += unit.substr(0, std::min(unit.size(), size - out.size()));
    return out;
}

// The value of `name` in the URL's query, or `fallback`.
std::string queryValue(const std::string& target, const std::string& name,
                       const std::string& fallback) {
    const auto query = target.find('?');
    if (query == std::string::npos) return fallback;
    const std::string key = name + "=";
    std::size_t at = query + 1;
    while (at < target.size()) {
        const auto end = std::min(target.find('&', at), target.size());
        if (target.compare(at, key.size(), key) == 0) {
            return target.substr(at + key.size(), end - at - key.size());
        }
        at = end + 1;
    }
    return fallback;
}

}  // namespace

// ---- the fake platform ----

FakeWorld::FakeWorld()
    : log_(std::make_unique<fake::CallLog>()),
      files_(std::make_unique<fake::FakeFiles>(*log_)),
      queue_(std::make_unique<fake::FakeQueue>(*log_)) {}

FakeWorld::~FakeWorld() {
    // As the platform does: work still queued ends before the files go.
    queue_.reset();
}

MainQueue& FakeWorld::queue() {
    return *queue_;
}
Clock& FakeWorld::clock() {
    return *queue_;
}
FileSystem& FakeWorld::files() {
    return *files_;
}

void FakeWorld::drain() {
    queue_->drain();
}

void FakeWorld::destroyQueue() {
    queue_.reset();
}

bool FakeWorld::runUntil(const std::function<bool()>& done, double seconds) {
    const double end = queue_->now() + seconds;
    while (true) {
        serve();
        queue_->runUntilIdle();
        if (done()) return true;
        const double left = end - queue_->now();
        if (left <= 0) return false;
        queue_->advance(std::min(kFakeStep, left));
    }
}

void FakeWorld::serve() {
    const std::string base = kFakeServer;
    for (std::size_t i = 0; i < tasks_.size(); ++i) {
        const auto task = tasks_[i];
        if (!task->resumed || task->finished()) continue;
        const std::string& url = task->request.url;
        if (url.rfind(base + "/", 0) != 0) {
            task->fail({kHttpErrorDomain, kHttpCannotConnectCode, "cannot connect"});
            continue;
        }
        const std::string target = url.substr(base.size());
        const std::string path = target.substr(0, target.find('?'));
        if (path == "/slow") {
            const auto known = std::find_if(slow_.begin(), slow_.end(),
                                            [&](const Slow& s) { return s.task == task; });
            if (known == slow_.end()) {
                slow_.push_back(
                    {task, queue_->now() + std::atof(queryValue(target, "delay", "5").c_str())});
            } else if (queue_->now() >= known->due) {
                task->respond(200, "late", 4);
            }
        } else if (path == "/ping") {
            task->respond(200, "pong", 4);
        } else if (path == "/redirect") {
            task->redirect(302, base + "/target", "moved");
        } else if (path == "/target") {
            task->respond(200, "target", 6);
        } else if (path == "/exact") {
            const auto size = std::stoll(queryValue(target, "size", "0"));
            task->respond(200, pattern(static_cast<std::size_t>(size)), size);
        } else {
            task->respond(404, "missing", 7);
        }
    }
}

std::string FakeWorld::folder() {
    const std::string path = "/contract/" + std::to_string(++folders_);
    files_->directories.insert({"/contract", path});
    return path;
}

std::unique_ptr<HttpSession> FakeWorld::makeSession(const HttpSessionConfiguration& configuration) {
    return std::make_unique<fake::FakeHttpSession>(*log_, *queue_, *files_, configuration, tasks_);
}

std::string FakeWorld::server() {
    return kFakeServer;
}

std::string FakeWorld::refused() {
    return kFakeRefused;
}

// ---- Linux ----

LinuxWorld::LinuxWorld()
    : queue_(std::make_unique<GLibMainQueue>()),
      clock_(std::make_unique<GLibClock>()),
      files_(std::make_unique<LinuxFileSystem>()) {}

LinuxWorld::~LinuxWorld() {
    if (queue_) queue_->drain();
}

MainQueue& LinuxWorld::queue() {
    return *queue_;
}
Clock& LinuxWorld::clock() {
    return *clock_;
}
FileSystem& LinuxWorld::files() {
    return *files_;
}

void LinuxWorld::drain() {
    queue_->drain();
}

void LinuxWorld::destroyQueue() {
    queue_.reset();
}

bool LinuxWorld::runUntil(const std::function<bool()>& done, double seconds) {
    return testing::runUntil(done, seconds);
}

std::string LinuxWorld::folder() {
    folders_.push_back(std::make_unique<testing::TempDir>());
    return folders_.back()->path();
}

std::unique_ptr<HttpSession> LinuxWorld::makeSession(
    const HttpSessionConfiguration& configuration) {
    return std::make_unique<LinuxHttpSession>(configuration);
}

std::string LinuxWorld::server() {
    if (!server_) {
        server_ = std::make_unique<testing::TestProcess>(
            std::vector<std::string>{MEV_PYTHON, MEV_HTTP_TEST_SERVER},
            testing::TestProcess::Options{.captureStdout = true});
        const auto port = server_->readStdoutLine();
        base_ = port ? "http://127.0.0.1:" + *port : "http://127.0.0.1:1";
    }
    return base_;
}

std::string LinuxWorld::refused() {
    // A port that was free a moment ago: nothing listens on it.
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(s);
    return "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port));
}

}  // namespace mev::contract
