// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/linux/system/LinuxProcessLauncher.hpp"

#include <algorithm>
#include <array>
#include <csignal>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <pthread.h>
#include <sys/prctl.h>
#include <unistd.h>

#include "platform/linux/system/LinuxFileHandle.hpp"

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

// What a child reports, shared by the two waits (its exit, the end of its standard error),
// which may end in either order: the exit is reported after the last of the output.
struct ChildWatch {
    std::function<void(int)> onExit;
    std::function<void(std::string_view)> onStandardError;
    glib::ObjectPtr<GInputStream> standardError;
    glib::ObjectPtr<GCancellable> cancellable;
    std::optional<int> exitCode;
    bool outputEnded = false;

    void reportIfDone() {
        if (!exitCode || (onStandardError && !outputEnded) || !onExit) return;
        auto report = std::exchange(onExit, nullptr);
        // A handler must not throw into GLib.
        glib::guarded([&] { report(*exitCode); });
    }
};

// What one read takes at most: the output goes on to the handler piece by piece, never
// gathered, however much the child writes.
constexpr gsize kReadChunk = 64 * 1024;

void readNext(const std::shared_ptr<ChildWatch>& watch);

void outputRead(GObject* source, GAsyncResult* result, gpointer data) {
    const auto watch = *glib::unbox<std::shared_ptr<ChildWatch>>(data);
    glib::ErrorSlot failure;
    glib::BytesPtr bytes(
        g_input_stream_read_bytes_finish(G_INPUT_STREAM(source), result, failure.out()));
    if (g_error_matches(failure.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED)) return;
    gsize size = 0;
    const auto* chunk =
        bytes ? static_cast<const char*>(g_bytes_get_data(bytes.get(), &size)) : nullptr;
    if (!chunk || size == 0) {
        // The end (or a read error, which ends it just the same).
        watch->outputEnded = true;
        glib::guarded([&] { watch->onStandardError(std::string_view()); });
        watch->reportIfDone();
        return;
    }
    glib::guarded([&] { watch->onStandardError(std::string_view(chunk, size)); });
    readNext(watch);
}

void readNext(const std::shared_ptr<ChildWatch>& watch) {
    g_input_stream_read_bytes_async(watch->standardError.get(), kReadChunk, G_PRIORITY_DEFAULT,
                                    watch->cancellable.get(), outputRead, glib::box(watch));
}

void exited(GObject* source, GAsyncResult* result, gpointer data) {
    const auto watch = *glib::unbox<std::shared_ptr<ChildWatch>>(data);
    auto* process = G_SUBPROCESS(source);
    if (!g_subprocess_wait_finish(process, result, nullptr)) return;  // cancelled
    watch->exitCode = g_subprocess_get_if_signaled(process)
                          ? 128 + g_subprocess_get_term_sig(process)
                          : g_subprocess_get_exit_status(process);
    watch->reportIfDone();
}

std::vector<const gchar*> argvOf(const std::string& executable,
                                 const std::vector<std::string>& arguments) {
    std::vector<const gchar*> argv;
    argv.reserve(arguments.size() + 2);
    argv.push_back(executable.c_str());
    for (const auto& argument : arguments) argv.push_back(argument.c_str());
    argv.push_back(nullptr);
    return argv;
}

// The input a command takes is small enough to fit the pipe whole, so writing it never waits
// for the child.
constexpr std::size_t kMaxCommandInputBytes = 16 * 1024;
constexpr gsize kReadChunkBytes = 4096;

// A child that exits before it has read its input would end mev by SIGPIPE: the signal is held
// back on this thread while writing, and one it raised is taken before it is let through.
void writeInput(GOutputStream* in, const std::string& input) {
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    sigset_t previous;
    pthread_sigmask(SIG_BLOCK, &pipe, &previous);
    if (!input.empty()) {
        g_output_stream_write_all(in, input.data(), input.size(), nullptr, nullptr, nullptr);
    }
    g_output_stream_close(in, nullptr, nullptr);
    const timespec now{};
    while (sigtimedwait(&pipe, nullptr, &now) == SIGPIPE) {
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

// One command from its start to its end. It owns itself: each step of the chain takes it and
// hands it to the next, the last one reports and frees it.
struct RunningCommand {
    glib::ObjectPtr<GSubprocess> process;
    glib::ObjectPtr<GCancellable> cancel = glib::adopt(g_cancellable_new());
    CommandResult result;
    std::size_t maxOutputBytes = 0;
    guint timeout = 0;
    std::array<char, kReadChunkBytes> buffer{};
    std::function<void(CommandResult)> completion;

    ~RunningCommand() {
        if (timeout != 0) g_source_remove(timeout);
    }

    static void readNext(std::unique_ptr<RunningCommand> running) {
        GInputStream* out = g_subprocess_get_stdout_pipe(running->process.get());
        GCancellable* cancel = running->cancel.get();
        auto* self = running.release();
        g_input_stream_read_async(out, self->buffer.data(), self->buffer.size(), G_PRIORITY_DEFAULT,
                                  cancel, read, self);
    }

    static void read(GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<RunningCommand> running(static_cast<RunningCommand*>(data));
        const gssize count = g_input_stream_read_finish(G_INPUT_STREAM(source), result, nullptr);
        if (count > 0) {
            const std::size_t room = running->maxOutputBytes - running->result.output.size();
            const auto taken = std::min(room, static_cast<std::size_t>(count));
            running->result.output.append(running->buffer.data(), taken);
            if (taken == static_cast<std::size_t>(count)) {
                readNext(std::move(running));
                return;
            }
            running->result.truncated = true;
            g_subprocess_force_exit(running->process.get());
        }
        waitForExit(std::move(running));
    }

    static void waitForExit(std::unique_ptr<RunningCommand> running) {
        GSubprocess* process = running->process.get();
        g_subprocess_wait_async(process, nullptr, ended, running.release());
    }

    static void ended(GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<RunningCommand> running(static_cast<RunningCommand*>(data));
        auto* process = G_SUBPROCESS(source);
        g_subprocess_wait_finish(process, result, nullptr);
        running->result.exitCode = g_subprocess_get_if_signaled(process)
                                       ? 128 + g_subprocess_get_term_sig(process)
                                       : g_subprocess_get_exit_status(process);
        glib::guarded([&] { running->completion(std::move(running->result)); });
    }

    // Runs while the command lives: the chain holds it until the exit has been seen.
    static gboolean timedOut(gpointer data) {
        auto* running = static_cast<RunningCommand*>(data);
        running->timeout = 0;
        running->result.timedOut = true;
        g_subprocess_force_exit(running->process.get());
        // A child of its own may still hold the output open: stop reading now.
        g_cancellable_cancel(running->cancel.get());
        return G_SOURCE_REMOVE;
    }
};

}  // namespace

LinuxChildProcess::LinuxChildProcess(glib::ObjectPtr<GSubprocess> process,
                                     std::function<void(int)> onExit,
                                     std::function<void(std::string_view)> onStandardError, int pid)
    : process_(std::move(process)), pid_(pid) {
    if (const char* id = pid_ > 0 ? nullptr : g_subprocess_get_identifier(process_.get())) {
        pid_ = std::atoi(id);
    }
    if (!onExit && !onStandardError) return;
    waiting_ = glib::adopt(g_cancellable_new());
    auto watch = std::make_shared<ChildWatch>();
    watch->onExit = std::move(onExit);
    watch->cancellable = glib::retain(waiting_.get());
    if (onStandardError) {
        watch->onStandardError = std::move(onStandardError);
        watch->standardError = glib::retain(g_subprocess_get_stderr_pipe(process_.get()));
        readNext(watch);
    }
    // Each wait holds the watch until it ends, reported or cancelled.
    g_subprocess_wait_async(process_.get(), waiting_.get(), exited, glib::box(watch));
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
    const bool piped = static_cast<bool>(spec.onStandardError);
    if (auto* handle = dynamic_cast<LinuxFileHandle*>(spec.standardError.get());
        !piped && handle && handle->fd() >= 0) {
        // The launcher takes this copy; the caller keeps its handle.
        errorFd = ::fcntl(handle->fd(), F_DUPFD_CLOEXEC, 3);
    }

    auto flags = static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDIN_INHERIT |
                                               G_SUBPROCESS_FLAGS_STDOUT_SILENCE);
    if (piped) {
        flags = static_cast<GSubprocessFlags>(flags | G_SUBPROCESS_FLAGS_STDERR_PIPE);
    } else if (errorFd < 0) {
        flags = static_cast<GSubprocessFlags>(flags | G_SUBPROCESS_FLAGS_STDERR_SILENCE);
    }
    auto launcher = glib::adopt(g_subprocess_launcher_new(flags));
    if (errorFd >= 0) g_subprocess_launcher_take_stderr_fd(launcher.get(), errorFd);

    // Lives on this stack frame; the forked child reads its own copy.
    ChildSetup setup{::getpid(), -1};
    int idPipe[2] = {-1, -1};
    if (::pipe2(idPipe, O_CLOEXEC) == 0) setup.idFd = idPipe[1];
    g_subprocess_launcher_set_child_setup(launcher.get(), setUpChild, &setup, nullptr);

    auto argv = argvOf(spec.executable, spec.arguments);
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
    return std::make_shared<LinuxChildProcess>(std::move(process), spec.onExit,
                                               spec.onStandardError, pid);
}

}  // namespace mev

namespace mev {

void LinuxProcessLauncher::run(const CommandSpec& spec,
                               std::function<void(CommandResult)> completion) {
    auto fail = [&] {
        glib::runOnMainLoop([done = std::move(completion)] { done(CommandResult{}); });
    };
    if (spec.input.size() > kMaxCommandInputBytes) {
        fail();
        return;
    }
    auto launcher = glib::adopt(g_subprocess_launcher_new(static_cast<GSubprocessFlags>(
        G_SUBPROCESS_FLAGS_STDIN_PIPE | G_SUBPROCESS_FLAGS_STDOUT_PIPE |
        G_SUBPROCESS_FLAGS_STDERR_SILENCE)));
    // Lives on this stack frame; the forked child reads its own copy.
    ChildSetup setup{::getpid(), -1};
    g_subprocess_launcher_set_child_setup(launcher.get(), setUpChild, &setup, nullptr);
    auto argv = argvOf(spec.executable, spec.arguments);
    auto process = glib::adopt(g_subprocess_launcher_spawnv(launcher.get(), argv.data(), nullptr));
    if (!process) {
        fail();
        return;
    }
    writeInput(g_subprocess_get_stdin_pipe(process.get()), spec.input);

    auto running = std::make_unique<RunningCommand>();
    running->process = std::move(process);
    running->result.launched = true;
    running->maxOutputBytes = spec.maxOutputBytes;
    running->completion = std::move(completion);
    const auto timeoutMs = static_cast<guint>(std::max(0.0, spec.timeoutSeconds) * 1000);
    running->timeout = g_timeout_add(timeoutMs, RunningCommand::timedOut, running.get());
    RunningCommand::readNext(std::move(running));
}

}  // namespace mev
