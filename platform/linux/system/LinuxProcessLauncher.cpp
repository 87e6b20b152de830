#include "platform/linux/system/LinuxProcessLauncher.hpp"

#include <csignal>
#include <cstdlib>
#include <vector>

#include <fcntl.h>
#include <sys/prctl.h>
#include <unistd.h>

#include "platform/linux/system/LinuxFileHandle.hpp"
#include "platform/linux/system/SocketOwner.hpp"

namespace mev {

namespace {

struct ChildSetup {
    pid_t parent = 0;
    // The write end of a pipe the child tells its id through: GLib forgets the id of a child
    // it has reaped, which a child that ends at once can be before the launcher asks.
    int idFd = -1;
};

// Runs in the child between fork and exec: only async-signal-safe calls.
void setUpChild(gpointer data) {
    const auto* setup = static_cast<const ChildSetup*>(data);
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The parent may have died before the request took effect.
    if (::getppid() != setup->parent) ::_exit(127);
    if (setup->idFd >= 0) {
        const pid_t self = ::getpid();
        [[maybe_unused]] const ssize_t written = ::write(setup->idFd, &self, sizeof self);
    }
}

using ExitHandler = std::function<void(int)>;

void exited(GObject* source, GAsyncResult* result, gpointer data) {
    const std::unique_ptr<ExitHandler> handler(static_cast<ExitHandler*>(data));
    auto* process = G_SUBPROCESS(source);
    if (!g_subprocess_wait_finish(process, result, nullptr)) return;  // cancelled
    const int code = g_subprocess_get_if_signaled(process)
                         ? 128 + g_subprocess_get_term_sig(process)
                         : g_subprocess_get_exit_status(process);
    // A handler must not throw into GLib.
    try {
        (*handler)(code);
    } catch (...) {
        g_warning("mev: the exit handler of a child process threw");
    }
}

}  // namespace

LinuxChildProcess::LinuxChildProcess(glib::ObjectPtr<GSubprocess> process,
                                     std::function<void(int)> onExit, int pid)
    : process_(std::move(process)), pid_(pid) {
    if (const char* id = pid_ > 0 ? nullptr : g_subprocess_get_identifier(process_.get())) {
        pid_ = std::atoi(id);
    }
    if (onExit) {
        waiting_ = glib::adopt(g_cancellable_new());
        // The handler is owned by the wait and freed when it ends, reported or cancelled.
        g_subprocess_wait_async(process_.get(), waiting_.get(), exited,
                                std::make_unique<ExitHandler>(std::move(onExit)).release());
    }
}

LinuxChildProcess::~LinuxChildProcess() {
    if (waiting_) g_cancellable_cancel(waiting_.get());
}

bool LinuxChildProcess::isRunning() {
    // GLib clears the identifier once it has reaped the child.
    return g_subprocess_get_identifier(process_.get()) != nullptr;
}

PortListener LinuxChildProcess::listenerOn(int port) const {
    // Once reaped, the process holds nothing (and its id may be another's).
    const bool running = g_subprocess_get_identifier(process_.get()) != nullptr;
    return SocketOwner::who(port, running ? pid_ : 0);
}

void LinuxChildProcess::terminate() {
    // Does nothing once the child has been reaped, so a reused pid is never signalled.
    g_subprocess_send_signal(process_.get(), SIGTERM);
}

std::shared_ptr<ChildProcess> LinuxProcessLauncher::launch(const ProcessSpec& spec,
                                                           PlatformError& error) {
    int errorFd = -1;
    if (auto* handle = dynamic_cast<LinuxFileHandle*>(spec.standardError.get());
        handle && handle->fd() >= 0) {
        // The launcher takes this copy; the caller keeps its handle.
        errorFd = ::fcntl(handle->fd(), F_DUPFD_CLOEXEC, 3);
    }

    auto flags = static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDIN_INHERIT |
                                               G_SUBPROCESS_FLAGS_STDOUT_SILENCE);
    if (errorFd < 0)
        flags = static_cast<GSubprocessFlags>(flags | G_SUBPROCESS_FLAGS_STDERR_SILENCE);
    auto launcher = glib::adopt(g_subprocess_launcher_new(flags));
    if (errorFd >= 0) g_subprocess_launcher_take_stderr_fd(launcher.get(), errorFd);

    // Lives on this stack frame; the forked child reads its own copy.
    ChildSetup setup{::getpid(), -1};
    int idPipe[2] = {-1, -1};
    if (::pipe2(idPipe, O_CLOEXEC) == 0) setup.idFd = idPipe[1];
    g_subprocess_launcher_set_child_setup(launcher.get(), setUpChild, &setup, nullptr);

    std::vector<const gchar*> argv;
    argv.reserve(spec.arguments.size() + 2);
    argv.push_back(spec.executable.c_str());
    for (const auto& argument : spec.arguments) argv.push_back(argument.c_str());
    argv.push_back(nullptr);

    glib::ErrorSlot failure;
    auto process =
        glib::adopt(g_subprocess_launcher_spawnv(launcher.get(), argv.data(), failure.out()));
    // The spawn returns once the child has run its setup and started the program, so its id
    // is in the pipe by now.
    pid_t pid = 0;
    if (idPipe[1] >= 0) {
        ::close(idPipe[1]);
        if (process && ::read(idPipe[0], &pid, sizeof pid) != sizeof pid) pid = 0;
        ::close(idPipe[0]);
    }
    if (!process) {
        error = PlatformError{
            kProcessErrorDomain, failure ? failure.get()->code : -1,
            "Не удалось запустить " + spec.executable + ": " + glib::messageOf(failure.get())};
        return nullptr;
    }
    return std::make_shared<LinuxChildProcess>(std::move(process), spec.onExit, pid);
}

}  // namespace mev
