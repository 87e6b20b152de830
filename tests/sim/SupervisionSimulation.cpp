// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/sim/SupervisionSimulation.hpp"

#include <algorithm>
#include <cmath>
#include <sstream>

#include "link/Destination.hpp"
#include "platform/ChildProcess.hpp"

namespace mev::sim {
namespace {

constexpr const char* kHealthUrl = "http://127.0.0.1:18787/api/health";
constexpr const char* kActivityUrl = "http://127.0.0.1:18787/api/activity?after=";
constexpr const char* kClientUrl = "http://127.0.0.1:18787/";
constexpr const char* kLogPath = "/home/user/.local/state/Kalvo/connection.log";
constexpr const char* kSocketPath = "/run/user/1000/mev/tunnel/forward";
constexpr double kTick = 2;
constexpr double kQuickWindow = 5;
constexpr double kEpsilon = 1e-6;
// The longest step of virtual time between two looks at the world.
constexpr double kLongestStep = 0.1;

const char* const kAuthors[] = {"boris", "vera", "anna"};
const char* const kExitLogs[] = {
    "mev@server.test: Permission denied (publickey).\n",
    "ssh: connect to host server.test port 22: Connection refused\n",
    "Timeout, server server.test not responding.\n",
    // One line, cut in two here.
    ("unix_listener: cannot bind to path /run/user/1000/mev/tunnel/forward: Address already in "
     "use\n"),
    "",
};

bool startsWith(const std::string& text, const char* prefix) {
    return text.rfind(prefix, 0) == 0;
}

}  // namespace

SupervisionSimulation::SupervisionSimulation() {
    platform_.fakeDefaults.values.emplace(kDestinationKey, "mev@server.test");
    // The pages end when the simulation says, as it does for every load.
    platform_.holdStringPages = true;
    app_ = AppDelegate::create(platform_);
    platform_.application().setDelegate(app_.get());
    startedAt_ = now();
    launchedAt_ = now();
    explicitEvent();
    platform_.app.finishLaunching();
    platform_.fakeQueue.runUntilIdle();
    // In the background: new messages become system notifications.
    platform_.app.active = false;
    look();
    check();
}

SupervisionSimulation::~SupervisionSimulation() {
    platform_.application().setDelegate(nullptr);
}

double SupervisionSimulation::virtualSeconds() const {
    return now() - startedAt_;
}

bool SupervisionSimulation::run(Choices& choices, double virtualSeconds) {
    const double end = now() + virtualSeconds;
    while (!broken_ && now() < end && !choices.exhausted()) {
        step(choices);
        ++steps_;
    }
    return !broken_;
}

void SupervisionSimulation::note(const std::string& what) {
    std::ostringstream line;
    line.precision(3);
    line << std::fixed << (now() - startedAt_) << " s: " << what;
    trail_.push_back(line.str());
    if (trail_.size() > 40) trail_.erase(trail_.begin());
}

void SupervisionSimulation::fail(const std::string& what) {
    if (broken_) return;
    std::string text = "at " + std::to_string(now() - startedAt_) + " s: " + what + "\nsteps:";
    for (const auto& line : trail_) text += "\n  " + line;
    broken_ = text;
}

int SupervisionSimulation::runningClient() const {
    for (std::size_t i = clients_.size(); i-- > 0;) {
        if (clients_[i].process->running) return static_cast<int>(i);
    }
    return -1;
}

bool SupervisionSimulation::tickAt(double t) const {
    const double phase = std::fmod(t - launchedAt_, kTick);
    return phase < kEpsilon || phase > kTick - kEpsilon;
}

int SupervisionSimulation::healthTicks() const {
    for (const auto& timer : platform_.fakeQueue.timers()) {
        if (timer->period == kTick) return timer->fired;
    }
    return 0;
}

bool SupervisionSimulation::explicitSince(double from, double to) const {
    return std::any_of(explicitAt_.begin(), explicitAt_.end(),
                       [&](double at) { return at >= from - kEpsilon && at <= to + kEpsilon; });
}

void SupervisionSimulation::step(Choices& choices) {
    planListens(choices);
    const int running = runningClient();
    switch (choices.pick(16)) {
        case 0:
        case 1:
        case 2:
        case 3:
        case 4: {
            // Time passes, up to a few ticks.
            static const double kPauses[] = {0.05, 0.25, 0.7, 1.9, 2.0, 3.3, 6.0, 15.0};
            pass(choices, kPauses[choices.pick(8)]);
            return;
        }
        case 5: {
            if (running < 0) break;
            // The client ends by itself: by an exit code (with its last words in the log) or a
            // signal from outside.
            static const int kCodes[] = {255, 255, 1, 128 + 9, 128 + 15};
            const int code = kCodes[choices.pick(5)];
            platform_.fakeFiles.files[kLogPath] += kExitLogs[choices.pick(5)];
            Client& client = clients_[static_cast<std::size_t>(running)];
            const double ran = now() - client.process->startedAt;
            note("client " + std::to_string(client.process->id) + " exits " + std::to_string(code) +
                 " after " + std::to_string(ran) + " s");
            client.process->exit(code);
            if (ran < kQuickWindow && !endedBySignal(code)) {
                ++quickFailures_;
                waitFrom_ = now();
                waitSeconds_ = std::min(60.0, std::pow(2.0, quickFailures_));
            } else {
                quickFailures_ = 0;
                waitFrom_.reset();
            }
            break;
        }
        case 6:
            serverUp_ = !serverUp_;
            note(serverUp_ ? "server up" : "server down");
            break;
        case 7:
            // Another program tries to take the port, between two clients or not, or lets go
            // of it: it can only while mev holds none.
            if (platform_.port.takenByOther) {
                platform_.port.takenByOther = false;
                note("port freed");
            } else if (!app_->probe().portHeld) {
                platform_.port.takenByOther = true;
                note("port taken");
            } else {
                note("port not taken: mev holds it");
            }
            break;
        case 8:
            note("resume");
            ++figures_.resumes;
            explicitEvent();
            replacingAt_.push_back(now());
            quickFailures_ = 0;
            waitFrom_.reset();
            for (auto& client : clients_) {
                if (client.process->running) client.routeBroken = true;
            }
            platform_.fakeSystemEvents.wake();
            break;
        case 9: {
            const bool breaks = choices.pick(2) == 0;
            note(breaks ? "network change, route broken" : "network change, route kept");
            ++figures_.networkChanges;
            if (breaks && running >= 0) {
                clients_[static_cast<std::size_t>(running)].routeBroken = true;
                ++figures_.brokenRoutes;
            }
            explicitEvent();
            platform_.fakeSystemEvents.networkChange();
            break;
        }
        case 10:
            // A message on the server, by another user or by the signed-in one.
            eventAuthors_.push_back(kAuthors[choices.pick(3)]);
            ++nextEvent_;
            break;
        case 11: {
            ++figures_.pageMessages;
            const auto before = app_->probe();
            const bool taken = platform_.port.takenByOther;
            if (choices.pick(3) == 0) {
                // The connection page's button.
                note("retry");
                explicitEvent();
                quickFailures_ = 0;
                waitFrom_.reset();
                platform_.web->post("kalvoControl", "retry", true, fake::origin("about", "", 0));
                break;
            }
            note("page changes a setting");
            nlohmann::json settings = before.settings.dictionary();
            settings["soundsEnabled"] = !before.settings.soundsEnabled;
            platform_.web->postFromClient("mevNative",
                                          {{"action", "setSettings"}, {"settings", settings}});
            platform_.fakeQueue.runUntilIdle();
            const auto after = app_->probe();
            if (taken && after.settings.soundsEnabled != before.settings.soundsEnabled) {
                fail("a setting from the page was taken while another program held the port");
            }
            if (!taken && before.documentReady &&
                after.settings.soundsEnabled == before.settings.soundsEnabled) {
                fail("a setting from the ready web client was not taken");
            }
            break;
        }
        case 12: {
            static const char* const kUsers[] = {"anna", "boris", nullptr};
            const char* user = kUsers[choices.pick(3)];
            note(user ? std::string("session of ") + user : "signed out");
            sessionRevoked_ = false;
            if (user) {
                app_->setSession("tok_" + std::string(user) + "_0123456789", std::string(user));
            } else {
                app_->setSession(std::nullopt, std::nullopt);
            }
            break;
        }
        case 13: {
            static const char* const kDestinations[] = {"mev@server.test", "mev@other.test"};
            const char* destination = kDestinations[choices.pick(2)];
            note(std::string("destination ") + destination);
            explicitEvent();
            replacingAt_.push_back(now());
            quickFailures_ = 0;
            waitFrom_.reset();
            app_->askForDestination();
            platform_.fakePanels.answerPrompt(std::string(destination));
            break;
        }
        case 14:
            switch (choices.pick(3)) {
                case 0:
                    loadsFail_ = !loadsFail_;
                    note(loadsFail_ ? "loads fail" : "loads work");
                    break;
                case 1:
                    note("page process ends");
                    explicitEvent();
                    platform_.web->terminateContentProcess();
                    break;
                default:
                    sessionRevoked_ = true;
                    note("session revoked");
                    break;
            }
            break;
        case 15:
            pass(choices, 0.01 * (1 + choices.pick(30)));
            return;
    }
    platform_.fakeQueue.runUntilIdle();
    // The user is elsewhere: what arrives becomes a system notification (showing the window
    // for a new destination brings mev to the front).
    platform_.app.active = false;
    look();
    check();
}

void SupervisionSimulation::pass(Choices& choices, double seconds) {
    const double end = now() + seconds;
    while (!broken_ && now() + kEpsilon < end) {
        planListens(choices);
        double next = std::min(end, now() + kLongestStep);
        for (const auto& pending : answers_) next = std::min(next, pending.due);
        if (pendingLoad_) next = std::min(next, loadDue_);
        for (const auto& client : clients_) {
            if (client.listensAt && !client.listenedAt && client.process->running)
                next = std::min(next, *client.listensAt);
        }
        platform_.fakeQueue.advance(std::max(0.0, next - now()));
        look();
        // What was sent up to now went before the forward that listens now.
        serve(choices);
        listen();
        serve(choices);
        settleLoads(choices);
        look();
        check();
    }
}

std::string SupervisionSimulation::feedBody(std::int64_t after) {
    nlohmann::json page;
    nlohmann::json events = nlohmann::json::array();
    std::int64_t cursor = nextEvent_;
    if (after > 0) {
        for (std::int64_t id = after; id < nextEvent_; ++id) {
            if (events.size() == 100) {
                cursor = id;
                break;
            }
            events.push_back({{"id", id},
                              {"room_id", "general"},
                              {"user_id", eventAuthors_[static_cast<std::size_t>(id - 1)]},
                              {"name", "N"},
                              {"text", "t"}});
        }
    }
    page["cursor"] = std::max<std::int64_t>(cursor, 1);
    page["events"] = events;
    page["has_more"] = cursor < nextEvent_;
    return page.dump();
}

void SupervisionSimulation::serve(Choices& choices) {
    auto& tasks = platform_.httpTasks;
    for (; seenTasks_ < tasks.size(); ++seenTasks_) {
        const auto& task = tasks[seenTasks_];
        if (task->finished()) continue;
        const int client = runningClient();
        const auto& listened =
            client < 0 ? std::nullopt : clients_[static_cast<std::size_t>(client)].listenedAt;
        // Closed by the relay as soon as it finds nothing on the socket.
        const double latency = listened && *listened <= task->sentAt + kEpsilon
                                   ? 0.02 + 0.01 * choices.pick(20)
                                   : 0.001 * choices.pick(3);
        answers_.push_back(Answer{task, task->sentAt + latency, client});
    }
    std::vector<Answer> due;
    auto split = std::stable_partition(answers_.begin(), answers_.end(),
                                       [&](const Answer& a) { return a.due > now() + kEpsilon; });
    due.assign(split, answers_.end());
    answers_.erase(split, answers_.end());
    for (const auto& pending : due) {
        answer(pending);
        platform_.fakeQueue.runUntilIdle();
        look();
        check();
    }
}

void SupervisionSimulation::answer(const Answer& pending) {
    auto& task = *pending.task;
    if (task.finished()) return;
    const bool through =
        pending.client >= 0 && clients_[static_cast<std::size_t>(pending.client)].process->running;
    if (!through) {
        // The client it went through has ended, and its connections with it.
        task.fail(PlatformError{kHttpErrorDomain, kHttpTransferFailedCode, "connection closed"});
        return;
    }
    Client& client = clients_[static_cast<std::size_t>(pending.client)];
    const std::string& url = task.request.url;
    // Sent before the client's forward listened: mev's relay found nothing on the socket and
    // closed the connection.
    if (!client.listenedAt || *client.listenedAt > task.sentAt + kEpsilon) {
        task.fail(PlatformError{kHttpErrorDomain, kHttpTransferFailedCode, "connection closed"});
        if (url == kHealthUrl) client.healthy = false;
        return;
    }
    // A broken route carries nothing: the request runs into its deadline.
    if (client.routeBroken) return;
    if (!serverUp_) {
        task.fail(PlatformError{kHttpErrorDomain, kHttpCannotConnectCode, "closed"});
        if (url == kHealthUrl) client.healthy = false;
        return;
    }
    if (url == kHealthUrl) {
        note("probe answered healthy");
        task.respond(200, R"({"ok": true})");
        client.healthy = true;
        client.everHealthy = true;
        quickFailures_ = 0;
        return;
    }
    if (startsWith(url, kActivityUrl)) {
        if (sessionRevoked_) {
            task.respond(401, "");
            return;
        }
        const std::string body = feedBody(std::stoll(url.substr(std::string(kActivityUrl).size())));
        ++figures_.feedAnswers;
        if (body.find("\"id\"") != std::string::npos) ++figures_.feedEvents;
        task.respond(200, body);
        return;
    }
    task.respond(404, "");
}

void SupervisionSimulation::settleLoads(Choices& choices) {
    auto& web = *platform_.web;
    if (seenLoads_ < web.loads.size()) {
        // A page still loading that a load of the client replaces: the engine may yet report
        // its end (under the client's address in the view, as the page's own document).
        if (pendingLoad_ && web.loads[*pendingLoad_].html && !web.loads.back().html &&
            choices.pick(2) == 0) {
            note("the replaced page's end is reported");
            web.finishLoading("about:blank");
            platform_.fakeQueue.runUntilIdle();
        }
        for (std::size_t i = seenLoads_; i < web.loads.size(); ++i) {
            if (web.loads[i].html) {
                clientShown_ = false;
                continue;
            }
            if (clientShown_) fail("the client was loaded again while it was on screen");
            ++figures_.clientLoads;
            note("client load asked");
            // At most one load of the client per tick: another needs a tick, a new client or
            // something the user or the system did in between.
            const double t = now();
            const int ticks = healthTicks();
            if (lastLoad_) {
                const bool tick = ticks > lastLoadTicks_;
                const bool started =
                    std::any_of(clients_.begin(), clients_.end(), [&](const Client& c) {
                        return c.process->startedAt > *lastLoad_ - kEpsilon &&
                               c.process->startedAt <= t + kEpsilon;
                    });
                if (!tick && !started && !explicitSince(*lastLoad_, t)) {
                    fail("the client was loaded twice within one tick");
                }
            }
            lastLoad_ = t;
            lastLoadTicks_ = ticks;
        }
        seenLoads_ = web.loads.size();
        pendingLoad_ = seenLoads_ - 1;
        loadDue_ = now() + 0.05 + 0.05 * choices.pick(4);
    }
    if (!pendingLoad_ || loadDue_ > now() + kEpsilon) return;
    const auto load = web.loads[*pendingLoad_];
    pendingLoad_.reset();
    if (load.html) {
        web.currentUrl = fake::parseUrl("about:blank");
        web.finishLoading();
        platform_.fakeQueue.runUntilIdle();
        return;
    }
    const int running = runningClient();
    const bool taken = platform_.port.takenByOther;
    const bool reachable = taken || (running >= 0 && serverUp_ &&
                                     clients_[static_cast<std::size_t>(running)].listenedAt &&
                                     !clients_[static_cast<std::size_t>(running)].routeBroken);
    if (loadsFail_ || !reachable) {
        note("client load fails");
        clientShown_ = false;
        web.failLoading(-1004);
        platform_.fakeQueue.runUntilIdle();
        return;
    }
    web.currentUrl = fake::parseUrl(kClientUrl);
    web.finishLoading();
    clientShown_ = true;
    platform_.fakeQueue.runUntilIdle();
    if (taken && app_->probe().documentReady) {
        fail("a document served while another program held the port was trusted");
    }
}

// Takes in what happened since the last look: new clients, ended ones, new probes and loads,
// new notifications.
void SupervisionSimulation::look() {
    auto& launched = platform_.fakeProcesses.launched;
    while (clients_.size() < launched.size()) {
        // After a client mev ended itself (to replace it, say), the back-off starts over.
        if (!clients_.empty() && clients_.back().process->terminateSignals > 0) quickFailures_ = 0;
        const auto& process = launched[clients_.size()];
        Client client;
        client.process = process;
        clients_.push_back(std::move(client));
        ++figures_.clientStarts;
        note("client " + std::to_string(process->id) + " started");
        // SSH starts obey the back-off, unless the user or the system asked for a new client:
        // that one starts at once, and the back-off starts over.
        if (waitFrom_ && process->startedAt - *waitFrom_ < waitSeconds_ - kEpsilon) {
            if (!explicitSince(*waitFrom_, process->startedAt)) {
                fail("a client started " + std::to_string(process->startedAt - *waitFrom_) +
                     " s after a quick failure, before its wait of " +
                     std::to_string(waitSeconds_) + " s");
            }
            quickFailures_ = 0;
        }
        waitFrom_.reset();
    }
    for (auto& client : clients_) {
        if (client.process->terminateSignals == 0 || client.endedByMev) continue;
        client.endedByMev = true;
        // mev replaced it: its end is no failure, and the back-off starts afresh.
        quickFailures_ = 0;
        waitFrom_.reset();
        if (!client.healthy) continue;
        // Ended by mev while it worked: only a resume, a broken route, quitting or a new
        // destination may do that.
        const double endedAt = client.process->endedAt.value_or(now());
        const bool allowed = client.routeBroken || !serverUp_ ||
                             std::any_of(replacingAt_.begin(), replacingAt_.end(), [&](double at) {
                                 return std::abs(at - endedAt) < kEpsilon;
                             });
        if (!allowed) {
            fail("the working client " + std::to_string(client.process->id) +
                 " was ended without a cause");
        }
    }

    // Probes: at the tick, or faster only within 5 s of a start of mev's own client while it
    // runs, or at once for what the user or the system did.
    auto& tasks = platform_.httpTasks;
    for (; seenProbes_ < tasks.size(); ++seenProbes_) {
        const auto& task = tasks[seenProbes_];
        if (task->request.url != kHealthUrl) continue;
        ++figures_.probes;
        openProbes_.push_back(task);
        note("probe sent at " + std::to_string(task->sentAt - startedAt_));
        const double t = task->sentAt;
        const bool quick = std::any_of(clients_.begin(), clients_.end(), [&](const Client& c) {
            return c.process->startedAt <= t + kEpsilon &&
                   t <= c.process->startedAt + kQuickWindow + kEpsilon &&
                   (!c.process->endedAt || *c.process->endedAt >= t - kEpsilon);
        });
        // The moment a client's forward listened, until that client answered healthily.
        const bool onListen = std::any_of(clients_.begin(), clients_.end(), [&](const Client& c) {
            return c.listenedAt && std::abs(*c.listenedAt - t) < kEpsilon && c.process->running;
        });
        if (onListen) ++figures_.probesOnListen;
        if (!tickAt(t) && !quick && !onListen && !explicitSince(t, t)) {
            fail("a probe at " + std::to_string(t - startedAt_) +
                 " s, off the tick, outside a new client's first 5 s and not as its forward "
                 "listened");
        }
    }
    auto& notifications = platform_.notifications.added;
    for (; seenNotifications_ < notifications.size(); ++seenNotifications_) {
        const std::string& id = notifications[seenNotifications_].identifier;
        if (!startsWith(id, "message-")) continue;
        ++figures_.notifications;
        if (!notified_.insert(id).second) fail("event notified twice: " + id);
    }
}

// Each client's forward listens a while after its start (the SSH handshake), or never: it
// cannot reach the server, and runs until it gives up or is ended.
void SupervisionSimulation::planListens(Choices& choices) {
    static const double kDelays[] = {0.02, 0.1, 0.2, 0.3, 0.6, 1.5, 4.0, 5.5, 9.0, -1};
    for (auto& client : clients_) {
        if (client.planned) continue;
        client.planned = true;
        const double delay = kDelays[choices.pick(10)];
        if (delay >= 0) client.listensAt = std::max(now(), client.process->startedAt + delay);
    }
}

// The running client's forward begins to listen: its socket is bound (over the one an earlier
// client left, if any). Unless a probe is in flight, or the client answered already, a probe
// must go at this moment.
void SupervisionSimulation::listen() {
    const int running = runningClient();
    if (running < 0) return;
    Client& client = clients_[static_cast<std::size_t>(running)];
    if (!client.listensAt || client.listenedAt || *client.listensAt > now() + kEpsilon) return;
    const auto before = app_->probe();
    const std::size_t probes = figures_.probes;
    client.listenedAt = now();
    ++figures_.listens;
    note("client " + std::to_string(client.process->id) + " listens");
    platform_.fakeFiles.bindSocket(kSocketPath);
    platform_.fakeQueue.runUntilIdle();
    look();
    const bool due = !before.checking && !client.everHealthy && before.portHeld &&
                     !before.shuttingDown && client.process->running;
    if (due && figures_.probes == probes) {
        fail("no probe when the forward of client " + std::to_string(client.process->id) +
             " began to listen");
    }
    check();
}

void SupervisionSimulation::check() {
    if (broken_) return;
    std::erase_if(openProbes_,
                  [](const auto& task) { return task->finished() || task->cancelled; });
    if (openProbes_.size() > 1) fail(std::to_string(openProbes_.size()) + " probes in flight");
    // Held from launch to termination: between two clients too, so no one else can take it.
    const auto probe = app_->probe();
    if (!probe.portHeld && !probe.shuttingDown && !platform_.port.takenByOther) {
        fail("mev let the port go");
    }
}

}  // namespace mev::sim
