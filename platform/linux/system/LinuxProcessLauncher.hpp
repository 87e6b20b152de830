// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <gio/gio.h>

#include "platform/ChildProcess.hpp"
#include "platform/linux/system/GLibKit.hpp"

namespace mev {

// A launched child. GLib reaps it when it exits, whether or not anyone asks.
class LinuxChildProcess : public ChildProcess {
public:
    // `pid` 0: read it from the process (while GLib still knows it).
    LinuxChildProcess(glib::ObjectPtr<GSubprocess> process, std::function<void(int)> onExit,
                      std::function<void(std::string_view)> onStandardError = {}, int pid = 0);
    ~LinuxChildProcess() override;

    bool isRunning() override;
    void terminate() override;

    // The process id as launched (still reported after the process has exited).
    int pid() const { return pid_; }
    int processId() const override { return pid_; }

private:
    glib::ObjectPtr<GSubprocess> process_;
    // Ends the waits for the exit and the output when the handle goes first; neither is then
    // reported.
    glib::ObjectPtr<GCancellable> waiting_;
    int pid_ = 0;
};

// Starts programs with standard output discarded, standard error to a LinuxFileHandle, through
// a pipe to a handler, or discarded, and standard input shared with mev. A child is killed when mev
// dies, however mev dies, so no tunnel outlives the program. Call launch() from the main thread:
// the kernel ties that signal to the thread that started the child.
class LinuxProcessLauncher : public ProcessLauncher {
public:
    LinuxProcessLauncher() = default;

    std::shared_ptr<ChildProcess> launch(const ProcessSpec& spec, PlatformError& error) override;
    void run(const CommandSpec& spec, std::function<void(CommandResult)> completion) override;
};

// The error domain of a failed launch; the code is GLib's spawn error code.
inline constexpr const char* kProcessErrorDomain = "mev.process";

}  // namespace mev
