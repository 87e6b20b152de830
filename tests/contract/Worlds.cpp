// SPDX-License-Identifier: GPL-3.0-or-later
#include "Worlds.hpp"

#include <algorithm>
#include <cstdlib>
#include <optional>

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "TestBus.hpp"
#include "TestSupport.hpp"
#include "platform/linux/desktop/LinuxSystemEvents.hpp"
#include "platform/linux/system/GLibClock.hpp"
#include "platform/linux/system/GLibMainQueue.hpp"
#include "platform/linux/system/LinuxFileSystem.hpp"
#include "platform/linux/system/LinuxHttpSession.hpp"
#include "platform/linux/system/LinuxNotificationCenter.hpp"
#include "platform/linux/system/LinuxProcessLauncher.hpp"
#include "tests/fake/CallLog.hpp"
#include "tests/fake/FakeHttp.hpp"
#include "tests/fake/FakeNotificationCenter.hpp"
#include "tests/fake/FakeQueue.hpp"
#include "tests/fake/FakeSystem.hpp"

namespace mev::contract {
namespace {

// Builds two worlds behind one interface, so that the same test bodies run on fakes and on the
// real Linux classes. The fake world hangs everything on one queue that is also its clock:
// runUntil answers HTTP tasks, runs what is due, checks the condition and only then moves virtual
// time on. The Linux world owns real platform objects and gives them counterparts to talk to:
// private buses, a child HTTP server and shell scripts. Both make their notification centre and
// system events on first use, and both end queued work before their files go.
constexpr const char* kFakeServer = "http://127.0.0.1:18080";
// Needs no case of its own: serve() refuses each URL that does not begin with the fake server's
// address and a slash.
constexpr const char* kFakeRefused = "http://127.0.0.1:18081";
// Virtual time moves in steps this long while a fake world waits.
constexpr double kFakeStep = 0.01;
// The fake world's programs: this executable, with the program's fields as arguments.
constexpr const char* kFakeProgram = "contract-program";
constexpr const char* kMissingProgram = "/nonexistent/contract-program";

// Repeats the unit and cuts the last piece to fit: a size of 20 gives the 16 characters and then
// "0123"; 0 gives an empty string.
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
        // find() returns npos, the largest value, when no further '&' follows, so the minimum
        // becomes the end of the string.
        const auto end = std::min(target.find('&', at), target.size());
        // Compared only where a parameter starts, so "xsize=1" is not taken for "size". For
        // "/slow?delay=5&x=1" the key matches at 6 and the value is the one character from 12 up
        // to the '&' at 13.
        if (target.compare(at, key.size(), key) == 0) {
            return target.substr(at + key.size(), end - at - key.size());
        }
        at = end + 1;
    }
    return fallback;
}

}  // namespace

// Leaves the arguments empty. Both worlds share it: the path does not exist on Linux, and it
// differs from the one name the fake launcher accepts.
ProcessSpec World::missingProgram() {
    ProcessSpec spec;
    spec.executable = kMissingProgram;
    return spec;
}

// ---- the fake platform ----

// The fake launcher, with the world's programs played on it: each ends as its arguments say,
// on virtual time; one that ends at once does so inside launch(), as a real one can before
// its launcher returns.
class FakeWorld::Programs final : public ProcessLauncher {
public:
    Programs(fake::CallLog& log, fake::FakeQueue& queue) : queue_(queue), launcher_(log, queue) {}

    std::shared_ptr<ChildProcess> launch(const ProcessSpec& spec, PlatformError& error) override {
        // Set anew on each launch, so one missing program does not make the next launch fail.
        launcher_.failLaunch = spec.executable != kFakeProgram;
        auto child = launcher_.launch(spec, error);
        // Must come before the arguments are read: a missing program has none, and at(0) would
        // throw.
        if (!child) return nullptr;
        const double seconds = std::stod(spec.arguments.at(0));
        const int exitCode = std::stoi(spec.arguments.at(1));
        const int signal = std::stoi(spec.arguments.at(2));
        // Nothing is scheduled for such a program, so it runs on until the test terminates it.
        if (spec.arguments.at(3) == "forever") return child;
        // A signal wins over the exit code: signal 9 with exit code 0 gives 137.
        const int code = signal != 0 ? 128 + signal : exitCode;
        // The newest entry is the process just launched, in the fake's own type, which can be told
        // to exit.
        const auto process = launcher_.launched.back();
        if (seconds <= 0) {
            process->exit(code);
        } else {
            // The timer holds only a weak pointer, so it does not keep the process alive and does
            // nothing if the process has gone by then.
            queue_.after(seconds, [weak = std::weak_ptr(process), code] {
                if (auto p = weak.lock()) p->exit(code);
            });
        }
        return child;
    }
    // No short commands in this world: the fake reports each as not started.
    void run(const CommandSpec& spec, std::function<void(CommandResult)> completion) override {
        launcher_.run(spec, std::move(completion));
    }

private:
    // Borrowed from the world: a program with a running time must not be launched after
    // destroyQueue().
    fake::FakeQueue& queue_;
    fake::FakeProcesses launcher_;
};

// The log comes first because the others are built on it, and the programs come last because they
// also need the queue. The header's member order decides this, so it must not be shuffled.
FakeWorld::FakeWorld()
    : log_(std::make_unique<fake::CallLog>()),
      files_(std::make_unique<fake::FakeFiles>(*log_)),
      queue_(std::make_unique<fake::FakeQueue>(*log_)),
      programs_(std::make_unique<Programs>(*log_, *queue_)) {
    // The files are built before the queue exists and so get their pointer to it only here.
    files_->queue = queue_.get();
}

FakeWorld::~FakeWorld() {
    // As the platform does: work still queued ends before the files go.
    queue_.reset();
}

ProcessLauncher& FakeWorld::processes() {
    return *programs_;
}

ProcessSpec FakeWorld::spec(const Program& program) {
    ProcessSpec spec;
    spec.executable = kFakeProgram;
    // The order is an agreement with Programs::launch(), which reads them by position. A program
    // of 0.3 seconds and exit code 255 becomes "0.300000", "255", "0", "ends".
    spec.arguments = {std::to_string(program.seconds), std::to_string(program.exitCode),
                      std::to_string(program.signal), program.forever ? "forever" : "ends"};
    return spec;
}

// The first call decides whether a service runs; later calls return the same centre and ignore the
// argument.
NotificationCenter& FakeWorld::notifications(bool serviceRuns) {
    if (!notifications_) {
        notifications_ = std::make_unique<fake::FakeNotificationCenter>(*log_, *queue_);
        if (!serviceRuns) {
            notifications_->status = AuthorizationStatus::Denied;
            notifications_->addError = PlatformError{"fake.notifications", 1, "no service"};
        }
    }
    return *notifications_;
}

void FakeWorld::clickNewest() {
    // Does nothing before the centre is made or while it has no notification.
    if (notifications_ && !notifications_->added.empty()) {
        notifications_->click(notifications_->added.back().identifier);
    }
}

SystemEvents& FakeWorld::systemEvents() {
    if (!systemEvents_) systemEvents_ = std::make_unique<fake::FakeSystemEvents>(*log_, *queue_);
    return *systemEvents_;
}

void FakeWorld::resume() {
    systemEvents();
    systemEvents_->wake();
}

// Virtual time does not move between the changes, so they all fall at the same moment.
void FakeWorld::networkBurst(int times) {
    systemEvents();
    for (int i = 0; i < times; ++i) systemEvents_->networkChange();
}

MainQueue& FakeWorld::queue() {
    return *queue_;
}
// The queue is the clock as well, so a reference taken here ends with destroyQueue().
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

// Answers and due work come before the check, so the condition is tested at least once even with 0
// seconds. Needs the queue, so it must not be called after destroyQueue().
bool FakeWorld::runUntil(const std::function<bool()>& done, double seconds) {
    const double end = queue_->now() + seconds;
    while (true) {
        serve();
        queue_->runUntilIdle();
        if (done()) return true;
        const double left = end - queue_->now();
        if (left <= 0) return false;
        // The last step is cut to what is left, so time does not run past the end: with 0.004 left
        // it moves 0.004, not 0.01.
        queue_->advance(std::min(kFakeStep, left));
    }
}

void FakeWorld::serve() {
    const std::string base = kFakeServer;
    // Goes by index and copies the pointer, so the loop stays valid if answering a task adds
    // another; the size is read again on each turn.
    for (std::size_t i = 0; i < tasks_.size(); ++i) {
        const auto task = tasks_[i];
        if (!task->resumed || task->finished()) continue;
        const std::string& url = task->request.url;
        // The slash is part of the match, so a longer port that merely begins with the same digits
        // is refused too.
        if (url.rfind(base + "/", 0) != 0) {
            task->fail({kHttpErrorDomain, kHttpCannotConnectCode, "cannot connect"});
            continue;
        }
        const std::string target = url.substr(base.size());
        const std::string path = target.substr(0, target.find('?'));
        if (path == "/slow") {
            // The first visit only notes when the answer is due, and a later one gives it: a delay
            // of 0.5 first seen at 1.0 is answered once the clock reaches 1.5. Even a delay of 0
            // therefore takes a second pass.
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

// The counter makes each path new within this world: "/contract/1", then "/contract/2".
std::string FakeWorld::folder() {
    const std::string path = "/contract/" + std::to_string(++folders_);
    files_->directories.insert({"/contract", path});
    return path;
}

void FakeWorld::bindSocket(const std::string& path) {
    files_->bindSocket(path);
}

// Each session gets the same task list, the one serve() walks; nothing else in this class fills
// it.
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

namespace {

// The session bus of this test program: GLib keeps one per process, so one private bus serves
// every world, each with a notification service of its own or none.
testing::PrivateBus& sessionBus() {
    // Both statics are set up once, on the first call, and the bus first, because the connection
    // needs its address. The variable has to be set before GLib opens its shared connection, which
    // later callers get as well.
    static testing::PrivateBus bus;
    static GDBusConnection* connection = [] {
        g_setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), TRUE);
        // GLib's own connection would end the program when the bus goes at exit.
        GDBusConnection* own = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        if (own) g_dbus_connection_set_exit_on_close(own, FALSE);
        return own;
    }();
    (void)connection;
    return bus;
}

// GDBus checks replies against these signatures, so a change here needs the matching change in the
// handler's reply tuples.
constexpr const char* kNotificationsXml = R"(<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/>
      <arg type="u" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
    </method>
    <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
    <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
  </interface>
</node>)";

// A notification service on the session bus: it numbers what it is asked to show and clicks
// the newest when told.
class NotificationService {
public:
    // Without a connection the members stay at null and zero, and clicking or stopping then does
    // nothing.
    explicit NotificationService(testing::PrivateBus& bus)
        : connection_(bus.owner("org.freedesktop.Notifications")) {
        if (!connection_) return;
        GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kNotificationsXml, nullptr);
        // The handlers are plain C function pointers and cannot capture; the service reaches them
        // through the user data given at registration.
        static const GDBusInterfaceVTable vtable{
            [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
               GVariant*, GDBusMethodInvocation* invocation, gpointer data) {
                auto* self = static_cast<NotificationService*>(data);
                if (g_strcmp0(method, "Notify") == 0) {
                    // Counts before replying, so the first notification gets 1 and 0 is left to
                    // mean that none was shown, which clickNewest() relies on.
                    g_dbus_method_invocation_return_value(invocation,
                                                          g_variant_new("(u)", ++self->shown_));
                } else if (g_strcmp0(method, "GetCapabilities") == 0) {
                    const gchar* capabilities[] = {"actions", "body", "body-markup", nullptr};
                    g_dbus_method_invocation_return_value(invocation,
                                                          g_variant_new("(^as)", capabilities));
                } else if (g_strcmp0(method, "GetServerInformation") == 0) {
                    g_dbus_method_invocation_return_value(
                        invocation, g_variant_new("(ssss)", "contract", "mev", "1", "1.2"));
                } else {
                    // CloseNotification ends up here: it returns no values but still needs a
                    // reply, or its caller would wait for one.
                    g_dbus_method_invocation_return_value(invocation, nullptr);
                }
            },
            nullptr,
            nullptr,
            {}};
        registration_ =
            g_dbus_connection_register_object(connection_, "/org/freedesktop/Notifications",
                                              info->interfaces[0], &vtable, this, nullptr, nullptr);
        // The registration holds its own reference to the interface description, so this one can
        // go.
        g_dbus_node_info_unref(info);
    }
    ~NotificationService() {
        if (registration_) g_dbus_connection_unregister_object(connection_, registration_);
    }
    // The registration holds a raw pointer to this object, so a copy would unregister the same id
    // a second time.
    NotificationService(const NotificationService&) = delete;
    NotificationService& operator=(const NotificationService&) = delete;

    void clickNewest() {
        if (!connection_ || shown_ == 0) return;
        // Sent without a destination, so each listener on the bus gets it. The flush below waits
        // until it has been written out, not until anyone has handled it.
        g_dbus_connection_emit_signal(connection_, nullptr, "/org/freedesktop/Notifications",
                                      "org.freedesktop.Notifications", "ActionInvoked",
                                      g_variant_new("(us)", shown_, "default"), nullptr);
        g_dbus_connection_flush_sync(connection_, nullptr, nullptr);
    }

    // Gives the name up: the service is gone.
    void stop(testing::PrivateBus& bus) {
        // Unregisters while the connection is still open, then clears both members, so that a
        // second stop() and the destructor find nothing left to do.
        if (!connection_) return;
        if (registration_) g_dbus_connection_unregister_object(connection_, registration_);
        registration_ = 0;
        bus.close(connection_);
        connection_ = nullptr;
    }

private:
    GDBusConnection* connection_ = nullptr;
    guint registration_ = 0;
    guint32 shown_ = 0;
};

}  // namespace

// What the Linux world makes only on demand: the session bus parts for notifications, and a system
// bus of its own for the system events.
struct LinuxWorld::Desktop {
    std::unique_ptr<NotificationService> service;
    std::unique_ptr<LinuxNotificationCenter> notifications;

    std::unique_ptr<testing::PrivateBus> systemBus;
    std::optional<testing::ScopedEnvironment> systemBusAddress;
    GDBusConnection* logind = nullptr;
    GNetworkMonitor* monitor = nullptr;
    std::unique_ptr<LinuxSystemEvents> events;

    // The order matters. The centre goes before its service, so it does not live to see the
    // service vanish, and the events go before the monitor they were built on. The system bus and
    // its address follow as members, in reverse order of declaration.
    ~Desktop() {
        notifications.reset();
        if (service) service->stop(sessionBus());
        events.reset();
        if (monitor) g_object_unref(monitor);
    }
};

LinuxWorld::LinuxWorld()
    : queue_(std::make_unique<GLibMainQueue>()),
      clock_(std::make_unique<GLibClock>()),
      files_(std::make_unique<LinuxFileSystem>()),
      processes_(std::make_unique<LinuxProcessLauncher>()),
      desktop_(std::make_unique<Desktop>()) {}

// The desktop goes while the queue still exists. The drain then lets background work end before
// the files and temporary folders are destroyed as members; the queue may already be gone through
// destroyQueue().
LinuxWorld::~LinuxWorld() {
    for (const int fd : sockets_) ::close(fd);
    desktop_.reset();
    if (queue_) queue_->drain();
}

ProcessLauncher& LinuxWorld::processes() {
    return *processes_;
}

// Turns the program into a shell script: 0.3 seconds and signal 15 give "sleep 0.300000; kill -15
// $$", and exit code 3 alone gives "exit 3".
ProcessSpec LinuxWorld::spec(const Program& program) {
    std::string script;
    if (program.forever) {
        // With exec the sleep takes the shell's place, so a termination hits the sleeping process
        // itself and leaves no child behind.
        script = "exec sleep 600";
    } else {
        if (program.seconds > 0) script = "sleep " + std::to_string(program.seconds) + "; ";
        // $$ is the shell's own process id, so the process that was launched is the one that dies
        // by the signal.
        script += program.signal != 0 ? "kill -" + std::to_string(program.signal) + " $$"
                                      : "exit " + std::to_string(program.exitCode);
    }
    ProcessSpec spec;
    spec.executable = "/bin/sh";
    spec.arguments = {"-c", script};
    return spec;
}

NotificationCenter& LinuxWorld::notifications(bool serviceRuns) {
    if (!desktop_->notifications) {
        testing::PrivateBus& bus = sessionBus();
        // The service takes its name before the centre is made, so the centre finds it from the
        // start. As in the fake world, only the first call decides.
        if (serviceRuns) desktop_->service = std::make_unique<NotificationService>(bus);
        desktop_->notifications = std::make_unique<LinuxNotificationCenter>([] { return false; });
    }
    return *desktop_->notifications;
}

void LinuxWorld::clickNewest() {
    if (desktop_->service) desktop_->service->clickNewest();
}

SystemEvents& LinuxWorld::systemEvents() {
    Desktop& d = *desktop_;
    if (!d.events) {
        d.systemBus = std::make_unique<testing::PrivateBus>();
        // Set before the events are made, so that they connect to the private bus and not to the
        // machine's own.
        d.systemBusAddress.emplace("DBUS_SYSTEM_BUS_ADDRESS", d.systemBus->address());
        d.logind = d.systemBus->owner("org.freedesktop.login1");
        d.monitor = testing::makeTestNetworkMonitor();
        d.events = std::make_unique<LinuxSystemEvents>(d.monitor);
        // A signal sent before anyone has subscribed is lost, so this waits up to 10 seconds for
        // the subscription before a test can send a resume.
        testing::runUntil([&] { return d.events->listeningForSleep(); }, 10);
    }
    return *d.events;
}

void LinuxWorld::resume() {
    systemEvents();
    if (!desktop_->logind) return;
    // logind sends true before going to sleep and false after waking; the pair makes one full
    // sleep.
    testing::prepareForSleep(desktop_->logind, true);
    testing::prepareForSleep(desktop_->logind, false);
}

void LinuxWorld::networkBurst(int times) {
    systemEvents();
    for (int i = 0; i < times; ++i) {
        // Waits a tenth of the quiet time between changes, but not before the first: five changes
        // take four gaps, 0.4 of the quiet time. The loop runs meanwhile, so a report made too
        // early would show up inside the burst.
        if (i > 0) testing::runFor(LinuxSystemEvents::kQuietMilliseconds / 1000.0 / 10);
        g_signal_emit_by_name(desktop_->monitor, "network-changed", TRUE);
    }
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
    // Kept by the world, so the folder lasts as long as the tests can use its path.
    folders_.push_back(std::make_unique<testing::TempDir>());
    return folders_.back()->path();
}

void LinuxWorld::bindSocket(const std::string& path) {
    ::unlink(path.c_str());
    // Close-on-exec keeps the socket out of the programs this world launches.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    // Noted at once, so the destructor closes it even if a check below returns early.
    sockets_.push_back(fd);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Strictly less, which leaves a byte for the closing zero: copy() writes none, and the zeroed
    // address supplies it.
    ASSERT_LT(path.size(), sizeof(address.sun_path));
    path.copy(address.sun_path, path.size());
    ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
    ASSERT_EQ(::listen(fd, 4), 0);
}

std::unique_ptr<HttpSession> LinuxWorld::makeSession(
    const HttpSessionConfiguration& configuration) {
    return std::make_unique<LinuxHttpSession>(configuration);
}

std::string LinuxWorld::server() {
    // Started on the first call and kept until the world goes; later calls return the same
    // address.
    if (!server_) {
        server_ = std::make_unique<testing::TestProcess>(
            std::vector<std::string>{MEV_PYTHON, MEV_HTTP_TEST_SERVER},
            testing::TestProcess::Options{.captureStdout = true});
        // The server picks its own port and prints it as its first line, so reading that line also
        // waits for it to start.
        const auto port = server_->readStdoutLine();
        base_ = port ? "http://127.0.0.1:" + *port : "http://127.0.0.1:1";
    }
    return base_;
}

std::string LinuxWorld::refused() {
    // A port that was free a moment ago: nothing listens on it.
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    // The port stays 0, which asks the kernel to choose a free one; getsockname() then reads back
    // which it was.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(s);
    // The port is held in network byte order and has to be turned round before it is printed.
    return "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port));
}

}  // namespace mev::contract
