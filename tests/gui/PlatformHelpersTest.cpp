// SPDX-License-Identifier: GPL-3.0-or-later
// The parts of the GTK platform that need no display: reading the engine's URLs and origins,
// the stored window frame, the menu bar's model and actions, the drawn status icons, the
// command line, zoom steps, spelling languages, the autostart entry and the launcher path.
#include <cairo.h>
#include <gio/gio.h>
#include <glib/gstdio.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "platform/linux/desktop/LauncherEntry.hpp"
#include "platform/linux/desktop/LoginItem.hpp"
#include "platform/linux/desktop/SpellChecking.hpp"
#include "platform/linux/ui/ContextMenu.hpp"
#include "platform/linux/ui/LinuxMenu.hpp"
#include "platform/linux/ui/LinuxWindow.hpp"
#include "platform/linux/ui/PageZoom.hpp"
#include "platform/linux/ui/StatusIcon.hpp"
#include "platform/linux/ui/UrlParsing.hpp"
#include "program/CommandLine.hpp"

namespace mev {
namespace {

// Runs tables of inputs through small helpers, with the input named in the failure message. Where
// a table is not enough, real objects are used: MenuBar turns menus into a GMenu model with an
// action group and activates entries by their action names, StatusIcons writes PNG files and
// counts their pixels, and the login item tests work on desktop entries, partly in a temporary
// folder. Much of what GLib returns here belongs to the caller, so the tests free strings and drop
// references themselves or hand them to owning pointers.
TEST(UrlParsing, SplitsWhatTheNavigationRulesLookAt) {
    struct Case {
        const char* text;
        const char* scheme;
        std::optional<std::string> host;
        std::optional<int> port;
    };
    const Case cases[] = {
        {"about:blank", "about", std::nullopt, std::nullopt},
        {"http://127.0.0.1:18787/", "http", "127.0.0.1", 18787},
        {"http://127.0.0.1:18787/api/files/x?y=1#z", "http", "127.0.0.1", 18787},
        // The default port is not written, so there is none.
        {"http://127.0.0.1/", "http", "127.0.0.1", std::nullopt},
        {"https://127.0.0.1:18787/", "https", "127.0.0.1", 18787},
        {"http://127.0.0.1:8080/", "http", "127.0.0.1", 8080},
        {"mailto:someone@example.org", "mailto", std::nullopt, std::nullopt},
        {"data:text/plain,hello", "data", std::nullopt, std::nullopt},
        {"file:///tmp/x", "file", std::nullopt, std::nullopt},
        {"http://[::1]:8080/", "http", "::1", 8080},
        {"http://example.org/a%00b", "http", "example.org", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::optional<Url> url = ui::parseUrl(c.text);
        // Stops the test here on failure, because the lines below dereference `url`.
        ASSERT_TRUE(url);
        // The text has to come back unchanged, including the path, the query and escapes such as
        // %00.
        EXPECT_EQ(url->text, c.text);
        EXPECT_EQ(url->scheme, c.scheme);
        EXPECT_EQ(url->host, c.host);
        EXPECT_EQ(url->port, c.port);
    }
}

// A null pointer is a permitted input. "/relative/path" has no scheme, and 99999 is above 65535,
// the highest port there is.
TEST(UrlParsing, TextThatIsNoUrlGivesNothing) {
    for (const char* text : {static_cast<const char*>(nullptr), "", "no url", "/relative/path",
                             "http://127.0.0.1:99999/"}) {
        SCOPED_TRACE(text ? text : "(null)");
        EXPECT_FALSE(ui::parseUrl(text));
    }
}

// Unlike Url, whose port may be missing, an origin has a number in any case: 80 for http, 443 for
// https, and 0 for ftp, for which no default is filled in.
TEST(UrlParsing, OriginsCarryTheSchemesDefaultPortWhenNoneIsWritten) {
    struct Case {
        const char* origin;
        SecurityOrigin expected;
    };
    const Case cases[] = {
        {"http://127.0.0.1:18787", {"http", "127.0.0.1", 18787}},
        {"http://127.0.0.1:18788", {"http", "127.0.0.1", 18788}},
        {"http://127.0.0.1", {"http", "127.0.0.1", 80}},
        {"https://example.org", {"https", "example.org", 443}},
        {"https://example.org:8443", {"https", "example.org", 8443}},
        {"http://localhost:18787", {"http", "localhost", 18787}},
        {"ftp://example.org", {"ftp", "example.org", 0}},
        // Opaque origins (sandboxed frames, data: documents) and anything unreadable.
        {"null", {"", "", 0}},
        {"", {"", "", 0}},
        {"file://", {"", "", 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.origin);
        SecurityOrigin origin = ui::parseOrigin(c.origin);
        EXPECT_EQ(origin.protocol, c.expected.protocol);
        EXPECT_EQ(origin.host, c.expected.host);
        EXPECT_EQ(origin.port, c.expected.port);
    }
}

// The limit is inclusive: 16384 passes and 16385 does not. Strings, fractions, zero and negative
// numbers are refused, not converted, and further keys are ignored. 18446744073709551615 is the
// largest unsigned 64-bit number; read as a signed one it would become -1.
TEST(WindowFrame, OnlyWholePositiveSizesAreRestored) {
    struct Case {
        const char* stored;
        std::optional<Size> expected;
    };
    const Case cases[] = {
        {R"({"width": 1000, "height": 700})", Size{1000, 700}},
        {R"({"width": 1000, "height": 700, "x": 5})", Size{1000, 700}},
        {R"({"width": 16384, "height": 16384})", Size{16384, 16384}},
        {R"({"width": 16385, "height": 700})", std::nullopt},
        {R"({"width": 1000})", std::nullopt},
        {R"({"width": "1000", "height": "700"})", std::nullopt},
        {R"({"width": 1000.5, "height": 700})", std::nullopt},
        {R"({"width": 0, "height": 700})", std::nullopt},
        {R"({"width": -1000, "height": 700})", std::nullopt},
        {R"({"width": 18446744073709551615, "height": 700})", std::nullopt},
        {R"([1000, 700])", std::nullopt},
        {R"(null)", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        std::optional<Size> size = LinuxWindow::storedSize(nlohmann::json::parse(c.stored));
        // Has to hold before the values are compared: past this line `c.expected` has a value
        // whenever `size` has one.
        ASSERT_EQ(size.has_value(), c.expected.has_value());
        if (size) {
            EXPECT_EQ(size->width, c.expected->width);
            EXPECT_EQ(size->height, c.expected->height);
        }
    }
}

// Work areas are in logical pixels: 2880×1800 at scale 2 is 1440×900 less its panel.
TEST(WindowFrame, ASavedFrameIsFittedIntoAWorkAreaOfTodaysMonitors) {
    using Area = LinuxWindow::Area;
    using Position = std::optional<std::pair<int, int>>;
    // Holds only as long as the work area has room for it; the 640 by 480 area below is smaller in
    // both directions.
    const Size minimum{760, 560};
    const std::vector<Area> scaled = {{0, 0, 1440, 870}};
    // The area starts at y 30, so its lower edge is at 30 + 1770 = 1800.
    const std::vector<Area> full = {{0, 30, 2880, 1770}};
    // The second area spans x from 1920 to 1920 + 1280 = 3200. A window 1180 wide at x 2900 would
    // reach 4080, so it is moved left to 3200 - 1180 = 2020.
    const std::vector<Area> two = {{0, 0, 1920, 1050}, {1920, 0, 1280, 1024}};
    const std::vector<Area> tiny = {{0, 0, 640, 480}};
    // Heights leave room for the title bar: on the scaled area a window gets at most 870 - bar,
    // not 870.
    const int bar = LinuxWindow::kTitleBarRoom;
    struct Case {
        const char* label;
        Size size;
        Position position;
        std::vector<Area> areas;
        LinuxWindow::Frame expected;
    };
    const Case cases[] = {
        {"fits as it is", {1180, 790}, std::pair{100, 50}, full, {1180, 790, std::pair{100, 50}}},
        {"too tall at scale 2", {1180, 900}, std::nullopt, scaled, {1180, 870 - bar, std::nullopt}},
        {"huge and far away: the whole first area, the position dropped",
         {4000, 3000},
         std::pair{5000, 5000},
         scaled,
         {1440, 870 - bar, std::nullopt}},
        {"huge and far away at scale 1",
         {4000, 3000},
         std::pair{5000, 5000},
         full,
         {2880, 1770 - bar, std::nullopt}},
        {"on the second monitor, moved to lie wholly on it",
         {1180, 790},
         std::pair{2900, 600},
         two,
         {1180, 790, std::pair{2020, 1024 - bar - 790}}},
        {"larger than the second monitor it is on",
         {1600, 1200},
         std::pair{2000, 10},
         two,
         {1280, 1024 - bar, std::pair{1920, 0}}},
        {"the minimum gives way on a screen smaller than it",
         {1180, 790},
         std::nullopt,
         tiny,
         {640, 480 - bar, std::nullopt}},
        {"no monitors known: as saved",
         {1180, 790},
         std::pair{3, 4},
         {},
         {1180, 790, std::pair{3, 4}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Width and height are limited separately: 1180 by 900 on the scaled area keeps its width
        // and loses only height. A position that lies on none of the areas, such as 5000, 5000, is
        // dropped.
        const LinuxWindow::Frame frame = LinuxWindow::fitted(c.size, c.position, c.areas, minimum);
        EXPECT_EQ(frame.width, c.expected.width);
        EXPECT_EQ(frame.height, c.expected.height);
        EXPECT_EQ(frame.position, c.expected.position);
    }
}

// One unusable part drops both. Negative values are valid, since a monitor to the left of the
// first has negative x, but 16385 is too far in either direction.
TEST(WindowFrame, APositionIsRestoredOnlyWhenBothPartsAreWhole) {
    struct Case {
        const char* stored;
        std::optional<std::pair<int, int>> expected;
    };
    const Case cases[] = {
        {R"({"width": 1000, "height": 700, "x": 120, "y": 80})", std::pair{120, 80}},
        {R"({"width": 1000, "height": 700, "x": -1400, "y": 0})", std::pair{-1400, 0}},
        {R"({"width": 1000, "height": 700})", std::nullopt},
        {R"({"x": 120})", std::nullopt},
        {R"({"x": 12.5, "y": 80})", std::nullopt},
        {R"({"x": "120", "y": 80})", std::nullopt},
        {R"({"x": 16385, "y": 80})", std::nullopt},
        {R"({"x": 120, "y": -16385})", std::nullopt},
        {R"([120, 80])", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        EXPECT_EQ(LinuxWindow::storedPosition(nlohmann::json::parse(c.stored)), c.expected);
    }
}

// The first deciding argument wins: after --version the unknown --bogus is not reported. A
// --hidden before it has been noted by then and stays set, even when the result is Version or
// Error. Names are compared with their case, and the list does not include the program's name.
TEST(CommandLine, KnowsHelpVersionAndHidden) {
    using Action = CommandLine::Action;
    struct Case {
        std::vector<std::string> arguments;
        Action action;
        bool hidden;
    };
    const Case cases[] = {
        {{}, Action::Run, false},
        {{"--hidden"}, Action::Run, true},
        {{"--help"}, Action::Help, false},
        {{"-h"}, Action::Help, false},
        {{"--hidden", "--version"}, Action::Version, true},
        {{"--version", "--bogus"}, Action::Version, false},
        {{"--bogus"}, Action::Error, false},
        {{"--hidden", "x"}, Action::Error, true},
        {{"--HIDDEN"}, Action::Error, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.arguments));
        CommandLine line = parseCommandLine(c.arguments);
        EXPECT_EQ(line.action, c.action);
        EXPECT_EQ(line.hidden, c.hidden);
        // The error text is filled in exactly when the action is Error.
        EXPECT_EQ(line.error.empty(), c.action != Action::Error);
    }
    EXPECT_EQ(parseCommandLine({"--bogus"}).error, "неизвестный параметр: --bogus");
    // What reaches the terminal carries no escape sequence, no line break, no bad byte.
    EXPECT_EQ(parseCommandLine({"--x\x1b]0;owned\x07\x1b[2J\n\xc2\x9b\xff\\ё"}).error,
              "неизвестный параметр: --x\\x1b]0;owned\\x07\\x1b[2J\\x0a\\u{009b}\\xff\\\\ё");
    EXPECT_EQ(versionText(), std::string("mev ") + MEV_VERSION + "\n");
    EXPECT_NE(usageText().find("--hidden"), std::string::npos);
}

// Levels come from a fixed list, and a step goes to the next listed level in its direction. A
// value between two levels lands on a neighbour: 1.3 goes down to 1.25 or up to 1.5. A value
// outside the range lands on its nearest end, 0.2 on 0.5 and 9.0 on 3.0, and at the ends a further
// step outwards changes nothing.
TEST(PageZoom, StepsLikeABrowserWithinHalfToThreeTimes) {
    struct Case {
        double from;
        int direction;
        double to;
    };
    const Case cases[] = {
        {1.0, +1, 1.1},  {1.1, +1, 1.25}, {1.25, -1, 1.1}, {1.0, -1, 0.9},
        {0.67, -1, 0.5}, {0.5, -1, 0.5},  {3.0, +1, 3.0},  {2.5, +1, 3.0},
        {1.3, -1, 1.25}, {1.3, +1, 1.5},  {0.2, +1, 0.5},  {9.0, -1, 3.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.from) + " " + std::to_string(c.direction));
        // Allows for rounding in the last digits, since levels such as 1.1 have no exact binary
        // form.
        EXPECT_DOUBLE_EQ(ui::PageZoom::nextLevel(c.from, c.direction), c.to);
    }
    // Both ends of the range are usable, and whole JSON numbers count as well as fractions.
    for (const char* usable : {"1", "0.5", "3", "1.25"}) {
        EXPECT_TRUE(ui::PageZoom::storedLevel(nlohmann::json::parse(usable))) << usable;
    }
    // A stored level out of range is refused, not moved to the nearest end as nextLevel() does:
    // 0.4 gives nothing, not 0.5.
    for (const char* unusable : {"0.4", "3.5", "-1", "\"1.5\"", "null", "{}"}) {
        EXPECT_FALSE(ui::PageZoom::storedLevel(nlohmann::json::parse(unusable))) << unusable;
    }
}

// The user's list runs from exact to general, as in de_DE.UTF-8, de_DE, de. An exact match settles
// a language, so de_AT is not added beside de_DE, and a bare "fr" takes the first installed
// variant. "C" names no language. Russian and English follow, with en_GB standing in when en_US is
// not installed, and a language already chosen is not repeated.
TEST(SpellChecking, UsesTheUsersLanguagesThenRussianAndEnglishWhereInstalled) {
    struct Case {
        std::vector<std::string> user;
        std::vector<std::string> installed;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {{"C.UTF-8", "C"}, {"en_US", "ru_RU"}, {"ru_RU", "en_US"}},
        {{"de_DE.UTF-8", "de_DE", "de", "C"},
         {"de_AT", "de_DE", "en_US", "ru_RU"},
         {"de_DE", "ru_RU", "en_US"}},
        {{"uk_UA.UTF-8", "uk_UA", "uk", "C"}, {"en_GB", "ru_RU"}, {"ru_RU", "en_GB"}},
        {{"en_US.UTF-8", "en_US", "en"}, {"en_US"}, {"en_US"}},
        {{"fr"}, {"fr_FR", "fr_CA"}, {"fr_FR"}},
        {{"C"}, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.user));
        EXPECT_EQ(desktop::spellingLanguages(c.user, c.installed), c.expected);
    }
}

TEST(ContextMenu, OnlyWebAddressesGoToTheBrowser) {
    for (const char* web : {"http://example.org/", "https://example.org/a?b", "HTTPS://x"}) {
        EXPECT_TRUE(ui::isWebLink(web)) << web;
    }
    for (const char* other : {"file:///etc/passwd", "javascript:alert(1)", "mailto:a@b", "data:,x",
                              "ftp://x", "example.org", ""}) {
        EXPECT_FALSE(ui::isWebLink(other)) << other;
    }
}

// Reads the entry back layer by layer: first the key file's escapes, then the doubled percent
// signs, then the quoting. The program paths contain a space, a quote, a dollar and a percent
// sign, so a layer that was written wrongly changes the path that comes out.
TEST(LoginItem, TheEntryStartsThisProgramHidden) {
    for (const char* program : {"mev", "/opt/my apps/mev", "/home/a\"b$c/100%/mev"}) {
        SCOPED_TRACE(program);
        std::string text = desktop::LoginItem::entryText(program);
        GKeyFile* file = g_key_file_new();
        ASSERT_TRUE(
            g_key_file_load_from_data(file, text.c_str(), text.size(), G_KEY_FILE_NONE, nullptr));
        EXPECT_EQ(
            glib::CharPtr(g_key_file_get_string(file, "Desktop Entry", "Type", nullptr)).get(),
            std::string("Application"));
        glib::CharPtr exec(g_key_file_get_string(file, "Desktop Entry", "Exec", nullptr));
        // Freed before the next ASSERT, which may leave the test; `exec` is a copy of its own and
        // stays valid.
        g_key_file_free(file);
        ASSERT_TRUE(exec);
        // Field codes are doubled percent signs; what remains is shell-like quoting.
        std::string command = exec.get();
        // Stepping on after each removal keeps the remaining percent sign from pairing with the
        // next one: "%%%%" becomes "%%", not "%".
        for (std::size_t at = 0; (at = command.find("%%", at)) != std::string::npos; ++at) {
            command.erase(at, 1);
        }
        char** argv = nullptr;
        ASSERT_TRUE(g_shell_parse_argv(command.c_str(), nullptr, &argv, nullptr));
        // Takes ownership before the next ASSERT, so the array is released on an early return too.
        glib::StrvPtr owned(argv);
        // Exactly two arguments: the path "/opt/my apps/mev" must not fall apart at its space.
        ASSERT_EQ(g_strv_length(argv), 2u);
        EXPECT_STREQ(argv[0], program);
        EXPECT_STREQ(argv[1], "--hidden");
    }
}

// Whatever else sits at the path must be left alone: it does not count as enabled, and switching
// on or off fails in both directions.
TEST(LoginItem, OnlyAFileOfTheUsersOwnIsReadOrReplaced) {
    glib::CharPtr folder(g_dir_make_tmp("mev-login-XXXXXX", nullptr));
    ASSERT_TRUE(folder);
    const std::string dir = folder.get();
    const std::string path = dir + "/org.mev.Mev.desktop";
    const std::string elsewhere = dir + "/elsewhere";
    struct Case {
        const char* name;
        std::function<void()> make;
    };
    const Case cases[] = {
        {"a FIFO", [&] { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }},
        {"a folder", [&] { ASSERT_EQ(::mkdir(path.c_str(), 0700), 0); }},
        {"a link",
         [&] {
             // The link leads to a valid entry, so the refusal has to come from its being a link
             // and not from what it contains.
             ASSERT_TRUE(g_file_set_contents(
                 elsewhere.c_str(), desktop::LoginItem::entryText("mev").c_str(), -1, nullptr));
             ASSERT_EQ(::symlink(elsewhere.c_str(), path.c_str()), 0);
         }},
    };
    // One item serves all cases, so its answers have to come from what is at the path at the time
    // of each call.
    auto item = desktop::LoginItem::atPath(path, "mev");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.make();
        // A FIFO nobody writes into would block an ordinary open for good.
        const gint64 started = g_get_monotonic_time();
        EXPECT_FALSE(item.isEnabled());
        // The clock counts microseconds, so the limit is two seconds.
        EXPECT_LT(g_get_monotonic_time() - started, 2 * G_USEC_PER_SEC);
        EXPECT_FALSE(item.setEnabled(true));
        EXPECT_FALSE(item.setEnabled(false));
        // The refused object must still be there. EXISTS follows links, so the link itself is
        // asked for as well.
        EXPECT_TRUE(g_file_test(path.c_str(), G_FILE_TEST_EXISTS) ||
                    g_file_test(path.c_str(), G_FILE_TEST_IS_SYMLINK));
        // unlink() does not remove a folder. The path has to be free again before the next case
        // creates something there.
        if (g_file_test(path.c_str(), G_FILE_TEST_IS_DIR)) {
            ::rmdir(path.c_str());
        } else {
            ::unlink(path.c_str());
        }
        ::unlink(elsewhere.c_str());
    }
    // A file of the user's own is written, read and removed.
    EXPECT_TRUE(item.setEnabled(true));
    EXPECT_TRUE(item.isEnabled());
    EXPECT_TRUE(item.setEnabled(false));
    // Switching off removes the file; it does not leave a disabled entry behind.
    EXPECT_FALSE(g_file_test(path.c_str(), G_FILE_TEST_EXISTS));
    ::rmdir(dir.c_str());
}

// Dots become slashes, and a dash, which an object path may not contain, becomes an underscore.
// Empty parts are left out, because a path may have neither two slashes in a row nor one at its
// end: "a..b." gives "/a/b/LauncherEntry".
TEST(LauncherEntry, ThePathFollowsTheApplicationId) {
    struct Case {
        const char* id;
        const char* path;
    };
    const Case cases[] = {
        {"org.mev.Mev", "/org/mev/Mev/LauncherEntry"},
        {"org.mev.Mev.DesktopTest", "/org/mev/Mev/DesktopTest/LauncherEntry"},
        {"org.my-app.x", "/org/my_app/x/LauncherEntry"},
        {"a..b.", "/a/b/LauncherEntry"},
        {"", "/LauncherEntry"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        std::string path = desktop::LauncherEntry::objectPathFor(c.id);
        EXPECT_EQ(path, c.path);
        // Checks the result against GLib's own rules, independently of what the table expects.
        EXPECT_TRUE(g_variant_is_object_path(path.c_str()));
    }
}

// Collects the commands in the order they arrive and does not carry them out, so even Terminate
// can be activated in a test.
struct RecordingTarget final : MenuCommandTarget {
    std::vector<MenuCommand> commands;
    void performMenuCommand(MenuCommand command) override { commands.push_back(command); }
};

std::string label(GMenuModel* model, int index) {
    char* text = nullptr;
    // On success `text` is a new string that has to be freed. A missing label gives "(none)",
    // which tells it apart from an empty one.
    if (!g_menu_model_get_item_attribute(model, index, G_MENU_ATTRIBUTE_LABEL, "s", &text)) {
        return "(none)";
    }
    std::string result = text;
    g_free(text);
    return result;
}

// Gives the full name with its "app." prefix, or an empty string for an item without an action.
std::string actionOf(GMenuModel* model, int index) {
    char* text = nullptr;
    if (!g_menu_model_get_item_attribute(model, index, G_MENU_ATTRIBUTE_ACTION, "s", &text)) {
        return {};
    }
    std::string result = text;
    g_free(text);
    return result;
}

// The result is a new reference that the caller must release, or null when the item has no link of
// this kind.
GMenuModel* link(GMenuModel* model, int index, const char* kind) {
    return g_menu_model_get_item_link(model, index, kind);
}

// Builds one menu bar for each test. The model and the action map belong together: the model's
// items only name actions, and the map holds what runs when they are activated.
class MenuBar : public ::testing::Test {
protected:
    void SetUp() override {
        // SetUp runs before each test, and GLib warns when the application name is set a second
        // time.
        if (g_strcmp0(g_get_application_name(), "mev") != 0) g_set_application_name("mev");
        actions = G_ACTION_MAP(g_simple_action_group_new());
        auto appMenu = std::make_shared<LinuxMenu>("", target);
        appMenu->addItem(
            "О mev", MenuCommand::Controller, [this] { controllerCalls++; }, "");
        settings = appMenu->addItem(
            "Настройки…", MenuCommand::Controller, [this] { controllerCalls++; }, ",");
        appMenu->addSeparator();
        // Entries with a standard command get no action of their own; activating them reaches
        // `target`.
        appMenu->addItem("Скрыть mev", MenuCommand::Hide, {}, "h");
        appMenu->addItem("Завершить mev", MenuCommand::Terminate, {}, "q");
        auto editMenu = std::make_shared<LinuxMenu>("Правка", target);
        editMenu->addItem("Отменить", MenuCommand::Undo, {}, "z");
        editMenu->addItem("Выбрать всё", MenuCommand::SelectAll, {}, "a");
        // A line of text without a command, expected to be disabled in the action group.
        info = editMenu->addItem("только строка", MenuCommand::None, {}, "");
        bar = std::make_shared<LinuxMenu>("", target);
        bar->addSubmenu("", appMenu);
        bar->addSubmenu("Правка", editMenu);
        // Adds the actions to `actions` and the key bindings to `accelerators` while it builds the
        // model.
        model = bar->makeMenuModel(actions, accelerators);
    }
    void TearDown() override { g_object_unref(actions); }

    void activate(const std::string& detailed) {
        ASSERT_EQ(detailed.rfind("app.", 0), 0u);
        // Skips the four characters of "app.", which tell GTK which group is meant; inside the
        // group the action is known without them.
        g_action_group_activate_action(G_ACTION_GROUP(actions), detailed.c_str() + 4, nullptr);
    }

    RecordingTarget target;
    int controllerCalls = 0;
    // Held as the application holds its main menu: the entries carry the actions.
    std::shared_ptr<LinuxMenu> bar;
    GActionMap* actions = nullptr;
    std::shared_ptr<MenuItem> settings;
    std::shared_ptr<MenuItem> info;
    std::vector<std::pair<std::string, std::string>> accelerators;
    glib::ObjectPtr<GMenu> model;
};

TEST_F(MenuBar, HasBothMenusWithTheirGroups) {
    GMenuModel* root = G_MENU_MODEL(model.get());
    ASSERT_EQ(g_menu_model_get_n_items(root), 2);
    // The untitled application menu shows the application's name in a menu bar.
    EXPECT_EQ(label(root, 0), "mev");
    EXPECT_EQ(label(root, 1), "Правка");

    GMenuModel* app = link(root, 0, G_MENU_LINK_SUBMENU);
    ASSERT_TRUE(app);
    // A separator is not an item of its own. It cuts the menu into sections, so four entries
    // appear as two items, each linked to a model with two entries.
    ASSERT_EQ(g_menu_model_get_n_items(app), 2) << "two groups split by the separator";
    GMenuModel* first = link(app, 0, G_MENU_LINK_SECTION);
    GMenuModel* second = link(app, 1, G_MENU_LINK_SECTION);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(label(first, 0), "О mev");
    EXPECT_EQ(label(first, 1), "Настройки…");
    EXPECT_EQ(label(second, 0), "Скрыть mev");
    EXPECT_EQ(label(second, 1), "Завершить mev");

    GMenuModel* edit = link(root, 1, G_MENU_LINK_SUBMENU);
    ASSERT_TRUE(edit);
    // Without a separator the entries lie directly in the submenu, with no section between.
    ASSERT_EQ(g_menu_model_get_n_items(edit), 3);
    EXPECT_EQ(label(edit, 0), "Отменить");
    // Drops the references that link() returned. `root` is borrowed from `model` and is not
    // released here.
    for (GMenuModel* m : {app, first, second, edit}) g_object_unref(m);
}

TEST_F(MenuBar, KeysBecomePrimaryAccelerators) {
    std::set<std::string> keys;
    for (const auto& [action, accelerator] : accelerators) {
        EXPECT_EQ(action.rfind("app.", 0), 0u);
        keys.insert(accelerator);
    }
    // Five of the seven entries have a key; the two with an empty one add nothing, not even an
    // empty accelerator. The comma is written by its key name, while letters stand for themselves.
    EXPECT_EQ(keys, (std::set<std::string>{"<Primary>comma", "<Primary>h", "<Primary>q",
                                           "<Primary>z", "<Primary>a"}));
    EXPECT_EQ(LinuxMenu::acceleratorFor(""), "");
}

TEST_F(MenuBar, EntriesReachTheControllerOrTheStandardCommand) {
    GMenuModel* root = G_MENU_MODEL(model.get());
    GMenuModel* app = link(root, 0, G_MENU_LINK_SUBMENU);
    GMenuModel* first = link(app, 0, G_MENU_LINK_SECTION);
    GMenuModel* second = link(app, 1, G_MENU_LINK_SECTION);
    GMenuModel* edit = link(root, 1, G_MENU_LINK_SUBMENU);

    // The settings entry, which has its own action and is counted in controllerCalls.
    activate(actionOf(first, 1));
    EXPECT_EQ(controllerCalls, 1);
    activate(actionOf(second, 0));
    activate(actionOf(second, 1));
    activate(actionOf(edit, 1));
    // The exact list also shows that the settings entry did not reach the target.
    EXPECT_EQ(target.commands, (std::vector<MenuCommand>{MenuCommand::Hide, MenuCommand::Terminate,
                                                         MenuCommand::SelectAll}));

    // An informational line is shown disabled and does nothing.
    std::string line = actionOf(edit, 2);
    EXPECT_FALSE(g_action_group_get_action_enabled(G_ACTION_GROUP(actions), line.c_str() + 4));
    // GLib does not pass on the activation of a disabled action, so both counts below stay as they
    // were.
    activate(line);
    EXPECT_EQ(target.commands.size(), 3u);
    EXPECT_EQ(controllerCalls, 1);
    for (GMenuModel* m : {app, first, second, edit}) g_object_unref(m);
}

TEST_F(MenuBar, NewTitlesReachTheShownModel) {
    GMenuModel* root = G_MENU_MODEL(model.get());
    GMenuModel* app = link(root, 0, G_MENU_LINK_SUBMENU);
    GMenuModel* first = link(app, 0, G_MENU_LINK_SECTION);
    std::string action = actionOf(first, 1);

    settings->setTitle("Параметры…");
    EXPECT_EQ(settings->title(), "Параметры…");
    // `first` was fetched before the change, so the new title has to appear in the model already
    // in use and not just in one built anew.
    EXPECT_EQ(label(first, 1), "Параметры…");
    EXPECT_EQ(actionOf(first, 1), action) << "the entry keeps its action";
    // An item in a GMenu cannot be edited in place; it has to be removed and inserted again. The
    // count shows that none was lost or doubled.
    EXPECT_EQ(g_menu_model_get_n_items(first), 2);
    activate(action);
    EXPECT_EQ(controllerCalls, 1);
    g_object_unref(first);
    g_object_unref(app);
}

TEST(CheckEntry, ShowsItsStateInTheModelAndLeavesTheChangeToItsAction) {
    RecordingTarget target;
    GActionMap* actions = G_ACTION_MAP(g_simple_action_group_new());
    int calls = 0;
    auto menu = std::make_shared<LinuxMenu>("", target);
    menu->addItem(
        "обычный", MenuCommand::Controller, [] {}, "");
    auto check = menu->addItem(
        "Запускать при входе", MenuCommand::Controller, [&] { calls++; }, "");
    // Called before the model is built, and even with false it makes this a check entry. The plain
    // entry above does not get the call.
    check->setChecked(false);
    std::vector<std::pair<std::string, std::string>> accelerators;
    glib::ObjectPtr<GMenu> model = menu->makeMenuModel(actions, accelerators);
    std::string plain = actionOf(G_MENU_MODEL(model.get()), 0).substr(4);
    std::string name = actionOf(G_MENU_MODEL(model.get()), 1).substr(4);
    auto state = [&](const std::string& action) {
        GVariant* value = g_action_group_get_action_state(G_ACTION_GROUP(actions), action.c_str());
        // An action without a state returns null, which is reported as "none" to tell it from an
        // unticked one.
        if (!value) return std::string("none");
        std::string text = g_variant_get_boolean(value) ? "on" : "off";
        g_variant_unref(value);
        return text;
    };
    EXPECT_EQ(state(plain), "none") << "a plain entry has no check mark";
    EXPECT_EQ(state(name), "off");
    // Activating the entry runs its action but does not tick it; the mark moves only with
    // setChecked(), so it stays right if the action's change fails.
    g_action_group_activate_action(G_ACTION_GROUP(actions), name.c_str(), nullptr);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(state(name), "off") << "the action decides the new state";
    // The model exists by now, so the new state has to reach the action already in the group.
    check->setChecked(true);
    EXPECT_EQ(state(name), "on");

    g_object_unref(actions);
}

class StatusIcons : public ::testing::Test {
protected:
    void SetUp() override {
        char* made = g_dir_make_tmp("mev-icons-XXXXXX", nullptr);
        ASSERT_TRUE(made);
        // This subfolder is not created here, so writeStatusIcon() has to make it.
        folder = std::string(made) + "/icons";
        g_free(made);
    }
    // Only files listed in `written` are deleted, and rmdir removes only empty folders, so a test
    // has to list each icon it draws.
    void TearDown() override {
        for (const std::string& name : written) {
            g_unlink((folder + "/" + name + ".png").c_str());
        }
        g_rmdir(folder.c_str());
        g_rmdir(g_path_get_dirname(folder.c_str()));
    }

    // What can be told from an icon by its exact colours. A width of 0 means the file could not be
    // read.
    struct Pixels {
        int width = 0;
        int height = 0;
        int white = 0;
        bool cornerClear = false;
        bool edgeGreen = false;
        int red = 0;
        int redLeft = -1;    // the leftmost column with the badge's red
        int redBottom = -1;  // and its lowest row
        int whiteInRed = 0;  // white inside the badge's rows and columns: its digits
    };
    Pixels read(const std::string& name) {
        Pixels result;
        cairo_surface_t* image =
            cairo_image_surface_create_from_png((folder + "/" + name + ".png").c_str());
        // A file that cannot be loaded yields a surface with an error status. The defaults are
        // then returned, and the surface still has to be destroyed.
        if (cairo_surface_status(image) == CAIRO_STATUS_SUCCESS) {
            result.width = cairo_image_surface_get_width(image);
            result.height = cairo_image_surface_get_height(image);
            // The number of bytes from one row to the next, which may be more than four times the
            // width.
            int stride = cairo_image_surface_get_stride(image);
            unsigned char* data = cairo_image_surface_get_data(image);
            auto pixel = [&](int x, int y) {
                // Cairo keeps a pixel as one 32-bit number in the machine's byte order with alpha
                // on top, so the constants below read as alpha, red, green, blue.
                return *reinterpret_cast<std::uint32_t*>(data + y * stride + x * 4);
            };
            for (int y = 0; y < result.height; y++) {
                for (int x = 0; x < result.width; x++) {
                    // Only full white counts; the blended pixels at the edges of letters do not.
                    if (pixel(x, y) == 0xffffffffu) result.white++;
                }
            }
            for (int y = 0; y < result.height; y++) {
                for (int x = 0; x < result.width; x++) {
                    if (pixel(x, y) != 0xffd93025u) continue;
                    result.red++;
                    // -1 stands for no red so far, so the first red pixel sets it and later ones
                    // can only move it left.
                    if (result.redLeft < 0 || x < result.redLeft) result.redLeft = x;
                    result.redBottom = std::max(result.redBottom, y);
                }
            }
            // Needs the final values of redLeft and redBottom, hence a pass of its own. Without a
            // badge redBottom is still -1 and the loop does not run.
            for (int y = 0; y <= result.redBottom; y++) {
                for (int x = std::max(result.redLeft, 0); result.redLeft >= 0 && x < result.width;
                     x++) {
                    if (pixel(x, y) == 0xffffffffu) result.whiteInRed++;
                }
            }
            result.cornerClear = (pixel(0, 0) >> 24) == 0;
            // Looks at the middle of the second row, away from the rounded corners.
            result.edgeGreen = pixel(result.width / 2, 1) == 0xff146957u;
        }
        cairo_surface_destroy(image);
        return result;
    }

    std::string folder;
    std::vector<std::string> written;
};

TEST_F(StatusIcons, DrawTheTitleOnMevsGreen) {
    std::string plain = ui::writeStatusIcon(folder, "m", 64);
    std::string unread = ui::writeStatusIcon(folder, "m \u2022", 64);
    // Set before the assertions, so that TearDown() removes the files even when one of them fails.
    written = {plain, unread};
    ASSERT_FALSE(plain.empty());
    ASSERT_FALSE(unread.empty());
    EXPECT_NE(plain, unread);
    EXPECT_EQ(ui::writeStatusIcon(folder, "m", 64), plain) << "one name per title";

    for (const std::string& name : written) {
        SCOPED_TRACE(name);
        Pixels pixels = read(name);
        EXPECT_EQ(pixels.width, 64);
        EXPECT_EQ(pixels.height, 64);
        EXPECT_TRUE(pixels.cornerClear) << "rounded corners";
        EXPECT_TRUE(pixels.edgeGreen);
        EXPECT_GT(pixels.white, 200) << "the letters are drawn";
    }
    EXPECT_NE(read(plain).white, read(unread).white) << "the bullet shows";
}

TEST_F(StatusIcons, CountsAreDrawnWhiteOnRedUpToNinetyNine) {
    struct Case {
        std::int64_t count;
        const char* text;
    };
    // Zero and negative counts give no text, and 100 is the first number to be shortened.
    const Case cases[] = {{0, ""},    {-3, ""},     {1, "1"},     {42, "42"},
                          {99, "99"}, {100, "99+"}, {9999, "99+"}};
    for (const Case& c : cases) EXPECT_EQ(ui::badgeText(c.count), c.text) << c.count;

    std::string one = ui::writeStatusIcon(folder, "m", 64, ui::badgeText(1));
    std::string many = ui::writeStatusIcon(folder, "m", 64, ui::badgeText(42));
    std::string lots = ui::writeStatusIcon(folder, "m", 64, ui::badgeText(9999));
    std::string plain = ui::writeStatusIcon(folder, "m", 64);
    written = {one, many, lots, plain};
    // A set drops duplicates, so a size of 4 means that all four names differ.
    EXPECT_EQ(std::set<std::string>(written.begin(), written.end()).size(), 4u);
    EXPECT_EQ(ui::writeStatusIcon(folder, "m", 64, ui::badgeText(100)), lots)
        << "every count above 99 is the same icon";

    Pixels p1 = read(one);
    Pixels p42 = read(many);
    Pixels p9999 = read(lots);
    EXPECT_EQ(read(plain).red, 0) << "no count, no badge";
    for (const Pixels& p : {p1, p42, p9999}) {
        EXPECT_GT(p.red, 100) << "a badge is drawn";
        // The icon is 64 rows high, so the badge has to end above row 40.
        EXPECT_LT(p.redBottom, 40) << "in the upper part";
        EXPECT_GT(p.whiteInRed, 20) << "with its digits";
        // A wide badge may cover the pixel that edgeGreen looks at, in column 32. Then its left
        // edge has to lie at or before that column.
        EXPECT_TRUE(p.edgeGreen || p.redLeft <= p.width / 2) << "over mev's green";
    }
    // Badges grow to the left, so a wider one has a smaller redLeft.
    EXPECT_GT(p1.redLeft, p42.redLeft) << "two digits need a wider badge than one";
    EXPECT_GT(p42.redLeft, p9999.redLeft) << "and \"99+\" a wider one still";
    EXPECT_GT(p42.whiteInRed, p1.whiteInRed);
}

TEST_F(StatusIcons, AFolderThatCannotBeMadeGivesNoName) {
    // Nobody can create folders directly under /proc, not even root, so the failure does not
    // depend on who runs the test.
    EXPECT_EQ(ui::writeStatusIcon("/proc/mev-no-such-folder", "m", 64), "");
}

}  // namespace
}  // namespace mev
