// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The implementations the contract tests hold to one behaviour: the fake platform's and the
// Linux one. Each world owns a main queue, clock, file system and HTTP sessions, and knows
// how to run its loop: virtual time for the fake, the GLib main loop against a deadline for
// Linux. It launches the programs the process contract asks for, posts notifications to a
// notification service it can run or leave out, and makes the machine resume and the network
// change.
//
// Its HTTP server answers:
//   /ping             200 "pong"
//   /redirect         302 "moved", Location /target
//   /target           200 "target"
//   /slow?delay=S     200 "late", S seconds later
//   /exact?size=N     200 with N bytes of "0123456789abcdef" repeated
//   anything else     404 "missing"

#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "platform/ChildProcess.hpp"
#include "platform/FileSystem.hpp"
#include "platform/HttpSession.hpp"
#include "platform/MainQueue.hpp"
#include "platform/NotificationCenter.hpp"
#include "platform/SystemEvents.hpp"

namespace mev::testing {
class TempDir;
class TestProcess;
}  // namespace mev::testing

namespace mev {
class GLibMainQueue;
class GLibClock;
class LinuxFileSystem;
class LinuxProcessLauncher;
}  // namespace mev

namespace mev::fake {
class FakeQueue;
class FakeFiles;
class FakeHttpTask;
class FakeNotificationCenter;
class FakeSystemEvents;
class CallLog;
}  // namespace mev::fake

namespace mev::contract {

// A program for the process contract: it runs `seconds`, then exits with `exitCode`, or ends
// by `signal` when that is not 0; with `forever` it runs until it is terminated.
struct Program {
    double seconds = 0;
    int exitCode = 0;
    int signal = 0;
    bool forever = false;
};

class World {
public:
    virtual ~World() = default;

    virtual MainQueue& queue() = 0;
    virtual Clock& clock() = 0;
    virtual FileSystem& files() = 0;

    // Waits for the background work queued so far and what it queues in turn.
    virtual void drain() = 0;
    // Destroys the queue, as its owner does at quit.
    virtual void destroyQueue() = 0;

    // Runs the main loop until `done` holds or `seconds` have passed on clock().
    virtual bool runUntil(const std::function<bool()>& done, double seconds) = 0;
    void runFor(double seconds) {
        runUntil([] { return false; }, seconds);
    }

    // A fresh, empty folder on files().
    virtual std::string folder() = 0;
    // A program binds a Unix socket at `path` and listens on it until the world goes; one
    // there already is replaced.
    virtual void bindSocket(const std::string& path) = 0;

    virtual std::unique_ptr<HttpSession> makeSession(
        const HttpSessionConfiguration& configuration) = 0;
    // The server's address, without a trailing slash.
    virtual std::string server() = 0;
    // An address on loopback where nothing listens.
    virtual std::string refused() = 0;

    virtual ProcessLauncher& processes() = 0;
    // What to launch for `program` (its onExit left to the caller), and a program that is not
    // there.
    virtual ProcessSpec spec(const Program& program) = 0;
    static ProcessSpec missingProgram();

    // The notification centre, made on the first call, with a notification service running or
    // none at all.
    virtual NotificationCenter& notifications(bool serviceRuns) = 0;
    // The user clicks the notification shown last.
    virtual void clickNewest() = 0;

    // The system events, made on the first call and ready to hear of a resume.
    virtual SystemEvents& systemEvents() = 0;
    // The machine goes to sleep and resumes.
    virtual void resume() = 0;
    // The network changes `times` times, closer together than the events' quiet moment.
    virtual void networkBurst(int times) = 0;
};

class FakeWorld final : public World {
public:
    FakeWorld();
    ~FakeWorld() override;

    MainQueue& queue() override;
    Clock& clock() override;
    FileSystem& files() override;
    void drain() override;
    void destroyQueue() override;
    bool runUntil(const std::function<bool()>& done, double seconds) override;
    std::string folder() override;
    void bindSocket(const std::string& path) override;
    std::unique_ptr<HttpSession> makeSession(
        const HttpSessionConfiguration& configuration) override;
    std::string server() override;
    std::string refused() override;
    ProcessLauncher& processes() override;
    ProcessSpec spec(const Program& program) override;
    NotificationCenter& notifications(bool serviceRuns) override;
    void clickNewest() override;
    SystemEvents& systemEvents() override;
    void resume() override;
    void networkBurst(int times) override;

private:
    class Programs;
    struct Slow {
        std::shared_ptr<fake::FakeHttpTask> task;
        double due;
    };
    // Answers the resumed tasks as the loopback server would.
    void serve();

    std::unique_ptr<fake::CallLog> log_;
    std::unique_ptr<fake::FakeFiles> files_;
    std::unique_ptr<fake::FakeQueue> queue_;
    std::vector<std::shared_ptr<fake::FakeHttpTask>> tasks_;
    std::vector<Slow> slow_;
    int folders_ = 0;
    std::unique_ptr<Programs> programs_;
    std::unique_ptr<fake::FakeNotificationCenter> notifications_;
    std::unique_ptr<fake::FakeSystemEvents> systemEvents_;
};

class LinuxWorld final : public World {
public:
    LinuxWorld();
    ~LinuxWorld() override;

    MainQueue& queue() override;
    Clock& clock() override;
    FileSystem& files() override;
    void drain() override;
    void destroyQueue() override;
    bool runUntil(const std::function<bool()>& done, double seconds) override;
    std::string folder() override;
    void bindSocket(const std::string& path) override;
    std::unique_ptr<HttpSession> makeSession(
        const HttpSessionConfiguration& configuration) override;
    std::string server() override;
    std::string refused() override;
    ProcessLauncher& processes() override;
    ProcessSpec spec(const Program& program) override;
    NotificationCenter& notifications(bool serviceRuns) override;
    void clickNewest() override;
    SystemEvents& systemEvents() override;
    void resume() override;
    void networkBurst(int times) override;

private:
    struct Desktop;
    std::vector<int> sockets_;
    std::unique_ptr<GLibMainQueue> queue_;
    std::unique_ptr<GLibClock> clock_;
    std::unique_ptr<LinuxFileSystem> files_;
    std::vector<std::unique_ptr<testing::TempDir>> folders_;
    std::unique_ptr<testing::TestProcess> server_;
    std::string base_;
    std::unique_ptr<LinuxProcessLauncher> processes_;
    // The buses, the stand-ins on them and the centre and events tried against them.
    std::unique_ptr<Desktop> desktop_;
};

// Names the worlds in the tests' names.
struct WorldNames {
    template <class T>
    static std::string GetName(int) {
        return std::is_same_v<T, FakeWorld> ? "Fake" : "Linux";
    }
};

}  // namespace mev::contract
