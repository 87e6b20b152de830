// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "link/HostKeys.hpp"
#include "link/KeySetup.hpp"
#include "tests/fake/FakePlatform.hpp"
#include "tests/unit/link/SshTools.hpp"

namespace mev {
namespace {

// Tests the two helpers behind the first-connection dialogs directly, without the app: one
// examines a server's host keys and the other the user's own key. Both run ssh tools through the
// fake processes and report later through a callback, so the fixture runs the queue before it
// reads a report. A report is then turned into a dialog, and the same report is passed on to
// trust() or create(), the calls that change files. Much of the testing is about refusals: a
// changed key, a server that cannot be examined or a key file already there must leave the disk as
// it was.
class HostKeysTest : public ::testing::Test {
protected:
    HostKeysTest() {
        platform.fakeProcesses.answer = [this](const CommandSpec& spec) { return tools(spec); };
        platform.fakeFiles.directories.insert("/etc");
        platform.fakeFiles.directories.insert("/etc/ssh");
    }

    // Runs one check to its end. The report must not arrive inside the call, only once the queue
    // runs. If none comes, the test is marked as failed and gets an empty report, so the caller
    // does not read an empty optional.
    HostKeyReport check(const std::string& destination = "mev-demo") {
        std::optional<HostKeyReport> report;
        keys.check(destination, [&](HostKeyReport r) { report = std::move(r); });
        EXPECT_FALSE(report) << "reported inside check()";
        platform.fakeQueue.runUntilIdle();
        EXPECT_TRUE(report);
        return report.value_or(HostKeyReport{});
    }

    // Finds the first command with this program and first argument, which is enough to tell the
    // uses of ssh-keygen apart: -F, -l and -q. The result is null if there is none, and otherwise
    // points into the list of commands, so it should be used before more are run or the list is
    // cleared.
    const CommandSpec* ran(const std::string& executable, const std::string& first) const {
        for (const auto& spec : platform.fakeProcesses.commands) {
            if (spec.executable == executable && !spec.arguments.empty() &&
                spec.arguments[0] == first)
                return &spec;
        }
        return nullptr;
    }

    // Declared before keys, which takes the platform's fakes when it is built; members are
    // initialized in the order of their declaration.
    fake::FakePlatform platform;
    Tools tools;
    HostKeys keys{platform.fakeProcesses, platform.fakeFiles};
};

TEST_F(HostKeysTest, AnUnknownServerShowsEachKeyAndTrustWritesExactlyThose) {
    platform.fakeFiles.files[kKnownHosts] = "other.example ssh-ed25519 AAAAold";  // no line end
    auto report = check();
    EXPECT_EQ(report.verdict, HostKeyReport::Verdict::Unknown);
    EXPECT_EQ(report.host, "127.0.0.1");
    EXPECT_EQ(report.port, 2222);
    ASSERT_EQ(report.keys.size(), 2u);
    EXPECT_EQ(report.keys[1].type, "ED25519");
    EXPECT_EQ(report.keys[1].fingerprint, "SHA256:edPRINT");

    // Every tool got its values as single arguments, the host after "--".
    const auto* scan = ran(ssh::kKeyscan, "-T");
    ASSERT_TRUE(scan);
    EXPECT_EQ(scan->arguments,
              (std::vector<std::string>{"-T", "5", "-p", "2222", "--", "127.0.0.1"}));
    // The scanned lines go to ssh-keygen on its input, so the fingerprints belong to exactly the
    // lines that trust() writes later.
    const auto* print = ran(ssh::kKeygen, "-l");
    ASSERT_TRUE(print);
    EXPECT_EQ(print->input, "[127.0.0.1]:2222 ssh-rsa " + std::string(kRsa) +
                                "\n[127.0.0.1]:2222 ssh-ed25519 " + kEd25519 + "\n");
    // known_hosts writes a host with a port other than 22 as [host]:port, so the lookup has to use
    // the same form or it would miss a stored key.
    const auto* look = ran(ssh::kKeygen, "-F");
    ASSERT_TRUE(look);
    EXPECT_EQ(look->arguments,
              (std::vector<std::string>{"-F", "[127.0.0.1]:2222", "-f", kKnownHosts}));

    auto dialog = hostKeyDialog(report);
    // trustButton is an optional index into the buttons and is empty when trusting is not
    // possible. The default button is the refusal, so trusting takes a deliberate choice.
    ASSERT_TRUE(dialog.trustButton);
    EXPECT_EQ(dialog.dialog.buttons.at(*dialog.trustButton), "Доверять этому серверу");
    EXPECT_EQ(dialog.dialog.buttons.at(dialog.dialog.defaultButton), "Отмена");
    std::string shown;
    for (const auto& block : dialog.dialog.blocks) shown += block.text + "\n";
    EXPECT_NE(shown.find("RSA  SHA256:rsaPRINT\nED25519  SHA256:edPRINT"), std::string::npos);
    EXPECT_NE(shown.find("127.0.0.1, порт 2222"), std::string::npos);
    EXPECT_NE(shown.find("администратор"), std::string::npos);

    PlatformError error;
    ASSERT_TRUE(keys.trust(report, error));
    // The old entry had no line break at its end, so one is added before the first new line.
    // Otherwise the two would run together and neither could be read.
    EXPECT_EQ(platform.fakeFiles.files[kKnownHosts],
              "other.example ssh-ed25519 AAAAold\n[127.0.0.1]:2222 ssh-rsa " + std::string(kRsa) +
                  "\n[127.0.0.1]:2222 ssh-ed25519 " + kEd25519 + "\n");
}

TEST_F(HostKeysTest, TrustMakesTheFolderAndHashesWhenSshDoes) {
    // With hashed names in ssh's configuration, the scan asks for hashed lines too, so the file
    // does not reveal the host in plain text.
    tools.config = configOutput("hashknownhosts yes\n");
    tools.keyscan = "|1|c2FsdA==|aGFzaA== ssh-ed25519 " + std::string(kEd25519) +
                    "\n[127.0.0.1]:2222 ssh-rsa " + kRsa + "\n";  // an unhashed one is left out
    tools.fingerprints = "256 SHA256:edPRINT |1|c2FsdA==|aGFzaA== (ED25519)\n";
    auto report = check();
    ASSERT_EQ(report.verdict, HostKeyReport::Verdict::Unknown);
    const auto* scan = ran(ssh::kKeyscan, "-T");
    ASSERT_TRUE(scan);
    // The option comes after "-T 5 -p 2222", at index 4, and so before the "--" that ends the
    // options.
    EXPECT_EQ(scan->arguments.at(4), "-H");
    ASSERT_EQ(report.keys.size(), 1u);

    PlatformError error;
    ASSERT_TRUE(keys.trust(report, error));
    // The fixture makes no .ssh folder, so this one can only come from trust().
    EXPECT_TRUE(platform.fakeFiles.directories.contains("/home/user/.ssh"));
    EXPECT_EQ(platform.fakeFiles.files[kKnownHosts],
              "|1|c2FsdA==|aGFzaA== ssh-ed25519 " + std::string(kEd25519) + "\n");
}

TEST_F(HostKeysTest, AKnownKeyOfTheHostMakesAWarningThatAcceptsNothing) {
    const std::string before = "[127.0.0.1]:2222 ssh-ed25519 AAAAold\n";
    platform.fakeFiles.files[kKnownHosts] = before;
    // What ssh-keygen -F prints when the host is already stored. The number in the comment is
    // where the report's line number 1 comes from.
    tools.found[kKnownHosts] = "# Host [127.0.0.1]:2222 found: line 1 \n" + before;
    auto report = check();
    EXPECT_EQ(report.verdict, HostKeyReport::Verdict::Changed);
    ASSERT_EQ(report.oldLines.size(), 1u);
    EXPECT_EQ(report.oldLines[0].number, 1);
    // A changed key leaves the report without lines to write, although the new fingerprint is
    // still shown in the dialog.
    EXPECT_TRUE(report.lines.empty());

    auto dialog = hostKeyDialog(report);
    EXPECT_FALSE(dialog.trustButton);
    EXPECT_TRUE(dialog.dialog.warning);
    EXPECT_EQ(dialog.dialog.buttons, std::vector<std::string>{"Закрыть"});
    std::string shown;
    for (const auto& block : dialog.dialog.blocks) shown += block.text + "\n";
    EXPECT_NE(shown.find("атака"), std::string::npos);
    // Both sides are shown: the fingerprint the server offers now, and the stored line with its
    // file and number, so the user can find the old entry.
    EXPECT_NE(shown.find("SHA256:edPRINT"), std::string::npos);
    EXPECT_NE(shown.find(std::string(kKnownHosts) + ", строка 1:"), std::string::npos);
    EXPECT_NE(shown.find("[127.0.0.1]:2222 ssh-ed25519 AAAAold"), std::string::npos);

    // Even asked to, it writes nothing for a changed key.
    PlatformError error;
    EXPECT_FALSE(keys.trust(report, error));
    // The first call could have failed merely for want of lines. With a line put in by hand, only
    // the verdict is left to refuse it.
    report.lines = {"[127.0.0.1]:2222 ssh-ed25519 AAAAnew"};
    EXPECT_FALSE(keys.trust(report, error));
    EXPECT_EQ(platform.fakeFiles.files[kKnownHosts], before);
    EXPECT_EQ(platform.fakeFiles.atomicWrites, 0);
}

// One situation that ends in a terminal: what the tools answer, the reason expected in the report,
// and a piece of text the dialog must contain. A keyscan without a value stands for a scan that
// failed.
struct TerminalCase {
    const char* name;
    std::string config;
    std::optional<std::string> keyscan;
    std::string fingerprints;
    HostKeyReport::Why why;
    const char* says;
};

TEST_F(HostKeysTest, WhereMevCannotSeeWhatSshSeesItSendsTheUserToATerminal) {
    const std::string scanned = "[127.0.0.1]:2222 ssh-ed25519 " + std::string(kEd25519) + "\n";
    // The proxy and alias rows come with a working scan, so the configuration alone must decide
    // them. In the next three, the scan fails, names another host, or returns a key that gets no
    // fingerprint, and all three count as a failed scan, since there is no key the user could
    // compare.
    const TerminalCase cases[] = {
        {"proxy jump", configOutput("proxyjump bastion\n"), scanned, "",
         HostKeyReport::Why::Proxied, "ProxyJump"},
        {"proxy command", configOutput("proxycommand nc %h %p\n"), scanned, "",
         HostKeyReport::Why::Proxied, "ProxyCommand"},
        {"alias", configOutput("hostkeyalias chat\n"), scanned, "", HostKeyReport::Why::Alias,
         "HostKeyAlias"},
        {"keyscan fails", configOutput(), std::nullopt, "", HostKeyReport::Why::ScanFailed,
         "не отдал"},
        {"keyscan names another host", configOutput(),
         "[10.0.0.9]:2222 ssh-ed25519 " + std::string(kEd25519) + "\n", "",
         HostKeyReport::Why::ScanFailed, "не отдал"},
        {"fingerprints do not match the keys", configOutput(), scanned, "",
         HostKeyReport::Why::ScanFailed, "не отдал"},
        {"no config", "garbage\n", scanned, "", HostKeyReport::Why::NoConfig, "не смог узнать"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The same HostKeys object serves all rows, so each answer is set again for each one and
        // nothing may carry over from the check before.
        tools.config = c.config;
        tools.keyscan = c.keyscan;
        tools.fingerprints = c.fingerprints;
        auto report = check("mev@chat");
        EXPECT_EQ(report.verdict, HostKeyReport::Verdict::TerminalOnly);
        EXPECT_EQ(report.why, c.why);
        auto dialog = hostKeyDialog(report);
        EXPECT_FALSE(dialog.trustButton);
        std::string shown;
        bool copyable = false;
        for (const auto& block : dialog.dialog.blocks) {
            shown += block.text + "\n";
            // The command must stand in a block of its own that can be copied, with the
            // destination as the user gave it and not the resolved address.
            if (block.text == "ssh mev@chat") copyable = !block.copyTitle.empty();
        }
        EXPECT_NE(shown.find(c.says), std::string::npos) << shown;
        EXPECT_TRUE(copyable) << shown;
        PlatformError error;
        // No row gives permission to write, whatever the scan returned.
        EXPECT_FALSE(keys.trust(report, error));
    }
    // Nothing was scanned through a proxy mev does not use.
    EXPECT_EQ(platform.fakeFiles.atomicWrites, 0);
}

TEST_F(HostKeysTest, ANewerCheckReplacesOneInProgress) {
    int reports = 0;
    keys.check("first", [&](HostKeyReport) { ++reports; });
    // Starting the second check drops the first one's callback altogether. It is not called with
    // an empty report either, so the count ends at one and not two.
    keys.check("second", [&](HostKeyReport report) {
        ++reports;
        EXPECT_EQ(report.destination, "second");
    });
    platform.fakeQueue.runUntilIdle();
    EXPECT_EQ(reports, 1);
    EXPECT_FALSE(keys.checking());
}

// Adds the user's key to the same platform and tools, so ran() and the tools' answers work here as
// well. The base class is built first, so its platform exists before setup takes its parts.
class KeySetupTest : public HostKeysTest {
protected:
    // Like check() above: runs the queue to get the report, and hands back an empty one after
    // marking the failure if none came.
    KeyReport inspect() {
        std::optional<KeyReport> report;
        setup.inspect("mev-demo", [&](KeyReport r) { report = std::move(r); });
        platform.fakeQueue.runUntilIdle();
        EXPECT_TRUE(report);
        return report.value_or(KeyReport{});
    }

    KeySetup setup{platform.fakeProcesses, platform.fakeFiles, platform.fakeQueue};
};

TEST_F(KeySetupTest, WithAKeyShowsItAndTheLineForTheServer) {
    platform.fakeFiles.directories.insert("/home/user/.ssh");
    platform.fakeFiles.files["/home/user/.ssh/id_ed25519"] = "private";
    platform.fakeFiles.files["/home/user/.ssh/id_ed25519.pub"] = "ssh-ed25519 AAAAkey user@desk\n";
    auto report = inspect();
    EXPECT_EQ(report.user, "mev");
    ASSERT_EQ(report.keys.size(), 1u);
    // With a key to offer there is no path for a new one, and so the dialog has no button to
    // create it.
    EXPECT_TRUE(report.newKeyPath.empty());

    auto dialog = keyDialog(report);
    EXPECT_FALSE(dialog.createButton);
    bool keyCopyable = false;
    bool lineCopyable = false;
    std::string shown;
    for (const auto& block : dialog.dialog.blocks) {
        shown += block.text + "\n";
        if (block.text == "ssh-ed25519 AAAAkey user@desk") keyCopyable = !block.copyTitle.empty();
        if (block.text ==
            "restrict,port-forwarding,command=\"/bin/false\",permitopen=\"127.0.0.1:8787\" "
            "ssh-ed25519 AAAAkey user@desk")
            lineCopyable = block.copyTitle == "Копировать";
    }
    EXPECT_TRUE(keyCopyable);
    EXPECT_TRUE(lineCopyable);
    EXPECT_NE(shown.find("пользователь mev"), std::string::npos);
    EXPECT_NE(shown.find("/home/user/.ssh/id_ed25519"), std::string::npos);
    EXPECT_NE(shown.find("authorized_keys"), std::string::npos);
    EXPECT_EQ(shown.find("id_rsa"), std::string::npos) << "only files that exist are offered";
}

TEST_F(KeySetupTest, WithNoKeyOffersToMakeOneAndThenShowsIt) {
    auto report = inspect();
    EXPECT_TRUE(report.keys.empty());
    // An empty list of keys together with a path is what lets the dialog offer to make one.
    EXPECT_EQ(report.newKeyPath, "/home/user/.ssh/id_ed25519");
    auto dialog = keyDialog(report);
    ASSERT_TRUE(dialog.createButton);
    EXPECT_EQ(dialog.dialog.buttons.at(*dialog.createButton), "Создать ключ");

    // ssh-keygen "writes" the key when run.
    platform.fakeProcesses.answer =
        [this](const CommandSpec& spec) -> std::optional<CommandResult> {
        if (spec.executable == ssh::kKeygen) {
            platform.fakeFiles.files["/home/user/.ssh/id_ed25519"] = "private";
            platform.fakeFiles.files["/home/user/.ssh/id_ed25519.pub"] =
                "ssh-ed25519 AAAAnew u@h\n";
        }
        return tools(spec);
    };
    std::optional<bool> made;
    KeyReport now;
    // Takes the earlier report for the path, and its callback gets both the outcome and a new
    // report made after the attempt.
    setup.create(report, [&](bool ok, KeyReport after) {
        made = ok;
        now = std::move(after);
    });
    platform.fakeQueue.runUntilIdle();
    ASSERT_TRUE(made);
    EXPECT_TRUE(*made);
    // The folder did not exist before, and ssh-keygen does not make it for a path given with -f,
    // so create() has to.
    EXPECT_TRUE(platform.fakeFiles.directories.contains("/home/user/.ssh"));
    const auto* keygen = ran(ssh::kKeygen, "-q");
    ASSERT_TRUE(keygen);
    EXPECT_EQ(keygen->arguments, (std::vector<std::string>{"-q", "-t", "ed25519", "-N", "", "-f",
                                                           "/home/user/.ssh/id_ed25519"}));
    EXPECT_TRUE(keygen->input.empty());
    ASSERT_EQ(now.keys.size(), 1u);
    EXPECT_EQ(now.keys[0].publicKey, "ssh-ed25519 AAAAnew u@h");
}

TEST_F(KeySetupTest, NeverMakesAKeyOverAFileThatIsThere) {
    // This report is taken while no key exists and goes stale in the loop below, where a file
    // appears at its path. create() therefore has to look again and cannot rely on the report.
    auto report = inspect();
    ASSERT_FALSE(report.newKeyPath.empty());
    const std::string paths[] = {"/home/user/.ssh/id_ed25519", "/home/user/.ssh/id_ed25519.pub"};
    for (const auto& path : paths) {
        SCOPED_TRACE(path);
        platform.fakeFiles.directories.insert("/home/user/.ssh");
        // Replaces the whole set of files, so each round has just one of the two, and either one
        // alone must stop the creation.
        platform.fakeFiles.files = {{path, "mine"}};
        // Cleared so that the check below sees only commands started by create(), which must
        // refuse before it runs anything.
        platform.fakeProcesses.commands.clear();
        std::optional<bool> made;
        setup.create(report, [&](bool ok, KeyReport) { made = ok; });
        EXPECT_FALSE(made) << "reported inside create()";
        platform.fakeQueue.runUntilIdle();
        ASSERT_TRUE(made);
        EXPECT_FALSE(*made);
        EXPECT_TRUE(platform.fakeProcesses.commands.empty());
        EXPECT_EQ(platform.fakeFiles.files.at(path), "mine");
    }
    // A public key file alone is no key to offer, and nothing is made beside it.
    EXPECT_TRUE(inspect().newKeyPath.empty());
}

TEST_F(KeySetupTest, AFailedKeygenMakesNothing) {
    // ssh-keygen now ends with an error and no key file appears, so the callback must still come,
    // and with false.
    tools.keygenExit = 1;
    auto report = inspect();
    std::optional<bool> made;
    setup.create(report, [&](bool ok, KeyReport) { made = ok; });
    platform.fakeQueue.runUntilIdle();
    ASSERT_TRUE(made);
    EXPECT_FALSE(*made);
}

}  // namespace
}  // namespace mev
