// SPDX-License-Identifier: GPL-3.0-or-later
// LinuxProcessLauncher with real child processes.

#include <algorithm>
#include <csignal>
#include <optional>

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <glib.h>
#include <gtest/gtest.h>

#include "TestSupport.hpp"
#include "platform/linux/system/LinuxFileHandle.hpp"
#include "platform/linux/system/LinuxFileSystem.hpp"
#include "platform/linux/system/LinuxProcessLauncher.hpp"

namespace mev {
namespace {

using testing::runUntil;

// A process that has ended but has not been waited for still has its /proc entry, so this turns
// false only once the process has been reaped. Tests that expect no zombie rely on that.
bool processExists(int pid) {
    return g_file_test(("/proc/" + std::to_string(pid)).c_str(), G_FILE_TEST_EXISTS);
}

// For tests that poll isRunning() instead of taking an exit callback. A failed launch is recorded
// without stopping the test and null is returned, so callers assert the pointer before using it.
std::shared_ptr<ChildProcess> launch(const std::string& executable,
                                     std::vector<std::string> arguments,
                                     std::shared_ptr<FileHandle> standardError = nullptr) {
    // The launcher is destroyed on return while the child is still in use, so a child has to work
    // without the launcher that started it.
    LinuxProcessLauncher launcher;
    PlatformError error;
    auto child =
        launcher.launch({executable, std::move(arguments), std::move(standardError), {}}, error);
    EXPECT_TRUE(child) << error.description;
    return child;
}

// The exit is reported once, on the main loop, with the exit code or 128 + the signal.
TEST(ProcessLauncherTest, TheExitIsReportedWithItsCode) {
    struct Case {
        const char* script;
        int code;
    };
    // The shell's $$ is its own process id, so the last script ends itself with SIGTERM, signal
    // 15: 128 + 15 = 143. The other two cover both ends of the exit code range.
    for (const Case& c : {Case{"exit 255", 255}, Case{"exit 0", 0}, Case{"kill -TERM $$", 143}}) {
        SCOPED_TRACE(c.script);
        LinuxProcessLauncher launcher;
        PlatformError error;
        // A vector instead of one int, so that a second report arriving in the same wait would
        // make the comparison fail. It is declared before the child because the callback holds a
        // reference to it.
        std::vector<int> codes;
        ProcessSpec spec{
            "/bin/sh", {"-c", c.script}, nullptr, [&](int code) { codes.push_back(code); }};
        auto child = launcher.launch(spec, error);
        ASSERT_TRUE(child) << error.description;
        // Nothing has run the main loop since the launch, so even a shell that has already ended
        // cannot have been reported yet.
        EXPECT_TRUE(codes.empty()) << "never inside launch()";
        ASSERT_TRUE(runUntil([&] { return !codes.empty(); }));
        EXPECT_EQ(codes, std::vector<int>{c.code});
        EXPECT_FALSE(child->isRunning());
    }
}

TEST(ProcessLauncherTest, StandardErrorThroughAPipeArrivesInPiecesAndEndsBeforeTheExit) {
    LinuxProcessLauncher launcher;
    PlatformError error;
    // Both callbacks write to this one list, which is what makes the order of the stream's end and
    // the exit comparable.
    std::vector<std::string> events;
    std::size_t received = 0;
    std::size_t largestPiece = 0;
    bool nonZero = false;
    ProcessSpec spec{"/bin/sh",
                     {"-c", "head -c 50000000 /dev/zero >&2; printf 'last line\\n' >&2; exit 255"},
                     nullptr,
                     [&](int code) { events.push_back("exit " + std::to_string(code)); },
                     [&](std::string_view bytes) {
                         // An empty piece marks the end of the stream; it carries no data and so
                         // is not counted in the sizes.
                         if (bytes.empty()) {
                             events.push_back("end");
                             return;
                         }
                         received += bytes.size();
                         largestPiece = std::max(largestPiece, bytes.size());
                         // An all-zero piece gives npos in the first search and passes. A piece
                         // with other bytes passes only if it holds the text of the last line, so
                         // stray or damaged bytes in the bulk set the flag.
                         if (bytes.find_first_not_of('\0') != std::string_view::npos &&
                             bytes.find("last line") == std::string_view::npos) {
                             nonZero = true;
                         }
                     }};
    auto child = launcher.launch(spec, error);
    ASSERT_TRUE(child) << error.description;
    EXPECT_EQ(received, 0u) << "never inside launch()";
    // The wait ends as soon as the exit is the latest event. Had the exit come before the stream's
    // end, the list would hold just "exit 255" here and the next comparison would fail.
    ASSERT_TRUE(runUntil([&] { return !events.empty() && events.back().starts_with("exit"); }, 30));
    EXPECT_EQ(events, (std::vector<std::string>{"end", "exit 255"}));
    // head sends 50,000,000 bytes and "last line" with its newline adds 10, so a tail lost when
    // the child exits shows up as a smaller sum.
    EXPECT_EQ(received, 50'000'000u + 10u);
    EXPECT_FALSE(nonZero);
    // Never gathered: what one read takes at most.
    EXPECT_LE(largestPiece, 64u * 1024u);
}

TEST(ProcessLauncherTest, ADroppedHandleReportsNoExit) {
    LinuxProcessLauncher launcher;
    PlatformError error;
    bool reported = false;
    auto child = launcher.launch(
        {"/bin/sh", {"-c", "sleep 0.2"}, nullptr, [&](int) { reported = true; }}, error);
    ASSERT_TRUE(child);
    // Read before the reset, since the handle is the only source of the process id.
    const int pid = child->processId();
    child.reset();
    // Waits for the process to be gone from /proc, so that there is an exit which could have been
    // reported.
    runUntil([&] { return !processExists(pid); }, 5);
    // The condition is never true, so the main loop runs for the full 0.3 seconds and a late
    // callback gets its chance to fire. Without this the final check could pass too early.
    runUntil([] { return false; }, 0.3);
    EXPECT_FALSE(reported);
}

TEST(ProcessLauncherTest, StandardErrorIsAppendedToTheLogAndTheExitedChildIsReaped) {
    testing::TempDir dir;
    const auto log = dir.file("connection.log");
    testing::writeText(log, "earlier run\n");
    LinuxFileSystem files;
    PlatformError error;
    auto handle = files.openForWriting(log, error);
    ASSERT_TRUE(handle);
    // A child writing from offset 0 would overwrite "earlier run", so the position is moved before
    // the launch.
    ASSERT_TRUE(handle->seekToEnd());

    // The child waits for a go-ahead file, so that it cannot exit (and be reaped) before its
    // process id is read.
    const auto go = dir.file("go");
    // After -c and the script, the next argument becomes $0 and the one after it $1; "sh" fills
    // the first place so that the go-ahead path lands in $1.
    auto child = launch("/bin/sh",
                        {"-c",
                         "while [ ! -e \"$1\" ]; do sleep 0.01; done; "
                         "echo to-stdout; echo to-stderr >&2; exit 3",
                         "sh", go},
                        handle);
    ASSERT_TRUE(child);
    // The cast is unchecked and relies on LinuxProcessLauncher creating children of this type.
    const int pid = static_cast<LinuxChildProcess*>(child.get())->pid();
    EXPECT_GT(pid, 0);
    // The script tests only whether the file exists, so empty content is enough to release it.
    testing::writeText(go, "");
    ASSERT_TRUE(runUntil([&] { return !child->isRunning(); }, 5));
    EXPECT_FALSE(child->isRunning()) << "reported running again";
    // "to-stdout" has to be absent: only standard error goes to the log.
    EXPECT_EQ(testing::readText(log), "earlier run\nto-stderr\n");
    // No zombie is left: GLib has waited for it.
    EXPECT_TRUE(runUntil([&] { return !processExists(pid); }, 5));
    // Terminating an exited child is harmless.
    child->terminate();
    EXPECT_TRUE(handle->close());
}

TEST(ProcessLauncherTest, StreamsAreNullDeviceSharedStdinAndTheGivenLog) {
    struct Case {
        const char* name;
        bool withLog;
    };
    for (const Case c : {Case{"log", true}, Case{"no log", false}}) {
        SCOPED_TRACE(c.name);
        testing::TempDir dir;
        const auto report = dir.file("fds");
        const auto log = dir.file("connection.log");
        // Written in both cases, because realpath() further down returns null for a path that does
        // not exist.
        testing::writeText(log, "");
        std::shared_ptr<FileHandle> handle;
        if (c.withLog) {
            // The file system object ends with this block while the handle lives on, so an open
            // handle must not depend on it.
            LinuxFileSystem files;
            PlatformError error;
            handle = files.openForWriting(log, error);
            ASSERT_TRUE(handle);
        }
        // $$ stays the shell's process id inside $(...), so readlink examines the shell's
        // descriptors and not its own, whose output is a pipe. All three are read before printf is
        // redirected to the report, which is $0 here.
        auto child =
            launch("/bin/sh",
                   {"-c",
                    "a=$(readlink /proc/$$/fd/0); b=$(readlink /proc/$$/fd/1); "
                    "c=$(readlink /proc/$$/fd/2); printf '%s\\n' \"$a\" \"$b\" \"$c\" > \"$0\"",
                    report},
                   handle);
        ASSERT_TRUE(child);
        ASSERT_TRUE(runUntil([&] { return !child->isRunning(); }, 5));

        // The child is expected to share this process's standard input, whatever that is in the
        // current run, so the expected value is read and not fixed. g_free() accepts the null of a
        // failed read.
        gchar* ownStdin = g_file_read_link("/proc/self/fd/0", nullptr);
        const std::string expectedStdin = ownStdin ? ownStdin : "";
        g_free(ownStdin);
        // The links in /proc show resolved paths, so a temporary directory reached through a
        // symbolic link would not match as spelled. realpath() allocates with malloc(), hence
        // free() and not g_free().
        gchar* resolvedLog = realpath(log.c_str(), nullptr);
        const std::string expectedErr = c.withLog ? resolvedLog : "/dev/null";
        free(resolvedLog);
        EXPECT_EQ(testing::readText(report), expectedStdin + "\n/dev/null\n" + expectedErr + "\n");
    }
}

TEST(ProcessLauncherTest, TerminateStopsARunningChild) {
    auto child = launch("/bin/sleep", {"30"});
    ASSERT_TRUE(child);
    EXPECT_TRUE(child->isRunning());
    // Runs the main loop for a moment, so that an early exit would be noticed before the second
    // check.
    testing::runFor(0.1);
    EXPECT_TRUE(child->isRunning());
    child->terminate();
    // The limit of 5 is far below the 30 seconds of sleep, so the child cannot pass by ending on
    // its own.
    EXPECT_TRUE(runUntil([&] { return !child->isRunning(); }, 5));
}

TEST(ProcessLauncherTest, MissingProgramFailsWithAnError) {
    LinuxProcessLauncher launcher;
    PlatformError error;
    // The failure is known on return: a null child, with the error filled in and naming the path
    // that was tried.
    auto child = launcher.launch({"/nonexistent/ssh", {"-N"}, nullptr, {}}, error);
    EXPECT_FALSE(child);
    EXPECT_EQ(error.domain, kProcessErrorDomain);
    EXPECT_NE(error.description.find("/nonexistent/ssh"), std::string::npos);
}

TEST(ProcessLauncherTest, ChildDoesNotOutliveAKilledParent) {
    // Orphans come to this process, so it can see how they ended (and reap them).
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    testing::TestProcess parent({MEV_INTEGRATION_HELPER, "spawn-child", "/bin/sleep", "60"},
                                {.captureStdout = true});
    ASSERT_TRUE(parent.started());
    const auto line = parent.readStdoutLine();
    ASSERT_TRUE(line) << "the helper did not start its child";
    // The helper's first output line is the process id of the child it started, a grandchild of
    // this process.
    const pid_t child = std::stoi(*line);
    ASSERT_TRUE(processExists(child));

    ::kill(parent.pid(), SIGKILL);
    // The child is handed over to this process when the helper ends; before that, waitpid() on it
    // would fail with -1.
    ASSERT_TRUE(parent.waitForExit(5));

    int status = 0;
    pid_t reaped = 0;
    ASSERT_TRUE(runUntil(
        [&] {
            // Gives 0 while the child runs, its id once reaped and -1 on error. An error also ends
            // the wait and is then caught by the comparison with the child's id.
            reaped = ::waitpid(child, &status, WNOHANG);
            return reaped != 0;
        },
        5))
        << "the child survived its parent";
    ASSERT_EQ(reaped, child);
    EXPECT_TRUE(WIFSIGNALED(status));
    // A sleep that ran its full 60 seconds would exit normally, so the signal shows that it was
    // ended.
    EXPECT_EQ(WTERMSIG(status), SIGKILL);
    ::prctl(PR_SET_CHILD_SUBREAPER, 0);
}

}  // namespace
}  // namespace mev

namespace mev {
namespace {

// Keeps the launcher alive while the main loop runs. If no result comes in time, the failure is
// recorded and a default result returned, so callers can still compare fields.
CommandResult runToEnd(const CommandSpec& spec) {
    LinuxProcessLauncher launcher;
    std::optional<CommandResult> result;
    launcher.run(spec, [&](CommandResult r) { result = std::move(r); });
    EXPECT_FALSE(result) << "never inside run()";
    EXPECT_TRUE(testing::runUntil([&] { return result.has_value(); }, 10));
    return result.value_or(CommandResult{});
}

// A command's output, its input, its exit, and the bounds that keep a child from holding mev.
TEST(ProcessLauncherTest, ACommandRunsToItsEndWithItsOutput) {
    struct Case {
        const char* name;
        const char* script;
        std::string input;
        std::size_t maxOutput;
        double timeout;
        bool launched;
        int code;
        std::string output;
        bool truncated;
        bool timedOut;
    };
    // Used twice: its first 16,384 bytes are accepted as input, while all 100,000 are refused
    // before anything starts, giving launched false and code -1.
    const std::string big(100000, 'x');
    // 137 is 128 + 9, SIGKILL, for both the output bound and the time-out. "read" fails at end of
    // input, so code 7 shows that empty input is closed and not left open. "exec" makes sleep
    // replace the shell, so the process killed is the one that holds the output.
    const Case cases[] = {
        {"output and code", "printf 'a b\\nc'; exit 3", "", 1024, 10, true, 3, "a b\nc", false,
         false},
        {"input read whole", "cat", "line one\nline two\n", 1024, 10, true, 0,
         "line one\nline two\n", false, false},
        {"input closed: a question gets no answer", "read answer || exit 7", "", 1024, 10, true, 7,
         "", false, false},
        {"input the child never reads", "exit 0", big.substr(0, 16 * 1024), 1024, 10, true, 0, "",
         false, false},
        {"output cut at its bound", "yes", "", 100, 10, true, 137, "", true, false},
        {"killed at its time-out", "exec sleep 30", "", 1024, 0.3, true, 137, "", false, true},
        {"too much input is not sent", "cat", big, 1024, 10, false, -1, "", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CommandSpec spec;
        spec.executable = "/bin/sh";
        spec.arguments = {"-c", c.script};
        spec.input = c.input;
        spec.maxOutputBytes = c.maxOutput;
        spec.timeoutSeconds = c.timeout;
        auto result = runToEnd(spec);
        EXPECT_EQ(result.launched, c.launched);
        EXPECT_EQ(result.exitCode, c.code);
        EXPECT_EQ(result.truncated, c.truncated);
        EXPECT_EQ(result.timedOut, c.timedOut);
        // For "yes" the size has to be exactly the bound, 100 bytes; the text itself is not
        // compared.
        if (c.truncated) {
            EXPECT_EQ(result.output.size(), c.maxOutput);
        } else {
            EXPECT_EQ(result.output, c.output);
        }
    }
    CommandSpec missing;
    missing.executable = "/nonexistent/program";
    // A program that cannot start is also reported through the callback after run() has returned,
    // as runToEnd() checks.
    EXPECT_FALSE(runToEnd(missing).launched);
}

}  // namespace
}  // namespace mev
