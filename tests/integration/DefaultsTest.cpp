// SPDX-License-Identifier: GPL-3.0-or-later
// LinuxDefaults on disk: round trip, damaged, foreign and unwritable files, and kills during a
// save.

#include <csignal>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <glib.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "TestSupport.hpp"
#include "core/MevSettings.hpp"
#include "platform/linux/system/GLibKit.hpp"
#include "platform/linux/system/LinuxDefaults.hpp"

namespace mev {
namespace {

using nlohmann::json;

// Exercises LinuxDefaults against real files in temporary folders. The usual pattern is to put a
// file or obstacle in place, open a store on it, and then compare three views: what the store
// returns, the bytes on disk, and which other names lie in the folder. A second store on the same
// path plays the part of the next start, so anything expected to persist is checked through it or
// through the file itself. The last test replaces the in-process store with a helper process that
// is killed at random moments while saving.
mode_t modeOf(const std::string& path) {
    struct stat info {};
    // A path that cannot be examined yields 0, which fails the comparisons with 0600 and 0700
    // instead of passing unnoticed.
    if (::stat(path.c_str(), &info) != 0) return 0;
    // The mask drops the file type and the set-id and sticky bits, so a regular file of mode 0600
    // gives exactly 0600.
    return info.st_mode & 0777;
}

TEST(DefaultsTest, DefaultPathIsInTheUserConfigFolder) {
    EXPECT_EQ(LinuxDefaults::defaultPath(),
              std::string(g_get_user_config_dir()) + "/mev/defaults.json");
}

TEST(DefaultsTest, ValuesSurviveARestartWithTheirJsonKinds) {
    testing::TempDir dir;
    const auto path = dir.file("config/mev/defaults.json");
    const json settings = {{"soundsEnabled", true},
                           {"volume", 1.0},
                           {"sounds", {{"message", "pebble"}}},
                           {"count", 3}};
    {
        LinuxDefaults defaults(path);
        EXPECT_FALSE(defaults.objectForKey("mev.settings.v1"));
        EXPECT_FALSE(g_file_test(path.c_str(), G_FILE_TEST_EXISTS)) << "reading wrote the file";
        defaults.setObject(settings, "mev.settings.v1");
        defaults.setObject("user@host", "mev.ssh.destination");
        defaults.setObject("first", "KalvoMainWindow");
        defaults.setObject("second", "KalvoMainWindow");
        EXPECT_EQ(defaults.objectForKey("mev.settings.v1"), settings);
    }
    // The save created both the file and its folder, and neither may be open to group or others.
    EXPECT_EQ(modeOf(path), 0600u);
    EXPECT_EQ(modeOf(dir.file("config/mev")), 0700u);

    LinuxDefaults reread(path);
    const auto stored = reread.objectForKey("mev.settings.v1");
    ASSERT_TRUE(stored);
    EXPECT_EQ(*stored, settings);
    // The JSON library treats 1.0 and 1 as equal, so the comparison above would not notice a float
    // coming back as an integer. The kinds need their own checks.
    EXPECT_TRUE((*stored)["volume"].is_number_float());
    EXPECT_TRUE((*stored)["count"].is_number_integer());
    EXPECT_EQ(reread.objectForKey("mev.ssh.destination"), json("user@host"));
    EXPECT_EQ(reread.objectForKey("KalvoMainWindow"), json("second"));
    EXPECT_FALSE(reread.objectForKey("absent"));
}

// The names in the folder of `path` other than the file itself.
std::vector<std::string> othersBeside(const std::string& path) {
    std::vector<std::string> names;
    glib::CharPtr folderName(g_path_get_dirname(path.c_str()));
    glib::CharPtr file(g_path_get_basename(path.c_str()));
    GDir* folder = g_dir_open(folderName.get(), 0, nullptr);
    // A missing folder gives an empty list, the same as a folder that holds nothing else.
    if (!folder) return names;
    while (const char* name = g_dir_read_name(folder)) {
        // The entry name belongs to the GDir and lasts until the next read, so it is copied. GLib
        // leaves out "." and "..", so they need no filter.
        if (std::string(name) != file.get()) names.emplace_back(name);
    }
    g_dir_close(folder);
    return names;
}

TEST(DefaultsTest, DamagedFileIsCopiedAsideAndEveryReadableMemberKept) {
    const MevSettings chosen{.soundsEnabled = false, .volume = 0.25};
    // Ends with a comma inside an open object, so each damaged tail continues the same two healthy
    // members.
    const std::string good = "{\"mev.ssh.destination\": \"me@example.org\", \"mev.settings.v1\": " +
                             chosen.dictionary().dump() + ", ";
    struct Case {
        const char* name;
        std::string text;
        // True where the text is an object whose sound members can be recovered, false where there
        // is no object to take members from.
        bool keepsMembers;
    };
    const Case cases[] = {
        {"a Latin-1 byte",
         good + "\"mev.zoom\": \"caf\xe9\", \"KalvoMainWindow\": {\"width\": 900}}", true},
        {"NaN", good + "\"mev.zoom\": NaN, \"KalvoMainWindow\": {\"width\": 900}}", true},
        {"a number out of range",
         good + "\"mev.zoom\": 1e400, \"KalvoMainWindow\": {\"width\": 900}}", true},
        {"a Latin-1 byte in a key", good + "\"caf\xe9\": 1, \"KalvoMainWindow\": {\"width\": 900}}",
         true},
        {"a cut-off end", good + "\"KalvoMainWindow\": {\"width\": 900}, \"mev.zoom\": 1.2", true},
        {"no object", "[1, 2, 3]", false},
        {"no JSON", "\xff\xfe garbage", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::TempDir dir;
        const auto path = dir.file("defaults.json");
        testing::writeText(path, c.text);
        // Declared outside the inner scope because the copy is examined after the store that made
        // it is gone.
        std::string copy;
        {
            LinuxDefaults defaults(path);
            ASSERT_TRUE(defaults.damagedCopy());
            copy = *defaults.damagedCopy();
            if (c.keepsMembers) {
                EXPECT_EQ(defaults.objectForKey("mev.ssh.destination"), json("me@example.org"));
                EXPECT_EQ(MevSettings::load(defaults), chosen);
                EXPECT_EQ(defaults.objectForKey("KalvoMainWindow"), (json{{"width", 900}}));
                // In four of these cases mev.zoom is the damaged member and must be dropped. That
                // includes the cut-off one, whose 1.2 might be the start of a longer number. With
                // the damaged key, mev.zoom was never there.
                EXPECT_FALSE(defaults.objectForKey("mev.zoom"));
            } else {
                EXPECT_FALSE(defaults.objectForKey("mev.settings.v1"));
            }
        }
        // The copy holds the file as it was, for the user alone, beside it.
        EXPECT_EQ(testing::readText(copy), c.text);
        EXPECT_EQ(modeOf(copy), 0600u);
        EXPECT_TRUE(g_str_has_prefix(copy.c_str(), (path + ".damaged-").c_str())) << copy;
        // The file now holds what was read, so the next start finds nothing to tell.
        const auto rewritten = json::parse(testing::readText(path), nullptr, false);
        ASSERT_TRUE(rewritten.is_object());
        // Where nothing could be recovered the file is still rewritten as an object, just without
        // the old members.
        EXPECT_EQ(rewritten.contains("mev.ssh.destination"), c.keepsMembers);
        LinuxDefaults again(path);
        EXPECT_FALSE(again.damagedCopy());
        if (c.keepsMembers) {
            EXPECT_EQ(MevSettings::load(again), chosen);
        }
        // Counted after the second start, so a further copy made by that start would show here
        // too.
        EXPECT_EQ(othersBeside(path).size(), 1u) << "one copy, no other file";
    }
}

TEST(DefaultsTest, WholeFileIsNeitherCopiedNorRewritten) {
    testing::TempDir dir;
    const auto path = dir.file("defaults.json");
    // The line break and spacing differ from what the JSON library writes, so a load that saved
    // the same values back would change the bytes.
    const std::string text = "{\"mev.zoom\": 1.5,\n \"b\": [1, 2]}";
    testing::writeText(path, text);
    LinuxDefaults defaults(path);
    EXPECT_FALSE(defaults.damagedCopy());
    EXPECT_EQ(defaults.objectForKey("mev.zoom"), json(1.5));
    EXPECT_EQ(testing::readText(path), text);
    EXPECT_TRUE(othersBeside(path).empty());
}

// What mev must not read or replace at the file's place, each made there by a test.
TEST(DefaultsTest, AnythingButAFileOfTheUserIsNeitherReadNorReplaced) {
    struct Case {
        const char* name;
        // Puts the obstacle at path; dir gives the two link cases room for a separate target. It
        // returns void because ASSERT_EQ inside the lambdas requires that.
        std::function<void(const std::string& path, const std::string& dir)> make;
    };
    const Case cases[] = {
        {"a FIFO", [](const std::string& path,
                      const std::string&) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }},
        {"a folder", [](const std::string& path,
                        const std::string&) { ASSERT_EQ(::mkdir(path.c_str(), 0700), 0); }},
        {"a link",
         [](const std::string& path, const std::string& dir) {
             testing::writeText(dir + "/elsewhere", "{\"mev.zoom\": 2}");
             ASSERT_EQ(::symlink((dir + "/elsewhere").c_str(), path.c_str()), 0);
         }},
        {"a second name",
         [](const std::string& path, const std::string& dir) {
             testing::writeText(dir + "/elsewhere", "{\"mev.zoom\": 2}");
             // A hard link looks like an ordinary file at path, and what sets it apart is its link
             // count of 2. Writing into it in place would change the other name's contents too.
             ASSERT_EQ(::link((dir + "/elsewhere").c_str(), path.c_str()), 0);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::TempDir dir;
        const auto path = dir.file("defaults.json");
        c.make(path, dir.path());
        // A FIFO nobody writes into would block an ordinary open for good.
        const double started = testing::monotonicSeconds();
        LinuxDefaults defaults(path);
        EXPECT_LT(testing::monotonicSeconds() - started, 2.0);
        // Both link cases lead to a file where mev.zoom is 2, so finding a value here would mean
        // the link had been read.
        EXPECT_FALSE(defaults.objectForKey("mev.zoom"));
        std::string failure;
        // A refused save has to return false, name the path in its message and leave the value out
        // of memory as well, which the next read confirms.
        EXPECT_FALSE(defaults.setObject(1.25, "mev.zoom", &failure));
        EXPECT_NE(failure.find(path), std::string::npos) << failure;
        EXPECT_FALSE(defaults.objectForKey("mev.zoom"));
        // The FIFO and folder cases create no such file, so this check applies to the two link
        // cases.
        if (g_file_test((dir.path() + "/elsewhere").c_str(), G_FILE_TEST_EXISTS)) {
            EXPECT_EQ(testing::readText(dir.path() + "/elsewhere"), "{\"mev.zoom\": 2}");
        }
    }
}

// Nested arrays `levels` deep, as text: the value itself could not be copied or destroyed here
// without the stack running out.
std::string nestedText(std::size_t levels) {
    // Two levels give "[[]]".
    return std::string(levels, '[') + std::string(levels, ']');
}

TEST(DefaultsTest, DeeplyNestedValuesReadAsAbsentAndTheOtherKeysWork) {
    testing::TempDir dir;
    const auto path = dir.file("defaults.json");
    std::string deepObject;
    // Repeats an opening of {"a": 100,000 times; the next line adds the innermost 1 and the
    // matching closing braces. This covers depth through objects, where nestedText covers arrays.
    for (int i = 0; i < 100'000; ++i) deepObject += "{\"a\": ";
    deepObject += "1" + std::string(100'000, '}');
    // The file's object is level 1: a member's value may hold 63 levels.
    testing::writeText(
        path, "{\"mev.ssh.destination\": \"user@host\", \"deep\": " + nestedText(200'000) +
                  ", \"mev.settings.v1\": {\"volume\": 1, \"extra\": " + nestedText(200'000) +
                  "}, \"deepObject\": " + deepObject +
                  ", \"KalvoMainWindow\": {\"width\": 800, \"height\": 600}," +
                  " \"at-limit\": " + nestedText(63) + ", \"past-limit\": " + nestedText(64) + "}");

    LinuxDefaults defaults(path);
    EXPECT_EQ(defaults.objectForKey("mev.ssh.destination"), json("user@host"));
    EXPECT_EQ(defaults.objectForKey("KalvoMainWindow"), (json{{"width", 800}, {"height", 600}}));
    // 63 levels inside the file's own object make 64 in all, which is still accepted. The
    // past-limit member reaches 65 and is not.
    EXPECT_TRUE(defaults.objectForKey("at-limit"));
    // mev.settings.v1 is too deep only in its "extra" part, yet the whole key reads as absent, its
    // volume included.
    for (const char* key : {"deep", "mev.settings.v1", "deepObject", "past-limit"}) {
        EXPECT_FALSE(defaults.objectForKey(key)) << key;
    }

    // Saving writes the keys that were read; what is too deep to read back is not stored.
    defaults.setObject(json{{"volume", 0.5}}, "mev.settings.v1");
    defaults.setObject(json::parse(nestedText(200'000)), "deep");
    EXPECT_FALSE(defaults.objectForKey("deep"));
    // This overload throws on bad JSON, so an unreadable save fails the test at this point.
    const auto saved = json::parse(testing::readText(path));
    EXPECT_EQ(saved["mev.ssh.destination"], "user@host");
    EXPECT_EQ(saved["mev.settings.v1"], (json{{"volume", 0.5}}));
    EXPECT_FALSE(saved.contains("deep"));
    // The save rewrites the file from what was read, so a member passed over at load disappears
    // from disk.
    EXPECT_FALSE(saved.contains("past-limit"));
    EXPECT_TRUE(saved.contains("at-limit"));
}

TEST(DefaultsTest, FailedWriteChangesNothingAndSaysWhy) {
    testing::TempDir dir;
    // A file where the folder would go: not even root can create the folder.
    testing::writeText(dir.file("config"), "not a folder");
    const auto path = dir.file("config/mev/defaults.json");
    LinuxDefaults defaults(path);
    std::string failure;
    // The folder config/mev cannot be made because its parent is a regular file, so the save fails
    // before there is a file to write.
    EXPECT_FALSE(defaults.setObject(json{{"volume", 0.5}}, "mev.settings.v1", &failure));
    EXPECT_NE(failure.find(path), std::string::npos) << failure;
    EXPECT_FALSE(defaults.objectForKey("mev.settings.v1"));
    EXPECT_EQ(testing::readText(dir.file("config")), "not a folder");

    // A file that may grow no further, as on a full disk: the stored value stays, in the file
    // and for this run, and a later save of something else does not carry the refused one.
    const auto full = dir.file("full/defaults.json");
    LinuxDefaults store(full);
    // Gives the key an earlier value, so the failed save below has something it could wrongly
    // replace.
    ASSERT_TRUE(store.setObject("small", "k"));
    const auto before = testing::readText(full);
    struct rlimit old {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    // By default SIGXFSZ ends the process. Ignoring it lets the oversized write return EFBIG to
    // the store instead.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limited = old;
    // Lowers only the soft limit. With the hard limit untouched, the process may raise it again
    // afterwards.
    limited.rlim_cur = 4096;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    failure.clear();
    // The value is 65,536 bytes against a limit of 4096, so it cannot fit. The result is kept in a
    // variable so that the limit and signal handler are restored before any check runs.
    const bool stored = store.setObject(std::string(64 * 1024, 'x'), "k", &failure);
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_FALSE(stored);
    // The message must carry the system's own reason, not just say that saving failed.
    EXPECT_NE(failure.find(g_strerror(EFBIG)), std::string::npos) << failure;
    EXPECT_EQ(store.objectForKey("k"), json("small"));
    EXPECT_EQ(testing::readText(full), before);
    // Saving another key writes the whole object again, which would bring the refused text to disk
    // if it were still in memory. The file must hold "small" beside the new member.
    ASSERT_TRUE(store.setObject(1, "other"));
    EXPECT_EQ(json::parse(testing::readText(full)), (json{{"k", "small"}, {"other", 1}}));
    EXPECT_TRUE(othersBeside(full).empty()) << "the failed save left its temporary file";
}

TEST(DefaultsTest, InvalidTextIsRefusedWholeAndTheStoreIsUnchanged) {
    testing::TempDir dir;
    const auto path = dir.file("defaults.json");
    LinuxDefaults defaults(path);
    defaults.setObject("kept", "k");
    const auto before = testing::readText(path);
    // The byte 0xC3 opens a two-byte UTF-8 sequence, but "(" cannot continue one, so the string is
    // not valid UTF-8. The earlier value must stay, both in memory and on disk.
    defaults.setObject(std::string("\xc3("), "k");
    EXPECT_EQ(defaults.objectForKey("k"), json("kept"));
    EXPECT_EQ(testing::readText(path), before);
}

TEST(DefaultsTest, KilledDuringSavesTheFileAlwaysParses) {
    testing::TempDir dir;
    const auto path = dir.file("mev/defaults.json");
    // The fixed seed gives the same series of delays on every run, though where a kill lands still
    // depends on scheduling.
    std::mt19937 random(20240601);
    std::uniform_int_distribution<int> delayMicros(0, 4000);
    int parsed = 0;
    int interrupted = 0;
    for (int round = 0; round < 200; ++round) {
        testing::TestProcess saver({MEV_INTEGRATION_HELPER, "save-defaults", path},
                                   {.captureStdout = true});
        ASSERT_TRUE(saver.started());
        // Waiting for a line from the helper starts the delay after it has reported, so the kill
        // does not simply hit process startup.
        ASSERT_TRUE(saver.readStdoutLine()) << "round " << round;
        // Waits between 0 and 4 ms, to spread the kills over different points of a save.
        g_usleep(static_cast<gulong>(delayMicros(random)));
        ::kill(saver.pid(), SIGKILL);
        // The helper must be gone before the folder is examined, or it could still be changing the
        // file.
        ASSERT_TRUE(saver.waitForExit(5));

        // Reads the raw bytes before a store is opened on the path, so the check sees the file
        // exactly as the kill left it.
        const auto text = testing::readText(path);
        const auto value = json::parse(text, nullptr, false);
        ASSERT_TRUE(value.is_object())
            << "round " << round << ": torn file of " << text.size() << " bytes";
        // A save that a kill cut short left its temporary file behind: proof that kills did
        // land in the middle of saves, not only between them.
        interrupted += static_cast<int>(othersBeside(path).size());
        // Opening the store clears leftovers, so the count above has to come first; swapped,
        // interrupted would stay at 0.
        LinuxDefaults reread(path);
        const auto stored = reread.objectForKey("mev.settings.v1");
        ASSERT_TRUE(stored) << "round " << round;
        ASSERT_TRUE((*stored)["text"].is_string());
        // A file left by a kill must also pass as undamaged, so being rescued through a copy does
        // not count as success.
        EXPECT_FALSE(reread.damagedCopy()) << "round " << round;
        // The next start removes what the killed saves left.
        ASSERT_EQ(othersBeside(path), std::vector<std::string>{}) << "round " << round;
        ++parsed;
    }
    EXPECT_EQ(parsed, 200);
    // Without at least one leftover, the 200 rounds would not show that a kill ever hit a save in
    // progress.
    EXPECT_GT(interrupted, 0);
    // Puts the count in the test report, where a drop towards 0 shows that the delays no longer
    // match the time a save takes.
    RecordProperty("interruptedSaves", interrupted);
}

}  // namespace
}  // namespace mev
