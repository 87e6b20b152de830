// The parts of the GTK platform that need no display: reading the engine's URLs and origins,
// the stored window frame, the menu bar's model and actions, and the drawn status icons.
#include <cairo.h>
#include <gio/gio.h>
#include <glib/gstdio.h>
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "platform/linux/ui/LinuxMenu.hpp"
#include "platform/linux/ui/LinuxWindow.hpp"
#include "platform/linux/ui/StatusIcon.hpp"
#include "platform/linux/ui/UrlParsing.hpp"

namespace mev {
namespace {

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
        ASSERT_TRUE(url);
        EXPECT_EQ(url->text, c.text);
        EXPECT_EQ(url->scheme, c.scheme);
        EXPECT_EQ(url->host, c.host);
        EXPECT_EQ(url->port, c.port);
    }
}

TEST(UrlParsing, TextThatIsNoUrlGivesNothing) {
    for (const char* text : {static_cast<const char*>(nullptr), "", "no url", "/relative/path",
                             "http://127.0.0.1:99999/"}) {
        SCOPED_TRACE(text ? text : "(null)");
        EXPECT_FALSE(ui::parseUrl(text));
    }
}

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
        ASSERT_EQ(size.has_value(), c.expected.has_value());
        if (size) {
            EXPECT_EQ(size->width, c.expected->width);
            EXPECT_EQ(size->height, c.expected->height);
        }
    }
}

struct RecordingTarget final : MenuCommandTarget {
    std::vector<MenuCommand> commands;
    void performMenuCommand(MenuCommand command) override { commands.push_back(command); }
};

std::string label(GMenuModel* model, int index) {
    char* text = nullptr;
    if (!g_menu_model_get_item_attribute(model, index, G_MENU_ATTRIBUTE_LABEL, "s", &text)) {
        return "(none)";
    }
    std::string result = text;
    g_free(text);
    return result;
}

std::string actionOf(GMenuModel* model, int index) {
    char* text = nullptr;
    if (!g_menu_model_get_item_attribute(model, index, G_MENU_ATTRIBUTE_ACTION, "s", &text)) {
        return {};
    }
    std::string result = text;
    g_free(text);
    return result;
}

GMenuModel* link(GMenuModel* model, int index, const char* kind) {
    return g_menu_model_get_item_link(model, index, kind);
}

class MenuBar : public ::testing::Test {
protected:
    void SetUp() override {
        if (g_strcmp0(g_get_application_name(), "mev") != 0) g_set_application_name("mev");
        actions = G_ACTION_MAP(g_simple_action_group_new());
        auto appMenu = std::make_shared<LinuxMenu>("", target);
        appMenu->addItem(
            "О mev", MenuCommand::Controller, [this] { controllerCalls++; }, "");
        settings = appMenu->addItem(
            "Настройки…", MenuCommand::Controller, [this] { controllerCalls++; }, ",");
        appMenu->addSeparator();
        appMenu->addItem("Скрыть mev", MenuCommand::Hide, {}, "h");
        appMenu->addItem("Завершить mev", MenuCommand::Terminate, {}, "q");
        auto editMenu = std::make_shared<LinuxMenu>("Правка", target);
        editMenu->addItem("Отменить", MenuCommand::Undo, {}, "z");
        editMenu->addItem("Выбрать всё", MenuCommand::SelectAll, {}, "a");
        info = editMenu->addItem("только строка", MenuCommand::None, {}, "");
        bar = std::make_shared<LinuxMenu>("", target);
        bar->addSubmenu("", appMenu);
        bar->addSubmenu("Правка", editMenu);
        model = bar->makeMenuModel(actions, accelerators);
    }
    void TearDown() override { g_object_unref(actions); }

    void activate(const std::string& detailed) {
        ASSERT_EQ(detailed.rfind("app.", 0), 0u);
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
    ui::GObjectPtr<GMenu> model;
};

TEST_F(MenuBar, HasBothMenusWithTheirGroups) {
    GMenuModel* root = G_MENU_MODEL(model.get());
    ASSERT_EQ(g_menu_model_get_n_items(root), 2);
    // The untitled application menu shows the application's name in a menu bar.
    EXPECT_EQ(label(root, 0), "mev");
    EXPECT_EQ(label(root, 1), "Правка");

    GMenuModel* app = link(root, 0, G_MENU_LINK_SUBMENU);
    ASSERT_TRUE(app);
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
    ASSERT_EQ(g_menu_model_get_n_items(edit), 3);
    EXPECT_EQ(label(edit, 0), "Отменить");
    for (GMenuModel* m : {app, first, second, edit}) g_object_unref(m);
}

TEST_F(MenuBar, KeysBecomePrimaryAccelerators) {
    std::set<std::string> keys;
    for (const auto& [action, accelerator] : accelerators) {
        EXPECT_EQ(action.rfind("app.", 0), 0u);
        keys.insert(accelerator);
    }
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

    activate(actionOf(first, 1));
    EXPECT_EQ(controllerCalls, 1);
    activate(actionOf(second, 0));
    activate(actionOf(second, 1));
    activate(actionOf(edit, 1));
    EXPECT_EQ(target.commands, (std::vector<MenuCommand>{MenuCommand::Hide, MenuCommand::Terminate,
                                                         MenuCommand::SelectAll}));

    // An informational line is shown disabled and does nothing.
    std::string line = actionOf(edit, 2);
    EXPECT_FALSE(g_action_group_get_action_enabled(G_ACTION_GROUP(actions), line.c_str() + 4));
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
    EXPECT_EQ(label(first, 1), "Параметры…");
    EXPECT_EQ(actionOf(first, 1), action) << "the entry keeps its action";
    EXPECT_EQ(g_menu_model_get_n_items(first), 2);
    activate(action);
    EXPECT_EQ(controllerCalls, 1);
    g_object_unref(first);
    g_object_unref(app);
}

class StatusIcons : public ::testing::Test {
protected:
    void SetUp() override {
        char* made = g_dir_make_tmp("mev-icons-XXXXXX", nullptr);
        ASSERT_TRUE(made);
        folder = std::string(made) + "/icons";
        g_free(made);
    }
    void TearDown() override {
        for (const std::string& name : written) {
            g_unlink((folder + "/" + name + ".png").c_str());
        }
        g_rmdir(folder.c_str());
        g_rmdir(g_path_get_dirname(folder.c_str()));
    }

    struct Pixels {
        int width = 0;
        int height = 0;
        int white = 0;
        bool cornerClear = false;
        bool edgeGreen = false;
    };
    Pixels read(const std::string& name) {
        Pixels result;
        cairo_surface_t* image =
            cairo_image_surface_create_from_png((folder + "/" + name + ".png").c_str());
        if (cairo_surface_status(image) == CAIRO_STATUS_SUCCESS) {
            result.width = cairo_image_surface_get_width(image);
            result.height = cairo_image_surface_get_height(image);
            int stride = cairo_image_surface_get_stride(image);
            unsigned char* data = cairo_image_surface_get_data(image);
            auto pixel = [&](int x, int y) {
                return *reinterpret_cast<std::uint32_t*>(data + y * stride + x * 4);
            };
            for (int y = 0; y < result.height; y++) {
                for (int x = 0; x < result.width; x++) {
                    if (pixel(x, y) == 0xffffffffu) result.white++;
                }
            }
            result.cornerClear = (pixel(0, 0) >> 24) == 0;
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

TEST_F(StatusIcons, AFolderThatCannotBeMadeGivesNoName) {
    EXPECT_EQ(ui::writeStatusIcon("/proc/mev-no-such-folder", "m", 64), "");
}

}  // namespace
}  // namespace mev
