// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "app/AppDelegate.hpp"
#include "tests/fake/FakePlatform.hpp"

namespace mev::sim {

// Where the simulation's choices come from: a seeded generator, or a fuzzer's bytes.
class Choices {
public:
    virtual ~Choices() = default;
    // A number in [0, n).
    virtual unsigned pick(unsigned n) = 0;
    // No more choices to make: the run ends.
    virtual bool exhausted() const { return false; }
};

class SeededChoices final : public Choices {
public:
    explicit SeededChoices(std::uint64_t seed) : random_(seed) {}
    unsigned pick(unsigned n) override {
        return std::uniform_int_distribution<unsigned>(0, n - 1)(random_);
    }

private:
    std::mt19937_64 random_;
};

// mev on the fake platform in a small world: a server that comes and goes, an SSH client that
// ends by itself, another program that takes the port, resumes, network changes that do and do
// not break the route, page messages, sessions, new destinations and failing loads. After
// every step the supervision's invariants are checked; the first one broken is kept.
class SupervisionSimulation {
public:
    SupervisionSimulation();
    ~SupervisionSimulation();
    SupervisionSimulation(const SupervisionSimulation&) = delete;
    SupervisionSimulation& operator=(const SupervisionSimulation&) = delete;

    // Runs random steps until `virtualSeconds` have passed, the choices are used up or an
    // invariant broke; true when none broke.
    bool run(Choices& choices, double virtualSeconds);

    double virtualSeconds() const;
    std::uint64_t steps() const { return steps_; }
    // What broke, with the steps that led to it.
    const std::optional<std::string>& broken() const { return broken_; }
    // Figures of the run, for the record.
    struct Figures {
        std::uint64_t probes = 0, clientStarts = 0, clientLoads = 0, notifications = 0, resumes = 0,
                      networkChanges = 0, brokenRoutes = 0, pageMessages = 0, feedAnswers = 0,
                      feedEvents = 0, listens = 0, probesOnListen = 0;
    };
    const Figures& figures() const { return figures_; }

private:
    struct Client {
        std::shared_ptr<fake::FakeChildProcess> process;
        bool routeBroken = false;
        bool healthy = false;  // its last probe answered healthily
        bool everHealthy = false;
        bool endedByMev = false;
        // When its forward will listen (none: it never gets that far), and when it did.
        bool planned = false;
        std::optional<double> listensAt;
        std::optional<double> listenedAt;
    };
    struct Answer {
        std::shared_ptr<fake::FakeHttpTask> task;
        double due;
        int client;  // the client the request went through, -1 for none
    };

    void step(Choices& choices);
    void pass(Choices& choices, double seconds);
    void serve(Choices& choices);
    void answer(const Answer& answer);
    void settleLoads(Choices& choices);
    void look();
    void planListens(Choices& choices);
    void listen();
    void check();
    void fail(const std::string& what);
    void note(const std::string& what);
    void explicitEvent() { explicitAt_.push_back(now()); }
    bool explicitSince(double from, double to) const;
    int runningClient() const;
    double now() const { return platform_.fakeQueue.now(); }
    bool tickAt(double t) const;
    int healthTicks() const;
    std::string feedBody(std::int64_t after);

    fake::FakePlatform platform_;
    std::shared_ptr<AppDelegate> app_;
    double launchedAt_ = 0;
    double startedAt_ = 0;
    std::uint64_t steps_ = 0;
    std::optional<std::string> broken_;
    std::vector<std::string> trail_;
    Figures figures_;

    // The world.
    bool serverUp_ = true;
    bool loadsFail_ = false;
    bool sessionRevoked_ = false;
    std::int64_t nextEvent_ = 1;
    std::vector<std::string> eventAuthors_;  // by event id - 1
    std::vector<Client> clients_;
    std::vector<Answer> answers_;
    std::size_t seenTasks_ = 0;
    std::size_t seenLoads_ = 0;
    std::optional<std::size_t> pendingLoad_;
    // The web client's document is on screen: nothing has replaced it since it finished.
    bool clientShown_ = false;
    double loadDue_ = 0;

    // What the invariants look back on.
    std::vector<double> explicitAt_;
    // When a resume or a new destination came: the moments a working client may be replaced.
    std::vector<double> replacingAt_;
    std::optional<double> lastLoad_;
    int lastLoadTicks_ = 0;
    std::size_t seenProbes_ = 0;
    std::vector<std::shared_ptr<fake::FakeHttpTask>> openProbes_;
    std::set<std::string> notified_;
    std::size_t seenNotifications_ = 0;
    int quickFailures_ = 0;
    std::optional<double> waitFrom_;  // the exit of the last quick failure
    double waitSeconds_ = 0;
};

}  // namespace mev::sim
