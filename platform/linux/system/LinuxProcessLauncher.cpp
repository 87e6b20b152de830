#include "platform/linux/system/LinuxProcessLauncher.hpp"

#include <csignal>
#include <cstdlib>
#include <vector>

#include <fcntl.h>
#include <sys/prctl.h>
#include <unistd.h>

#include "platform/linux/system/LinuxFileHandle.hpp"

namespace mev {

namespace {

// Runs in the child between fork and exec: only async-signal-safe calls.
void dieWithParent(gpointer data) {
    const pid_t parent = *static_cast<const pid_t*>(data);
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The parent may have died before the request took effect.
    if (::getppid() != parent) ::_exit(127);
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
                                     std::function<void(int)> onExit)
    : process_(std::move(process)) {
    if (const char* id = g_subprocess_get_identifier(process_.get())) pid_ = std::atoi(id);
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
    pid_t parent = ::getpid();
    g_subprocess_launcher_set_child_setup(launcher.get(), dieWithParent, &parent, nullptr);

    std::vector<const gchar*> argv;
    argv.reserve(spec.arguments.size() + 2);
    argv.push_back(spec.executable.c_str());
    for (const auto& argument : spec.arguments) argv.push_back(argument.c_str());
    argv.push_back(nullptr);

    glib::ErrorSlot failure;
    auto process =
        glib::adopt(g_subprocess_launcher_spawnv(launcher.get(), argv.data(), failure.out()));
    if (!process) {
        error = PlatformError{
            kProcessErrorDomain, failure ? failure.get()->code : -1,
            "Не удалось запустить " + spec.executable + ": " + glib::messageOf(failure.get())};
        return nullptr;
    }
    return std::make_shared<LinuxChildProcess>(std::move(process), spec.onExit);
}

}  // namespace mev
