#pragma once

#include <functional>
#include <memory>
#include <string>

#include <gio/gio.h>

#include "platform/ChildProcess.hpp"
#include "platform/linux/system/GLibKit.hpp"

namespace mev {

// A launched child. GLib reaps it when it exits, whether or not anyone asks.
class LinuxChildProcess : public ChildProcess {
public:
    LinuxChildProcess(glib::ObjectPtr<GSubprocess> process, std::function<void(int)> onExit);
    ~LinuxChildProcess() override;

    bool isRunning() override;
    void terminate() override;

    // The process id as launched (still reported after the process has exited).
    int pid() const { return pid_; }
    int processId() const override { return pid_; }

private:
    glib::ObjectPtr<GSubprocess> process_;
    // Ends the wait for the exit when the handle goes first; the exit is then not reported.
    glib::ObjectPtr<GCancellable> waiting_;
    int pid_ = 0;
};

// Starts programs with standard output discarded, standard error to a LinuxFileHandle (or
// discarded) and standard input shared with mev. A child is killed when mev dies, however
// mev dies, so no tunnel outlives the program. Call launch() from the main thread: the
// kernel ties that signal to the thread that started the child.
class LinuxProcessLauncher : public ProcessLauncher {
public:
    LinuxProcessLauncher() = default;

    std::shared_ptr<ChildProcess> launch(const ProcessSpec& spec, PlatformError& error) override;
};

// The error domain of a failed launch; the code is GLib's spawn error code.
inline constexpr const char* kProcessErrorDomain = "mev.process";

}  // namespace mev
