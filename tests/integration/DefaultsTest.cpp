// LinuxDefaults on disk: round trip, damaged and unwritable files, and kills during a save.

#include <csignal>
#include <random>

#include <sys/stat.h>
#include <unistd.h>

#include <glib.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "TestSupport.hpp"
#include "platform/linux/system/LinuxDefaults.hpp"

namespace mev {
namespace {

using nlohmann::json;

mode_t modeOf(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return 0;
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
    EXPECT_EQ(modeOf(path), 0600u);
    EXPECT_EQ(modeOf(dir.file("config/mev")), 0700u);

    LinuxDefaults reread(path);
    const auto stored = reread.objectForKey("mev.settings.v1");
    ASSERT_TRUE(stored);
    EXPECT_EQ(*stored, settings);
    EXPECT_TRUE((*stored)["volume"].is_number_float());
    EXPECT_TRUE((*stored)["count"].is_number_integer());
    EXPECT_EQ(reread.objectForKey("mev.ssh.destination"), json("user@host"));
    EXPECT_EQ(reread.objectForKey("KalvoMainWindow"), json("second"));
    EXPECT_FALSE(reread.objectForKey("absent"));
}

TEST(DefaultsTest, DamagedFileReadsEmptyAndStaysUntilTheNextSave) {
    for (const std::string& damaged : {std::string("{\"mev.settings.v1\": {\"volume\": 0.5"),
                                       std::string("[1, 2, 3]"), std::string("\xff\xfe garbage")}) {
        SCOPED_TRACE(damaged);
        testing::TempDir dir;
        const auto path = dir.file("defaults.json");
        testing::writeText(path, damaged);
        {
            LinuxDefaults defaults(path);
            EXPECT_FALSE(defaults.objectForKey("mev.settings.v1"));
        }
        EXPECT_EQ(testing::readText(path), damaged);

        LinuxDefaults defaults(path);
        defaults.setObject(json{{"a", 1}}, "mev.settings.v1");
        const auto saved = json::parse(testing::readText(path));
        EXPECT_EQ(saved, (json{{"mev.settings.v1", {{"a", 1}}}}));
    }
}

// Nested arrays `levels` deep, as text: the value itself could not be copied or destroyed here
// without the stack running out.
std::string nestedText(std::size_t levels) {
    return std::string(levels, '[') + std::string(levels, ']');
}

TEST(DefaultsTest, DeeplyNestedValuesReadAsAbsentAndTheOtherKeysWork) {
    testing::TempDir dir;
    const auto path = dir.file("defaults.json");
    std::string deepObject;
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
    EXPECT_TRUE(defaults.objectForKey("at-limit"));
    for (const char* key : {"deep", "mev.settings.v1", "deepObject", "past-limit"}) {
        EXPECT_FALSE(defaults.objectForKey(key)) << key;
    }

    // Saving writes the keys that were read; what is too deep to read back is not stored.
    defaults.setObject(json{{"volume", 0.5}}, "mev.settings.v1");
    defaults.setObject(json::parse(nestedText(200'000)), "deep");
    EXPECT_FALSE(defaults.objectForKey("deep"));
    const auto saved = json::parse(testing::readText(path));
    EXPECT_EQ(saved["mev.ssh.destination"], "user@host");
    EXPECT_EQ(saved["mev.settings.v1"], (json{{"volume", 0.5}}));
    EXPECT_FALSE(saved.contains("deep"));
    EXPECT_FALSE(saved.contains("past-limit"));
    EXPECT_TRUE(saved.contains("at-limit"));
}

TEST(DefaultsTest, UnwritableFolderKeepsTheValueForThisRunAndWritesNothing) {
    testing::TempDir dir;
    // A file where the folder would go: not even root can create the folder.
    testing::writeText(dir.file("config"), "not a folder");
    const auto path = dir.file("config/mev/defaults.json");
    LinuxDefaults defaults(path);
    defaults.setObject(json{{"volume", 0.5}}, "mev.settings.v1");
    EXPECT_EQ(defaults.objectForKey("mev.settings.v1"), (json{{"volume", 0.5}}));
    EXPECT_EQ(testing::readText(dir.file("config")), "not a folder");

    if (::geteuid() != 0) {
        const auto locked = dir.file("locked");
        ASSERT_EQ(::mkdir(locked.c_str(), 0500), 0);
        LinuxDefaults lockedDefaults(locked + "/defaults.json");
        lockedDefaults.setObject(1, "k");
        EXPECT_FALSE(g_file_test((locked + "/defaults.json").c_str(), G_FILE_TEST_EXISTS));
    }
}

TEST(DefaultsTest, InvalidTextIsRefusedWholeAndTheStoreIsUnchanged) {
    testing::TempDir dir;
    const auto path = dir.file("defaults.json");
    LinuxDefaults defaults(path);
    defaults.setObject("kept", "k");
    const auto before = testing::readText(path);
    defaults.setObject(std::string("\xc3("), "k");
    EXPECT_EQ(defaults.objectForKey("k"), json("kept"));
    EXPECT_EQ(testing::readText(path), before);
}

TEST(DefaultsTest, KilledDuringSavesTheFileAlwaysParses) {
    testing::TempDir dir;
    const auto path = dir.file("mev/defaults.json");
    std::mt19937 random(20240601);
    std::uniform_int_distribution<int> delayMicros(0, 4000);
    int parsed = 0;
    for (int round = 0; round < 200; ++round) {
        testing::TestProcess saver({MEV_INTEGRATION_HELPER, "save-defaults", path},
                                   {.captureStdout = true});
        ASSERT_TRUE(saver.started());
        ASSERT_TRUE(saver.readStdoutLine()) << "round " << round;
        g_usleep(static_cast<gulong>(delayMicros(random)));
        ::kill(saver.pid(), SIGKILL);
        ASSERT_TRUE(saver.waitForExit(5));

        const auto text = testing::readText(path);
        const auto value = json::parse(text, nullptr, false);
        ASSERT_TRUE(value.is_object())
            << "round " << round << ": torn file of " << text.size() << " bytes";
        LinuxDefaults reread(path);
        const auto stored = reread.objectForKey("mev.settings.v1");
        ASSERT_TRUE(stored) << "round " << round;
        ASSERT_TRUE((*stored)["text"].is_string());
        ++parsed;
    }
    EXPECT_EQ(parsed, 200);
    // Each save that a kill cut short left its temporary file behind: proof that kills did
    // land in the middle of saves, not only between them.
    int interrupted = 0;
    GDir* folder = g_dir_open(dir.file("mev").c_str(), 0, nullptr);
    ASSERT_TRUE(folder);
    while (const char* name = g_dir_read_name(folder)) {
        if (std::string(name) != "defaults.json") ++interrupted;
    }
    g_dir_close(folder);
    EXPECT_GT(interrupted, 0);
    RecordProperty("interruptedSaves", interrupted);
}

}  // namespace
}  // namespace mev
