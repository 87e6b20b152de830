// SPDX-License-Identifier: GPL-3.0-or-later
// The web view with mev's web process extension, in a real WebKitGTK under Xvfb: which frame
// and origin posted each script message, what page script can and cannot change about that,
// where the native side's page events arrive, and how navigations, load failures, the file
// chooser and a crashed page process reach the delegates. Serving the pages is the caller's job
// (server.py).
#include <dirent.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/AppDelegate.hpp"
#include "bridge/ScriptMessages.hpp"
#include "link/ConnectionPage.hpp"
#include "platform/linux/desktop/SandboxProbe.hpp"
#include "platform/linux/ui/LinuxApplication.hpp"
#include "platform/linux/ui/LinuxWebView.hpp"
#include "platform/linux/ui/WebContext.hpp"
#include "program/LinuxPlatform.hpp"
#include "support/GuiCheck.hpp"

namespace mev {
namespace {

using namespace gui;

// Drives one web view through a fixed sequence of scenarios and checks what its delegates are
// told. Recorder, Navigation and Chooser keep growing records; TrustTest notes a record's size
// before an action, runs the main loop, and then looks at what was added. The scenarios share the
// view and the records, so their order matters: the frame checks count messages from an empty
// list, the next ones use the page loaded there, and the crash comes last. The main function hands
// the test to runChecks, whose result is the exit status.
struct Recorder final : ScriptMessageHandler {
    std::vector<ScriptMessage> messages;
    void userContentControllerDidReceive(const ScriptMessage& message) override {
        messages.push_back(message);
    }
};

// One failed load. The two failure callbacks store into the same list, and `provisional` tells
// which of them was called.
struct Failure {
    NavigationError error;
    bool provisional = false;
};

struct Navigation final : NavigationDelegate {
    std::vector<NavigationAction> actions;
    std::vector<Failure> failures;
    int finished = 0;
    std::vector<std::optional<Url>> documents;  // of each finish, in order
    int terminated = 0;
    void webViewDecidePolicyFor(const NavigationAction& action,
                                std::function<void(NavigationPolicy)> decide) override {
        // Recorded before the decision is given, so a cancelled navigation is in the list as well.
        actions.push_back(action);
        // Allows about: addresses and three ports of 127.0.0.1. Port 18789, where the page's
        // outside links lead, is not among them, so navigationPolicy can click those links and
        // stay on its page.
        bool local = action.url && (action.url->scheme == "about" ||
                                    (action.url->host == "127.0.0.1" && action.url->port &&
                                     (*action.url->port == 18787 || *action.url->port == 18788 ||
                                      *action.url->port == 18790)));
        decide(local ? NavigationPolicy::Allow : NavigationPolicy::Cancel);
    }
    void webViewDidFinish(const std::optional<Url>& document) override {
        finished++;
        documents.push_back(document);
    }
    void webViewDidFailProvisionalNavigation(const NavigationError& error) override {
        failures.push_back({error, true});
    }
    void webViewDidFail(const NavigationError& error) override {
        failures.push_back({error, false});
    }
    void webViewWebContentProcessDidTerminate() override { terminated++; }
};

struct Chooser final : WebUIDelegate {
    std::vector<OpenPanelParameters> asked;
    // Set by the test before it clicks; nullopt stands for a cancelled choice.
    std::optional<std::vector<std::string>> answer;
    void webViewRunOpenPanel(
        const OpenPanelParameters& parameters,
        std::function<void(std::optional<std::vector<std::string>>)> completion) override {
        // The question is recorded and then answered within the same call, so `asked` has grown
        // before the page can learn of the files.
        asked.push_back(parameters);
        completion(answer);
    }
};

// The processes below this one: (pid, parent, name of the executable).
struct Process {
    int pid = 0;
    int parent = 0;
    std::string comm;
    // Stays empty when the link cannot be read, as for processes of other users; such an entry
    // still serves as a step between child and parent.
    std::string exe;
};

// Takes a snapshot of /proc, not just of this process's children; webProcess picks out the
// descendants. A process that ends during the walk leaves an empty stat text and is skipped.
std::vector<Process> processes() {
    std::vector<Process> all;
    DIR* proc = opendir("/proc");
    if (!proc) return all;
    while (dirent* entry = readdir(proc)) {
        // Names that are not numbers, such as "self" or "meminfo", give 0 and are passed over.
        int pid = std::atoi(entry->d_name);
        if (pid <= 0) continue;
        std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
        // The name stands in parentheses and may itself contain spaces and parentheses, so its end
        // is the last ')' of the line, not the first.
        auto close = stat.rfind(')');
        auto open = stat.find('(');
        if (close == std::string::npos || open == std::string::npos) continue;
        Process process;
        process.pid = pid;
        process.comm = stat.substr(open + 1, close - open - 1);
        // Two characters past the ')' comes the state letter, which is skipped, and then the
        // parent: "42 (bash) S 7" gives 7. If nothing can be read, the parent stays 0, which
        // matches no entry.
        std::sscanf(stat.c_str() + close + 2, "%*c %d", &process.parent);
        char exe[4096];
        ssize_t length =
            readlink(("/proc/" + std::to_string(pid) + "/exe").c_str(), exe, sizeof exe - 1);
        // readlink writes no terminating NUL, so the length it returns decides how much of the
        // buffer is taken.
        if (length > 0) process.exe.assign(exe, static_cast<size_t>(length));
        all.push_back(process);
    }
    closedir(proc);
    return all;
}

// The web process below us, and whether bubblewrap stands between us and it.
std::optional<std::pair<int, bool>> webProcess() {
    // `find` returns pointers into this vector, so it must not change while the chains are
    // followed.
    std::vector<Process> all = processes();
    auto find = [&](int pid) -> const Process* {
        for (const Process& p : all) {
            if (p.pid == pid) return &p;
        }
        return nullptr;
    };
    for (const Process& p : all) {
        // Linux keeps 15 characters of a process name, so "WebKitWebProcess", which has 16,
        // appears without its last letter.
        if (p.comm != "WebKitWebProces") continue;
        bool underBubblewrap = false;
        // Climbs from parent to parent until this process is met. A chain that ends without
        // meeting it belongs to some other program's web view, and the search goes on with the
        // next candidate.
        for (const Process* up = find(p.parent); up; up = find(up->parent)) {
            if (up->exe == "/usr/bin/bwrap") underBubblewrap = true;
            if (up->pid == getpid()) return std::make_pair(p.pid, underBubblewrap);
        }
    }
    return std::nullopt;
}

// Resident kilobytes of this process's mappings of the JavaScript engine's library: they grow
// by megabytes once the engine runs here.
long javaScriptEngineResidentKB() {
    std::ifstream smaps("/proc/self/smaps");
    std::string line;
    bool engine = false;
    long total = 0;
    while (std::getline(smaps, line)) {
        unsigned long start = 0, end = 0;
        // A mapping starts with a line such as "7f00-7f80 r-xp ... name", and the lines after it
        // describe that mapping until the next such line. Only a line with both addresses gives 2,
        // so "AnonHugePages:", whose A reads as a hex digit, is not taken for one.
        if (std::sscanf(line.c_str(), "%lx-%lx ", &start, &end) == 2) {
            engine = line.find("libjavascriptcoregtk") != std::string::npos;
        } else if (engine && line.rfind("Rss:", 0) == 0) {
            // Skips the four characters of "Rss:"; atol passes over the blanks, so "Rss:   120 kB"
            // adds 120.
            total += std::atol(line.c_str() + 4);
        }
    }
    return total;
}

// The script mev evaluates for one page event.
std::string pageEventScript(const std::string& name, const nlohmann::json& detail) {
    // The dumped JSON stands in the script as an object literal. dump escapes quotes, backslashes
    // and newlines, so text in the detail cannot end the literal early.
    nlohmann::json envelope = {{"name", name}, {"detail", detail}};
    // The surrounding function keeps `e` out of the page's global scope, so one event's script
    // does not clash with the next one's.
    return "(()=>{const e=" + envelope.dump() +
           ";window.dispatchEvent(new CustomEvent(e.name,{detail:e.detail}));})()";
}

class TrustTest final : public ApplicationDelegate {
public:
    TrustTest(LinuxPlatform& platform, std::string base, std::string scratch)
        : platform_(platform), base_(std::move(base)), scratch_(std::move(scratch)) {}

    // The whole test runs inside this one callback. Its waits turn the main loop from within,
    // which is how delegates are called and messages arrive before it returns; terminate then lets
    // runChecks go on to the summary.
    void applicationDidFinishLaunching() override {
        setUp();
        trustedFrames();
        pageEvents();
        navigationPolicy();
        editingCommands();
        fileChooser();
        loadTimeout();
        replacedLoad();
        pageReplacedOnceCommitted();
        connectionPageAfterStrictPage();
        crashedPageProcess();
        platform_.application().terminate();
    }
    void applicationWillTerminate() override {}
    void applicationDidBecomeActive() override {}
    bool applicationShouldHandleReopen(bool) override { return true; }
    bool applicationShouldTerminateAfterLastWindowClosed() override { return false; }

private:
    void setUp() {
        WebViewConfiguration configuration;
        // trustedFrames walks the same three names and expects one message from each frame on each
        // of them.
        for (const char* channel : {"kalvoDownload", "kalvoControl", "mevNative"}) {
            configuration.addScriptMessageHandler(&recorder_, channel);
        }
        // trustedFrames looks for this value in the posted messages: it must be there for the main
        // frame and missing for the others.
        configuration.addUserScript({"window.KALVO_CLIENT = 'mac';", true, true});
        web_ = platform_.makeWebView(configuration);
        web_->setNavigationDelegate(&navigation_);
        web_->setUIDelegate(&chooser_);
        window_ = platform_.makeWindow({900, 700});
        window_->setTitle("trust");
        window_->setContentView(*web_);
        window_->makeKeyAndOrderFront();

        const ui::WebContext& context = platform_.webContext();
        // Printed, not checked, because it depends on the machine. crashedPageProcess asks for
        // bubblewrap only where the sandbox is supported.
        std::printf("sandbox: %s (%s)\n", context.sandbox().supported ? "on" : "off",
                    context.sandbox().reason.c_str());
        check(!context.extensionDirectory().empty(), "the web process extension is found");

        // Event 0 goes out before any load. Here it must not start a web process, and pageEvents
        // checks later that no frame ever heard it.
        web_->evaluateJavaScript(pageEventScript("mev-probe", {{"n", 0}}));
        settle(1);
        check(!webProcess(), "a script with no page loaded starts no web process");
    }

    // What the user's own click would do: the engine's evaluation runs the script with a user
    // gesture, which a file input or a link to a new window needs. Page events carry none.
    void clickAsUser(const std::string& script) {
        // Goes to WebKit directly, past the evaluateJavaScript that mev uses for page events. No
        // callback is given, so a result or an exception is not seen here, and callers wait for
        // the effect of the click instead.
        webkit_web_view_evaluate_javascript(static_cast<LinuxWebView&>(*web_).webView(),
                                            script.data(), static_cast<gssize>(script.size()),
                                            nullptr, nullptr, nullptr, nullptr, nullptr);
    }

    // Gives the message only when there is exactly one; none and two both give null, so a doubled
    // message fails the same check as a lost one. The pointer leads into the recorder's vector and
    // is good only until the next message is appended, so the main loop must not run while it is
    // in use.
    const ScriptMessage* find(const std::string& from, const std::string& channel) {
        const ScriptMessage* found = nullptr;
        int count = 0;
        for (const ScriptMessage& m : recorder_.messages) {
            if (m.name == channel && m.body.is_object() && m.body.value("from", "") == from &&
                m.body.value("channel", "") == channel) {
                found = &m;
                count++;
            }
        }
        return count == 1 ? found : nullptr;
    }

    void trustedFrames() {
        // The last field is the load's deadline in seconds; loadTimeout uses a short one.
        web_->load({"GET", base_ + "/index.html", {}, 30});
        bool ended = waitFor(
            [&] {
                for (const ScriptMessage& m : recorder_.messages) {
                    if (m.body.is_object() && m.body.value("step", "") == "end") return true;
                }
                return false;
            },
            30);
        check(ended, "every frame of the trust page has posted");
        // Leaves time for stray or doubled messages to come in, since the checks below count
        // exactly.
        settle(0.5);

        struct Expected {
            const char* from;
            bool mainFrame;
            SecurityOrigin origin;
        };
        // The sandboxed frame has an opaque origin, which arrives as an empty protocol, an empty
        // host and port 0.
        const Expected table[] = {
            {"main", true, {"http", "127.0.0.1", 18787}},
            {"same", false, {"http", "127.0.0.1", 18787}},
            {"cross", false, {"http", "127.0.0.1", 18788}},
            {"sandboxed", false, {"", "", 0}},
        };
        for (const Expected& expected : table) {
            for (const char* channel : {"kalvoDownload", "kalvoControl", "mevNative"}) {
                std::string what = std::string(expected.from) + " frame on " + channel;
                const ScriptMessage* m = find(expected.from, channel);
                check(m != nullptr, what + ": exactly one message");
                // A missing message has already failed its check; the checks below would
                // dereference the null.
                if (!m) continue;
                check(m->isMainFrame == expected.mainFrame, what + ": main-frame flag");
                check(m->origin.protocol == expected.origin.protocol &&
                          m->origin.host == expected.origin.host &&
                          m->origin.port == expected.origin.port,
                      what + ": origin " + m->origin.protocol + "://" + m->origin.host + ":" +
                          std::to_string(m->origin.port));
                check(m->body.value("intact", false),
                      what + ": the page could not replace postMessage");
                // contains has to come first: the body is const here, and reading a missing key of
                // a const JSON object with [] is undefined.
                bool clientSeen = m->body.contains("client") && m->body["client"] == "mac";
                check(clientSeen == expected.mainFrame,
                      what + ": the user script ran in the main frame only");
                // The same-origin frame shares the main frame's origin and must still be refused,
                // so a trustedMessage that went by origin alone would fail here.
                check(trustedMessage(*m) == expected.mainFrame,
                      what + (expected.mainFrame ? ": trusted" : ": not trusted"));
            }
        }
        bool unserialisable = false;
        for (const ScriptMessage& m : recorder_.messages) {
            if (m.body.is_object() && m.body.contains("bad")) unserialisable = true;
        }
        check(!unserialisable, "cyclic, BigInt and deeply nested bodies are dropped");
        // Four frames on three channels make 12, and the message that marks the end makes 13. A
        // new frame, channel or post in the trust page changes this number.
        check(recorder_.messages.size() == 13,
              "no other messages (" + std::to_string(recorder_.messages.size()) + ")");
    }

    // Page events reach the main frame's listeners in the page's own world, not a frame's, and
    // fire without the JavaScript engine running in this process.
    void pageEvents() {
        // The reports of event n from one frame.
        auto reports = [&](const std::string& from, int n) {
            // Holds copies, so the details stay valid when more messages arrive.
            std::vector<nlohmann::json> details;
            for (const ScriptMessage& m : recorder_.messages) {
                if (!m.body.is_object() || m.body.value("event", "") != "mev-probe" ||
                    m.body.value("from", "") != from) {
                    continue;
                }
                nlohmann::json detail = m.body.value("detail", nlohmann::json());
                // A detail without a number counts as -1, which is never asked for.
                if (detail.is_object() && detail.value("n", -1) == n) details.push_back(detail);
            }
            return details;
        };
        auto heard = [&](const std::string& from, int n) {
            return static_cast<int>(reports(from, n).size());
        };
        // Has to be measured before clickAsUser is first used, because WebKit's own evaluation may
        // start the engine in this process. That is why this scenario runs ahead of
        // navigationPolicy.
        long engineBefore = javaScriptEngineResidentKB();

        // Mixes Cyrillic, quotes, a backslash, a newline, U+2028 and a closing script tag, each of
        // which could be damaged when text is put into a script. The same value is compared with
        // what the page sends back.
        const nlohmann::json text = "«кавычки» \"quoted\" back\\slash\nline\u2028sep </script>";
        web_->evaluateJavaScript(pageEventScript("mev-probe", {{"n", 1}, {"text", text}}));
        // A script that throws leaves nothing behind that stops the next one.
        web_->evaluateJavaScript("throw new Error('thrown by a page script')");
        web_->evaluateJavaScript(pageEventScript("mev-probe", {{"n", 2}}));
        // Not valid UTF-8, or holding a NUL: dropped whole, never run cut short.
        web_->evaluateJavaScript(pageEventScript("mev-probe", {{"n", 3}}) + "/*\xff*/");
        // The event script is finished before anything odd is added, here and for event 3: dump
        // throws on invalid UTF-8 and would turn a NUL into an escape. What stands before the NUL
        // is a complete script, so if it were cut off there, event 4 would be heard and the check
        // below would fail.
        std::string withNul = pageEventScript("mev-probe", {{"n", 4}});
        // Built with an explicit length, since appending the literal "\0" would append nothing.
        withNul += std::string(1, '\0') + "throw 0";
        web_->evaluateJavaScript(withNul);
        web_->evaluateJavaScript(pageEventScript("mev-probe", {{"n", 5}}));
        // Event 5 is sent last and so marks the end of the batch; the pause after it lets late or
        // repeated reports in before they are counted.
        check(waitFor([&] { return heard("main", 5) > 0; }, 10), "page events reach the page");
        settle(1);

        check(heard("main", 1) == 1 && heard("main", 2) == 1 && heard("main", 5) == 1,
              "the main frame's listener hears each event once");
        std::vector<nlohmann::json> first = reports("main", 1);
        check(first.size() == 1 && first[0].value("text", nlohmann::json()) == text,
              "the detail's text arrives unchanged");
        check(heard("main", 0) == 0, "the script sent before any page was loaded never runs");
        check(heard("main", 3) == 0 && heard("main", 4) == 0,
              "a script that is not valid UTF-8 or holds a NUL is not run");
        for (const char* frame : {"same", "cross", "sandboxed"}) {
            int count = 0;
            // Covers all the events sent so far, 0 to 5, including those that should not have run
            // anywhere.
            for (int n = 0; n <= 5; n++) count += heard(frame, n);
            check(count == 0, std::string("the ") + frame + " frame hears no page event");
        }

        long engineAfter = javaScriptEngineResidentKB();
        std::printf("JavaScript engine library resident in this process: %ld kB, then %ld kB\n",
                    engineBefore, engineAfter);
        // The bound is in kilobytes, so growth of less than 2 MB is accepted and the megabytes of
        // a started engine are not.
        check(engineAfter - engineBefore < 2048,
              "firing page events does not start the JavaScript engine in this process");
    }

    void navigationPolicy() {
        // Reads the actions recorded while trustedFrames loaded its page. Port 18788 serves the
        // cross-origin frame, and the main page comes from 18787, so an action with that port is a
        // frame's load.
        bool sawCrossFrame = false;
        for (const NavigationAction& action : navigation_.actions) {
            if (action.url && action.url->port == 18788) sawCrossFrame = true;
        }
        check(sawCrossFrame, "frame loads are put to the navigation delegate");

        // The old size is the index of the first new action: with 7 recorded, the click's is
        // actions[7]. The size is tested again after the wait, because a failed wait would leave
        // that index out of range.
        std::size_t before = navigation_.actions.size();
        std::size_t failuresBefore = navigation_.failures.size();
        web_->evaluateJavaScript("document.getElementById('outside').click()");
        check(waitFor([&] { return navigation_.actions.size() > before; }, 10),
              "a clicked link is put to the navigation delegate");
        if (navigation_.actions.size() > before) {
            const NavigationAction& click = navigation_.actions[before];
            check(click.type == NavigationType::LinkActivated, "the click is a link activation");
            check(click.url && click.url->scheme == "http" && click.url->host == "127.0.0.1" &&
                      click.url->port == 18789,
                  "the link's scheme, host and written port");
        }

        // A link that opens a new window is put to the delegate like any other click.
        before = navigation_.actions.size();
        clickAsUser("document.getElementById('blank').click()");
        check(waitFor([&] { return navigation_.actions.size() > before; }, 10),
              "a link to a new window is put to the navigation delegate");
        if (navigation_.actions.size() > before) {
            const NavigationAction& click = navigation_.actions[before];
            check(click.type == NavigationType::LinkActivated && click.url &&
                      click.url->text == "http://127.0.0.1:18789/new-window",
                  "the new-window link is a link activation with its address");
        }
        // That something does not happen can only be seen by waiting. The failure count dates from
        // before the first click, so this covers both cancelled links.
        settle(1);
        check(navigation_.failures.size() == failuresBefore,
              "a cancelled navigation reports no failure");
        auto url = web_->url();
        check(url && url->port == 18787, "the page stays where it was");
        // For comparison with the figures of pageEvents: by now clickAsUser has run a script
        // through WebKit's own evaluation. Nothing is checked, as the size depends on the library.
        std::printf(
            "JavaScript engine library resident after the engine's own evaluation: %ld kB\n",
            javaScriptEngineResidentKB());
    }

    // The edit menu's commands work on the page's focused field.
    void editingCommands() {
        auto& application = static_cast<LinuxApplication&>(platform_.application());
        // evaluateJavaScript hands back no value, so the page is asked to post its text, and the
        // newest message is read once the list has grown. Without an answer in 10 seconds the
        // result is nullopt, which equals no string, not even "", so the comparison fails.
        auto text = [&]() -> std::optional<std::string> {
            std::size_t before = recorder_.messages.size();
            web_->evaluateJavaScript("reportText()");
            if (!waitFor([&] { return recorder_.messages.size() > before; }, 10)) {
                return std::nullopt;
            }
            const ScriptMessage& m = recorder_.messages.back();
            if (!m.body.is_object() || !m.body.contains("text")) return std::nullopt;
            return m.body["text"].get<std::string>();
        };
        web_->evaluateJavaScript(
            "const t = document.getElementById('text'); t.focus(); t.value = 'привет';");
        check(text() == "привет", "the field holds the typed text");
        application.performMenuCommand(MenuCommand::SelectAll);
        application.performMenuCommand(MenuCommand::Cut);
        // The commands take effect in the page's process, so the field is given a moment before
        // its text is asked for. The cut also fills the clipboard for the paste that follows.
        settle(0.3);
        check(text() == "", "select all and cut empty it");
        application.performMenuCommand(MenuCommand::Paste);
        settle(0.3);
        check(text() == "привет", "paste brings it back");
        // The text is still selected when the first paste comes, so that paste replaces it and
        // leaves one word; the second adds another. Two pastes therefore make "приветпривет", not
        // three words.
        application.performMenuCommand(MenuCommand::SelectAll);
        application.performMenuCommand(MenuCommand::Copy);
        application.performMenuCommand(MenuCommand::Paste);
        application.performMenuCommand(MenuCommand::Paste);
        settle(0.3);
        check(text() == "приветпривет", "copy keeps the text, paste adds it");
        // Takes back the second paste alone, so one word is left, not an empty field.
        application.performMenuCommand(MenuCommand::Undo);
        settle(0.3);
        check(text() == "привет", "undo takes back a paste");
    }

    void fileChooser() {
        std::string one = scratch_ + "/a.txt";
        std::string two = scratch_ + "/b.txt";
        // The temporary stream is closed at the end of the statement, so the file is complete on
        // disk before the chooser names it.
        std::ofstream(one) << "a";
        std::ofstream(two) << "b";
        // The newest message wins, as the same input is used several times. As with `find`, the
        // pointer must not be kept across a wait.
        auto chosen = [&](const std::string& input) -> const ScriptMessage* {
            const ScriptMessage* last = nullptr;
            for (const ScriptMessage& m : recorder_.messages) {
                if (m.body.is_object() && m.body.value("chooser", "") == input) last = &m;
            }
            return last;
        };

        // A page event gives the page no user activation to open a chooser with.
        web_->evaluateJavaScript("document.getElementById('single').click()");
        // Gives a chooser that should not open the time to do so.
        settle(1);
        check(chooser_.asked.empty(), "a page event cannot open the file chooser");

        // The chooser answers during the request itself, so the answer has to be in place before
        // the click.
        chooser_.answer = std::vector<std::string>{one};
        clickAsUser("document.getElementById('single').click()");
        check(waitFor([&] { return chosen("single") != nullptr; }, 10),
              "a single file reaches the page");
        // The list was empty until now, so its size counts the requests of this scenario: 1 here,
        // then 2, 3 and 4.
        check(chooser_.asked.size() == 1 && !chooser_.asked[0].allowsMultipleSelection,
              "a plain file input asks for one file");
        if (auto* m = chosen("single")) {
            // The page is told bare names; the scratch directory is not part of them.
            check(m->body["files"] == nlohmann::json::array({"a.txt"}), "the page got a.txt");
        }

        chooser_.answer = std::vector<std::string>{one, two};
        clickAsUser("document.getElementById('multiple').click()");
        check(waitFor([&] { return chosen("multiple") != nullptr; }, 10),
              "several files reach the page");
        check(chooser_.asked.size() == 2 && chooser_.asked[1].allowsMultipleSelection,
              "a multiple file input asks for several files");
        if (auto* m = chosen("multiple")) {
            check(m->body["files"] == nlohmann::json::array({"a.txt", "b.txt"}),
                  "the page got both files in order");
        }

        // Cancelled: the page's choice stays as it was, and the input can ask again.
        chooser_.answer = std::nullopt;
        std::size_t messages = recorder_.messages.size();
        clickAsUser("document.getElementById('multiple').click()");
        check(waitFor([&] { return chooser_.asked.size() == 3; }, 10), "the input asks again");
        // The chooser has already answered by now; the pause is for a message that the page might
        // still post.
        settle(1);
        check(recorder_.messages.size() == messages, "a cancelled choice changes nothing");
        chooser_.answer = std::vector<std::string>{two};
        clickAsUser("document.getElementById('multiple').click()");
        // Waits for the request, not for the page's message about b.txt. That message may arrive
        // during the next scenarios, which count failures and finished loads instead.
        check(waitFor([&] { return chooser_.asked.size() == 4; }, 10),
              "after a cancel the page can open the chooser again");
    }

    void loadTimeout() {
        std::size_t failures = navigation_.failures.size();
        int finished = navigation_.finished;
        // The load has 2 seconds and the wait 10, so its own deadline is what has to end it.
        web_->load({"GET", "http://127.0.0.1:18790/", {}, 2});
        check(waitFor([&] { return navigation_.failures.size() > failures; }, 10),
              "a load that gets no answer fails");
        if (navigation_.failures.size() > failures) {
            // Reads the first failure added since the load began, not the latest, so a second one
            // cannot hide it.
            const Failure& failure = navigation_.failures[failures];
            check(failure.provisional, "before anything arrived, the failure is provisional");
            check(failure.error.code == LinuxWebView::kTimedOutCode &&
                      failure.error.code != kNavigationCancelledCode,
                  "the time-out is reported as a time-out, not as a cancellation");
        }
        settle(0.5);
        // Stopping a load on time-out could also be reported as a cancellation; the pause and the
        // exact count would show that second report.
        check(navigation_.failures.size() == failures + 1, "one failure per load");
        check(navigation_.finished == finished, "a failed load does not finish");
    }

    void replacedLoad() {
        std::size_t failures = navigation_.failures.size();
        int finished = navigation_.finished;
        // A deadline of 30 seconds lies well beyond the waits here, so a failure seen now comes
        // from the replacement, not from a time-out.
        web_->load({"GET", "http://127.0.0.1:18790/replaced", {}, 30});
        // Lets the first load get under way, so that there is something to replace.
        settle(0.5);
        web_->loadHTMLString("<!doctype html><title>replacement</title><p>replacement</p>");
        check(waitFor([&] { return navigation_.finished > finished; }, 10),
              "the replacing page finishes");
        // Looks through all failures since the start, because the cancellation need not be the
        // first of them.
        bool cancelled = false;
        for (std::size_t i = failures; i < navigation_.failures.size(); i++) {
            cancelled = cancelled || navigation_.failures[i].error.code == kNavigationCancelledCode;
        }
        check(cancelled, "the replaced load fails as cancelled");
        auto url = web_->url();
        check(url && url->scheme == "about" && !url->host && !url->port,
              "a page from a string has an about: address without host and port");
    }

    // A load asked for right after a string page committed: the engine reports that page's end
    // under the new load's address. The page's end is told as the page's, and the new load
    // keeps its deadline.
    void pageReplacedOnceCommitted() {
        struct Replace {
            LinuxWebView* web;
            UrlRequest next;
            // The next load commits too and reaches the same handler. Without this flag it would
            // be replaced by itself again and again.
            bool done = false;
        };
        // Captures nothing, because GLib calls a plain C function; what it needs comes through
        // `data`.
        auto atCommit = [](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
            auto* replace = static_cast<Replace*>(data);
            // The event is tested first: exchange then runs only at a commit, and earlier load
            // events leave the flag alone.
            if (event != WEBKIT_LOAD_COMMITTED || std::exchange(replace->done, true)) return;
            // Starts the new load from inside the commit signal, before the string page has
            // finished; that overlap is the case under test.
            replace->web->load(replace->next);
        };
        auto run = [&](const std::string& next, double deadline) {
            auto& web = static_cast<LinuxWebView&>(*web_);
            // The handler gets its address, so it must outlive the connection. The connection is
            // declared after it and is therefore destroyed first.
            Replace replace{&web, {"GET", next, {}, deadline}};
            glib::SignalConnection connection(
                web.webView(),
                g_signal_connect(web.webView(), "load-changed", G_CALLBACK(+atCommit), &replace));
            web_->loadHTMLString("<!doctype html><title>page</title><p>page</p>");
            check(waitFor([&] { return replace.done; }, 10), "the page commits");
            return replace.done;
        };

        std::size_t reported = navigation_.documents.size();
        if (run(base_ + "/index.html", 30)) {
            check(waitFor([&] { return navigation_.documents.size() >= reported + 2; }, 10),
                  "the page and the load after it both finish");
            // Lets a surplus finish arrive; it would lengthen the joined text and fail the
            // comparison.
            settle(0.5);
            std::string told;
            for (std::size_t i = reported; i < navigation_.documents.size(); i++) {
                const auto& document = navigation_.documents[i];
                // Joins the addresses in order, with "none" for a finish that names no document,
                // so one comparison covers order, number and addresses.
                told += (told.empty() ? "" : " ") + (document ? document->text : "none");
            }
            check(told == "about:blank " + base_ + "/index.html",
                  "the page's end is told as about:blank, the load's under its address (" + told +
                      ")");
        }

        std::size_t failures = navigation_.failures.size();
        // Nothing answers on this port, so the load can end only by its 2 seconds. If replacing
        // the page had lost that deadline, no failure would come within the wait.
        if (run("http://127.0.0.1:18790/after-page", 2)) {
            check(waitFor([&] { return navigation_.failures.size() > failures; }, 10),
                  "a load that replaced a committed page still times out");
            if (navigation_.failures.size() > failures) {
                check(navigation_.failures[failures].error.code == LinuxWebView::kTimedOutCode,
                      "as a time-out");
            }
        }
    }

    // A page whose server forbids inline style and script sends itself to about:blank; the
    // connection page shown after that is styled and its button posts.
    void connectionPageAfterStrictPage() {
        int finished = navigation_.finished;
        web_->load({"GET", base_ + "/strict.html", {}, 30});
        check(waitFor([&] { return navigation_.finished > finished; }, 10),
              "the strict page finishes");
        // Taken anew before each step: the wait looks for an increase, and an old value would be
        // satisfied by the previous page's finish.
        finished = navigation_.finished;
        web_->evaluateJavaScript("location = 'about:blank'");
        check(waitFor(
                  [&] {
                      auto url = web_->url();
                      // Both are needed: the counter shows that a load has ended since, and the
                      // address shows that the view has reached about:.
                      return navigation_.finished > finished && url && url->scheme == "about";
                  },
                  10),
              "the strict page leaves for about:blank");

        finished = navigation_.finished;
        web_->loadHTMLString(std::string(kConnectionPage));
        check(waitFor([&] { return navigation_.finished > finished; }, 10),
              "the connection page finishes");
        auto url = web_->url();
        check(url && url->text == "about:blank",
              "the connection page reports about:blank (" + (url ? url->text : "none") + ")");

        // The page computes its own background colour and posts it. If the strict page's ban on
        // inline style still held, the colour would be another one.
        std::size_t before = recorder_.messages.size();
        web_->evaluateJavaScript(
            "window.webkit.messageHandlers.mevNative.postMessage({from: 'connection', "
            "background: getComputedStyle(document.body).backgroundColor})");
        check(waitFor([&] { return recorder_.messages.size() > before; }, 10),
              "the connection page answers");
        if (recorder_.messages.size() > before) {
            const ScriptMessage& m = recorder_.messages.back();
            // A body of another shape gives an empty string, which fails the comparison instead of
            // throwing.
            std::string background = m.body.is_object() ? m.body.value("background", "") : "";
            check(background == "rgb(250, 251, 247)",
                  "the connection page's own style applies (" + background + ")");
        }

        // Moved past the colour message, so that the search below starts at what the click causes.
        before = recorder_.messages.size();
        clickAsUser("document.querySelector('button').click()");
        const ScriptMessage* retry = nullptr;
        waitFor(
            [&] {
                // Searches from `before` again on each call. waitFor calls this once more before
                // it returns, so `retry` points into the vector as it then stands, even if it has
                // grown and moved.
                for (std::size_t i = before; i < recorder_.messages.size(); i++) {
                    const ScriptMessage& m = recorder_.messages[i];
                    if (m.name == "kalvoControl" && m.body == "retry") retry = &m;
                }
                return retry != nullptr;
            },
            10);
        check(retry != nullptr, "the connection page's button posts retry");
        if (retry) {
            // A page at about:blank loaded from a string has no web origin, which shows as an
            // empty protocol and host, as with the sandboxed frame.
            check(
                retry->isMainFrame && retry->origin.protocol.empty() && retry->origin.host.empty(),
                "the retry comes from the main frame with an opaque origin (" +
                    retry->origin.protocol + "://" + retry->origin.host + ")");
        }
    }

    void crashedPageProcess() {
        // A fresh look at /proc, since the loads before this may have changed the web process.
        auto process = webProcess();
        check(process.has_value(), "the web process runs");
        if (!process) return;
        if (platform_.webContext().sandbox().supported) {
            check(process->second, "the web process runs inside bubblewrap");
        }
        // SIGKILL cannot be caught, so the process ends without a word and the engine has to
        // notice by itself.
        kill(process->first, SIGKILL);
        check(waitFor([&] { return navigation_.terminated == 1; }, 10),
              "a killed page process is reported once");
        if (navigation_.terminated != 1) return;
        // Nobody is left to hear event 6. The check is that a script alone starts no process, as
        // in setUp before the first load.
        web_->evaluateJavaScript(pageEventScript("mev-probe", {{"n", 6}}));
        settle(1);
        check(!webProcess(), "a script after the page process ended starts no new one");
        // Has to follow at once: the first round there needs the crash made here and a view
        // without a page process.
        loadsAfterCrash();
    }

    // After a crash mev shows a page from a string and asks for the client moments later, while
    // the new page process starts. The engine may then drop the second load without a word and
    // finish only the page; the load must still arrive, not wait out its deadline. It does not
    // happen every time, so several crashes are tried, at a few spacings.
    void loadsAfterCrash() {
        const std::string address = base_ + "/frame.html?name=after-crash";
        // A gap of 0 makes settle return without turning the main loop, so the load follows the
        // page directly. Each spacing comes up twice.
        for (double gap : {0.0, 0.02, 0.05, 0.0, 0.02, 0.05}) {
            std::size_t reported = navigation_.documents.size();
            web_->loadHTMLString("<!doctype html><title>page</title><p>page</p>");
            settle(gap);
            // The wait below ends after 5 seconds and the deadline after 30, so a load that was
            // dropped and merely waits for its time-out counts as not arrived.
            web_->load({"GET", address, {}, 30});
            bool arrived = waitFor(
                [&] {
                    for (std::size_t i = reported; i < navigation_.documents.size(); i++) {
                        // Goes by address, because the string page finishes too and its end alone
                        // must not pass for the load's.
                        const auto& document = navigation_.documents[i];
                        if (document && document->text == address) return true;
                    }
                    return false;
                },
                5);
            char spacing[32];
            std::snprintf(spacing, sizeof spacing, "%.2f s", gap);
            check(arrived, std::string("a load asked for just after a crash arrives (") + spacing +
                               " after the page)");
            // Later rounds would start from a view in an unknown state, so one failure ends the
            // series.
            if (!arrived) return;
            auto process = webProcess();
            if (!process) return;
            // The counter runs on from the earlier crashes, so the kill is recognised by an
            // increase and not by a fixed number. This crash is the starting point of the next
            // round.
            int terminated = navigation_.terminated;
            kill(process->first, SIGKILL);
            if (!waitFor([&] { return navigation_.terminated > terminated; }, 10)) return;
        }
    }

    // Held by reference: main declares the platform before the test, so it outlives the test and
    // the view and window made from it.
    LinuxPlatform& platform_;
    std::string base_;
    std::string scratch_;
    // The web view holds plain pointers to this and the two delegates below. Members are destroyed
    // in reverse order, so declaring these before web_ keeps them alive until the view is gone.
    Recorder recorder_;
    Navigation navigation_;
    Chooser chooser_;
    std::unique_ptr<WebView> web_;
    // Declared after the view it shows, so the window is destroyed first and never holds a content
    // view that no longer exists.
    std::unique_ptr<Window> window_;
};

}  // namespace
}  // namespace mev

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: mev_gui_trust EXTENSION_DIR BASE_URL SCRATCH_DIR\n");
        // Tells wrong usage apart from failed checks, for which summary returns 1.
        return 2;
    }
    mev::LinuxPlatformOptions options = mev::gui::testOptions("org.mev.Mev.TrustTest");
    // Must be set before the platform is built from these options; setUp then checks that the
    // extension was found.
    options.webExtensionDirectory = argv[1];
    mev::LinuxPlatform platform(options);
    mev::TrustTest test(platform, argv[2], argv[3]);
    return mev::gui::runChecks(platform.application(), test);
}
