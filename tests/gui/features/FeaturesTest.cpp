// SPDX-License-Identifier: GPL-3.0-or-later
// The window's desktop features with the real web view in a session: zoom keys and their level
// across a restart, find in page, spelling, the page's context menu, and the theme's colours.
// Keys and clicks are real X input (xdotool); the page is read back with scripts.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/DefaultsKeys.hpp"
#include "platform/linux/ui/FindBar.hpp"
#include "platform/linux/ui/LinuxApplication.hpp"
#include "platform/linux/ui/LinuxWebView.hpp"
#include "platform/linux/ui/LinuxWindow.hpp"
#include "platform/linux/ui/PageZoom.hpp"
#include "platform/linux/ui/WebContext.hpp"
#include "program/LinuxPlatform.hpp"
#include "support/GuiCheck.hpp"

// Last: the X11 headers define macros (None, Status) that clash with mev's names.
#include <gdk/gdkx.h>

namespace mev {
namespace {

using namespace gui;

// Everything sits at a fixed place, so that a click can aim at it.
constexpr const char* kPage = R"(<!doctype html><html><head><meta charset="utf-8"><style>
body { margin: 0; font: 16px sans-serif; }
.at { position: absolute; left: 20px; margin: 0; }
</style></head><body>
<a id="link" class="at" style="top: 20px" href="https://example.org/a?q=1">ссылка на сайт</a>
<p id="text" class="at" style="top: 70px"><span id="a1">Яблоко</span>, <span id="a2">яблоко</span>
и <span id="a3">ЯБЛОКО</span>; груша.</p>
<textarea id="field" class="at" style="top: 120px; width: 300px; height: 60px">превет</textarea>
<img id="image" class="at" style="top: 220px; width: 40px; height: 40px"
 src="data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAQAAAAECAIAAAAmkwkpAAAAEElEQVR4nGM4IScHRwzEcQCxYxBBO0tjggAAAABJRU5ErkJggg==">
<script>window.menus = 0; addEventListener('contextmenu', () => { window.menus++; });</script>
</body></html>)";

// The entries the engine may leave in mev's menu, by stock action.
const std::set<WebKitContextMenuAction> kAllowedActions{
    WEBKIT_CONTEXT_MENU_ACTION_COPY,
    WEBKIT_CONTEXT_MENU_ACTION_CUT,
    WEBKIT_CONTEXT_MENU_ACTION_PASTE,
    WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL,
    WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD,
    WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_TO_CLIPBOARD,
    WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS,
    WEBKIT_CONTEXT_MENU_ACTION_CUSTOM,
};

// Relative luminance as WCAG defines it: each sRGB byte is made linear, then weighted, so black
// gives 0 and white gives 1. Reads exactly three bytes in the order red, green, blue, so a fourth
// alpha byte is ignored.
double luminance(const guchar* pixel) {
    auto channel = [](guchar value) {
        double c = value / 255.0;
        // Dark values use the straight piece of the sRGB curve: byte 10 is 0.0392 and is divided
        // by 12.92, while byte 11 is 0.0431 and takes the power branch.
        return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(pixel[0]) + 0.7152 * channel(pixel[1]) + 0.0722 * channel(pixel[2]);
}

// The defaults are also what a failed screenshot returns. A ratio of 1 means no contrast at all,
// so the readability checks, which want 4.5, fail then.
struct Contrast {
    double background = 0;  // luminance of the commonest colour
    double ratio = 1;       // against the pixel most unlike it (the text)
};

// Read from the screen, as the user sees it.
Contrast contrastOf(GtkWidget* widget) {
    // The widget's place on the screen is the toplevel's origin plus the widget's offset inside
    // that toplevel. The shot is taken from the root window, so anything lying over the widget
    // would be measured too.
    GdkWindow* window = gtk_widget_get_window(gtk_widget_get_toplevel(widget));
    int originX = 0;
    int originY = 0;
    gdk_window_get_origin(window, &originX, &originY);
    int x = 0;
    int y = 0;
    gtk_widget_translate_coordinates(widget, gtk_widget_get_toplevel(widget), 0, 0, &x, &y);
    GtkAllocation area;
    gtk_widget_get_allocation(widget, &area);
    glib::ObjectPtr<GdkPixbuf> shot = glib::adopt(gdk_pixbuf_get_from_window(
        gdk_get_default_root_window(), originX + x, originY + y, area.width, area.height));
    Contrast result;
    // No pixels could be read: the caller gets the defaults.
    if (!shot) return result;
    int channels = gdk_pixbuf_get_n_channels(shot.get());
    // Rows may be padded, so a row starts at a multiple of the stride and not of width times
    // channels.
    int stride = gdk_pixbuf_get_rowstride(shot.get());
    const guchar* pixels = gdk_pixbuf_get_pixels(shot.get());
    std::map<guint32, int> counts;
    for (int row = 0; row < area.height; ++row) {
        for (int column = 0; column < area.width; ++column) {
            const guchar* p = pixels + row * stride + column * channels;
            // Packs the colour as 0xRRGGBB, one map key per distinct colour; alpha is left out.
            counts[(p[0] << 16) | (p[1] << 8) | p[2]]++;
        }
    }
    // The background is taken to be the colour with the most pixels. The map is ordered, so on a
    // tie the lowest packed value wins.
    auto commonest = std::max_element(counts.begin(), counts.end(),
                                      [](auto& a, auto& b) { return a.second < b.second; });
    guchar background[3] = {static_cast<guchar>(commonest->first >> 16),
                            static_cast<guchar>(commonest->first >> 8),
                            static_cast<guchar>(commonest->first)};
    result.background = luminance(background);
    // Walks the distinct colours, not the pixels, since the counts no longer matter. Smoothed
    // glyph edges give many in-between colours, so the most extreme one stands for the text.
    for (const auto& [colour, count] : counts) {
        guchar p[3] = {static_cast<guchar>(colour >> 16), static_cast<guchar>(colour >> 8),
                       static_cast<guchar>(colour)};
        double l = luminance(p);
        // The WCAG contrast ratio with the lighter colour on top, so it is at least 1. Black on
        // white gives 1.05 / 0.05 = 21.
        double ratio =
            (std::max(l, result.background) + 0.05) / (std::min(l, result.background) + 0.05);
        result.ratio = std::max(result.ratio, ratio);
    }
    return result;
}

// Depth-first search that tests the root itself first and returns the first widget of the type, or
// null. The result is borrowed from the widget tree.
GtkWidget* findWidget(GtkWidget* root, GType type) {
    if (G_TYPE_CHECK_INSTANCE_TYPE(root, type)) return root;
    if (!GTK_IS_CONTAINER(root)) return nullptr;
    GList* children = gtk_container_get_children(GTK_CONTAINER(root));
    GtkWidget* found = nullptr;
    for (GList* node = children; node && !found; node = node->next) {
        found = findWidget(GTK_WIDGET(node->data), type);
    }
    // The list is the caller's to free, the widgets in it are not. The loop stops early on a hit,
    // so the free stands after it and serves both ways out.
    g_list_free(children);
    return found;
}

// The context menu the engine has put up, if one is shown.
GtkMenu* shownMenu() {
    // GTK puts a popup menu in a toplevel window of its own, so the menu is looked for in the
    // application's toplevels and not below the main window.
    GtkMenu* menu = nullptr;
    GList* list = gtk_window_list_toplevels();
    for (GList* node = list; node && !menu; node = node->next) {
        auto* window = GTK_WIDGET(node->data);
        // A menu that was closed can leave its hidden toplevel behind. Without this test an old
        // menu would pass for a shown one, and the wait for closing in menuAt() would not end
        // early.
        if (!gtk_widget_get_visible(window)) continue;
        if (GtkWidget* found = findWidget(window, GTK_TYPE_MENU)) menu = GTK_MENU(found);
    }
    g_list_free(list);
    return menu;
}

// The first entry whose label is exactly the given text, or null. g_strcmp0 copes with entries
// that have no label.
GtkMenuItem* menuEntry(GtkMenu* menu, const std::string& label) {
    GtkMenuItem* entry = nullptr;
    GList* children = gtk_container_get_children(GTK_CONTAINER(menu));
    for (GList* node = children; node && !entry; node = node->next) {
        if (GTK_IS_MENU_ITEM(node->data) &&
            g_strcmp0(gtk_menu_item_get_label(GTK_MENU_ITEM(node->data)), label.c_str()) == 0) {
            entry = GTK_MENU_ITEM(node->data);
        }
    }
    g_list_free(children);
    return entry;
}

// The whole scenario runs inside applicationDidFinishLaunching(), one step after another, and then
// asks the application to end. The mode picks the scenario; "page" and "again" are meant as two
// runs over one scratch directory, since the second reads the zoom the first one stored.
class FeaturesTest final : public ApplicationDelegate {
public:
    FeaturesTest(LinuxPlatform& platform, std::string mode, std::string scratch)
        : platform_(platform), mode_(std::move(mode)), scratch_(std::move(scratch)) {}

    void applicationDidFinishLaunching() override {
        // Only the theme runs measure a menu bar, so only they set a menu, and they do it before
        // the window is made.
        if (mode_ == "dark" || mode_ == "light") setMainMenu();
        window_ = platform_.makeWindow({900, 700});
        web_ = platform_.makeWebView(WebViewConfiguration{});
        window_->setTitle("features");
        // mev's own off-white, which once painted the whole window.
        window_->setBackgroundColor(Color{0.98, 0.984, 0.969, 1.0});
        window_->setContentView(*web_);
        // The checks need the GTK and WebKit objects behind the portable interfaces. Both pointers
        // are borrowed and stay good only as long as window_ and web_ hold their objects.
        linuxWindow_ = dynamic_cast<LinuxWindow*>(window_.get());
        view_ = dynamic_cast<LinuxWebView*>(web_.get())->webView();
        if (mode_ == "page") {
            // Set before the window is first shown or hidden. spelling() waits at most 10 seconds
            // for the dictionaries to be let go, so the delay has to be well below that.
            platform_.webContext().setSpellingReleaseDelay(300);
            settle(0.5);
            check(loadedDictionaries().empty() &&
                      !webkit_web_context_get_spell_checking_enabled(context()),
                  "no dictionary is read while the window has not been shown");
        }
        window_->makeKeyAndOrderFront();
        web_->loadHTMLString(kPage);
        gint64 start = g_get_monotonic_time();
        // The empty document before the page is complete too: wait for the page's own.
        bool loaded = waitFor(
            [&] {
                // The page has one image and the empty document has none, which tells the two
                // apart. script() gives text, hence the comparison with "true".
                return script("document.readyState == 'complete' && !!document.images.length") ==
                       "true";
            },
            30);
        // The clock counts microseconds, so dividing by 1000 gives milliseconds.
        check(loaded, "the page is loaded (" +
                          std::to_string((g_get_monotonic_time() - start) / 1000) + " ms)");
        if (loaded) {
            // The X window exists only once the GTK window has been realized, so its number is
            // read after showing. keys() gives it to xdotool to aim the focus.
            xid_ = std::to_string(gdk_x11_window_get_xid(
                gtk_widget_get_window(GTK_WIDGET(linuxWindow_->gtkWindow()))));
            if (mode_ == "page") {
                // The order matters. find() expects that no search was made yet and that the field
                // still holds its first text, which contextMenus() replaces. zoom() comes last
                // because click() aims in pixels at zoom 1, and because it leaves 1.25 stored for
                // the "again" run.
                find();
                spelling();
                contextMenus();
                reload();
                zoom();
            } else if (mode_ == "again") {
                zoomAgain();
            } else {
                theme(mode_ == "dark");
            }
        }
        // Reached after a failed load as well, so the run ends instead of waiting in the main
        // loop.
        platform_.application().terminate();
    }
    void applicationWillTerminate() override {}
    void applicationDidBecomeActive() override {}
    bool applicationShouldHandleReopen(bool) override { return true; }
    bool applicationShouldTerminateAfterLastWindowClosed() override { return false; }

private:
    // The script's value as text; "" when it failed.
    std::string script(const std::string& source) {
        // Turns the asynchronous call into a blocking one: the callback fills a shared Result
        // while waitFor() polls its flag. The Result is shared so that an answer coming after the
        // 10 seconds still writes to living memory.
        struct Result {
            bool done = false;
            std::string value;
        };
        auto result = std::make_shared<Result>();
        // A C callback carries one plain pointer, so a second shared_ptr is put on the heap and
        // handed over with release() below.
        auto keep = std::make_unique<std::shared_ptr<Result>>(result);
        webkit_web_view_evaluate_javascript(
            view_, source.c_str(), -1, nullptr, nullptr, nullptr,
            [](GObject* source, GAsyncResult* async, gpointer data) {
                // Takes the heap copy back, so it is freed on leaving the callback whether the
                // script worked or not.
                std::unique_ptr<std::shared_ptr<Result>> owned(
                    static_cast<std::shared_ptr<Result>*>(data));
                // Null when the script threw, for example on a null anchorNode. The value then
                // stays empty, and a caller that polls simply tries again.
                JSCValue* value = webkit_web_view_evaluate_javascript_finish(
                    WEBKIT_WEB_VIEW(source), async, nullptr);
                if (value) {
                    // The JavaScript conversion to text: a boolean becomes "true" or "false", an
                    // undefined value "undefined". The callers compare with these words.
                    char* text = jsc_value_to_string(value);
                    (*owned)->value = text ? text : "";
                    g_free(text);
                    g_object_unref(value);
                }
                (*owned)->done = true;
            },
            keep.release());
        waitFor([&] { return result->done; }, 10);
        return result->value;
    }

    // Sends one key or chord, such as "ctrl+f", as X input. The result tells only whether the tool
    // gave one back, so the checks wait for the effect of the key instead.
    bool keys(const std::string& keys) {
        // Key events go to whichever window has the focus, so it is set before every key, and
        // --sync waits until it has moved.
        runTool({"xdotool", "windowfocus", "--sync", xid_});
        return runTool({"xdotool", "key", "--clearmodifiers", keys}).has_value();
    }

    // A right click at a place of the page, in CSS pixels at zoom 1.
    void rightClick(int x, int y) { click(x, y, 3, 1); }

    // Adds the window's origin, the view's offset in the window and the page position. With an
    // origin of (100, 50) and an offset of (0, 30), the page point (40, 28) is clicked at (140,
    // 108) on the screen. Buttons are X numbers: 1 is left, 3 is right.
    void click(int x, int y, int button, int times) {
        GtkWidget* widget = GTK_WIDGET(view_);
        int originX = 0;
        int originY = 0;
        gdk_window_get_origin(gtk_widget_get_window(gtk_widget_get_toplevel(widget)), &originX,
                              &originY);
        int offsetX = 0;
        int offsetY = 0;
        gtk_widget_translate_coordinates(widget, gtk_widget_get_toplevel(widget), 0, 0, &offsetX,
                                         &offsetY);
        // The page learns where the pointer is before the click comes.
        runTool({"xdotool", "mousemove", std::to_string(originX + offsetX + x),
                 std::to_string(originY + offsetY + y)});
        settle(0.3);
        // Repeated clicks come from one command, close enough together to count as a double or
        // triple click.
        runTool({"xdotool", "click", "--repeat", std::to_string(times), std::to_string(button)});
    }

    // Needs the find bar to exist already; before the first search findBar() can be null.
    std::string countText() { return linuxWindow_->findBar()->countText(); }

    // Goes through the bar in one chain, where each check starts from the text, match or undo
    // history the one before it left. Adding or moving a step changes what later ones must expect.
    void find() {
        // The bar is made at the first search, by whichever key asks for it.
        check(!linuxWindow_->findBar() || !linuxWindow_->findBar()->isOpen(),
              "the find bar starts closed");
        ui::FindBar* bar = nullptr;
        // Fetches the bar anew at each poll, because it may not exist until the key has been
        // handled. It also sets the outer bar pointer, which the rest of the method uses.
        auto openWithFocus = [&] {
            bar = linuxWindow_->findBar();
            return bar && bar->isOpen() && gtk_widget_has_focus(GTK_WIDGET(bar->entry()));
        };
        keys("F3");
        check(waitFor(openWithFocus, 5), "F3 before any search opens the find bar");
        // Everything below goes through the bar, so there is nothing more to test without it.
        if (!bar) return;
        keys("Escape");
        check(waitFor([&] { return !bar->isOpen(); }, 5), "Esc closes it");
        keys("ctrl+f");
        check(waitFor(openWithFocus, 5), "Ctrl+F opens the find bar with the typing in it");
        check(bar == linuxWindow_->findBar(), "the same bar as before");
        // The text is set in code, with no key pressed: the count has to follow the entry's
        // content without Enter.
        gtk_entry_set_text(bar->entry(), "яблоко");
        check(waitFor([&] { return countText() == "Совпадений: 3"; }, 5),
              "three matches, whatever their case");
        // Each match stands in a span of its own, so the id of the selection's parent element
        // names the match: a1, a2 or a3. With nothing selected the script fails and gives "".
        auto selected = [&] { return script("getSelection().anchorNode.parentElement.id"); };
        check(waitFor([&] { return selected() == "a1"; }, 5), "the first match is selected");
        keys("Return");
        check(waitFor([&] { return selected() == "a2"; }, 5), "Enter goes to the next match");
        keys("F3");
        check(waitFor([&] { return selected() == "a3"; }, 5), "F3 goes to the next match");
        keys("shift+Return");
        check(waitFor([&] { return selected() == "a2"; }, 5),
              "Shift+Enter goes to the previous one");
        keys("shift+F3");
        check(waitFor([&] { return selected() == "a1"; }, 5), "Shift+F3 goes to the previous one");
        gtk_entry_set_text(bar->entry(), "груша");
        check(waitFor([&] { return countText() == "Совпадений: 1"; }, 5), "one match");
        // A word the page does not have. It leaves no match selected in the page, which the
        // editing checks below depend on.
        gtk_entry_set_text(bar->entry(), "слива");
        check(waitFor([&] { return countText() == "Не найдено"; }, 5), "no match is said so");
        // The editing keys act on the field, not on the page: with no match in the page, a
        // select-all and copy there would copy the whole page, and a paste or undo there would
        // change the page's own field.
        auto field = [&] { return std::string(gtk_entry_get_text(bar->entry())); };
        keys("ctrl+a");
        keys("ctrl+c");
        check(waitFor([&] { return clipboardText() == "слива"; }, 5),
              "Ctrl+A and Ctrl+C copy the field's text");
        keys("ctrl+x");
        check(waitFor([&] { return field().empty(); }, 5), "Ctrl+X cuts it");
        check(clipboardText() == "слива", "onto the clipboard");
        keys("ctrl+v");
        check(waitFor([&] { return field() == "слива"; }, 5), "Ctrl+V pastes it");
        keys("ctrl+v");
        check(waitFor([&] { return field() == "сливаслива"; }, 5), "and again");
        // The space and the letter are typed apart, and the undo loop below expects a step for
        // each.
        keys("space");
        keys("k");
        check(waitFor([&] { return field() == "сливаслива k"; }, 5), "typing goes on there");
        // Newest first, one change a step, back to the text before the cut.
        const std::vector<std::string> back{"сливаслива ", "сливаслива", "слива", "", "слива"};
        // From "сливаслива k" the five steps undo the k, the space, the second paste, the first
        // paste and the cut. Waiting for each text in turn also shows that no step takes back two
        // changes.
        for (const std::string& expected : back) {
            keys("ctrl+z");
            check(waitFor([&] { return field() == expected; }, 5),
                  "Ctrl+Z takes back the last change: \"" + expected + "\"");
        }
        // The Edit menu's entries go there too while the field has the focus.
        auto& application = dynamic_cast<LinuxApplication&>(platform_.application());
        // These go straight to the application without a key, so they test where a menu command is
        // sent, apart from the key handling. The field holds "слива" here, as the undo loop left
        // it.
        application.performMenuCommand(MenuCommand::SelectAll);
        application.performMenuCommand(MenuCommand::Cut);
        check(waitFor([&] { return field().empty(); }, 5), "the Edit menu's Cut cuts the field");
        application.performMenuCommand(MenuCommand::Undo);
        check(waitFor([&] { return field() == "слива"; }, 5),
              "and its Undo takes that back in the field");
        // Typed over the selection: the selection goes and the key comes in one step.
        keys("ctrl+a");
        keys("k");
        check(waitFor([&] { return field() == "k"; }, 5), "a key replaces the selected text");
        keys("ctrl+z");
        check(waitFor([&] { return field() == "слива"; }, 5), "and one Ctrl+Z brings it back");
        // The page's first text, spelt wrong on purpose: contextMenus() needs the mistake to get a
        // suggestion.
        check(script("document.getElementById('field').value") == "превет",
              "the page's own field is untouched");
        // The link's text is outside the searched words, so it would turn up in the selection only
        // if a select-all had reached the page.
        check(script("getSelection().toString()").find("ссылка") == std::string::npos,
              "and nothing of the page was selected");
        // The name may be null and belongs to the accessible object, so it is copied into a
        // string.
        auto named = [](GtkWidget* widget) {
            const char* name = atk_object_get_name(gtk_widget_get_accessible(widget));
            return std::string(name ? name : "");
        };
        check(named(bar->previousButton()) == "Предыдущее совпадение" &&
                  named(bar->nextButton()) == "Следующее совпадение" &&
                  named(bar->closeButton()) == "Закрыть поиск",
              "the find bar's buttons have accessible names");
        gtk_entry_set_text(bar->entry(), "яблоко");
        // Waits for the count and the first match together, so that the button checks start from
        // a1 and not from a selection still on its way.
        waitFor([&] { return countText() == "Совпадений: 3" && selected() == "a1"; }, 5);
        gtk_button_clicked(GTK_BUTTON(bar->nextButton()));
        check(waitFor([&] { return selected() == "a2"; }, 5), "its next button goes on");
        gtk_button_clicked(GTK_BUTTON(bar->previousButton()));
        check(waitFor([&] { return selected() == "a1"; }, 5), "its previous button goes back");
        keys("Escape");
        check(waitFor([&] { return !bar->isOpen(); }, 5), "Esc closes the find bar");
        check(waitFor([&] { return gtk_widget_has_focus(GTK_WIDGET(view_)); }, 5),
              "and typing goes back to the page");
        keys("F3");
        check(waitFor([&] { return bar->isOpen(); }, 5), "F3 opens it again");
        check(waitFor([&] { return field() == "яблоко" && countText() == "Совпадений: 3"; }, 5),
              "with what was looked for last, found again");
        keys("ctrl+z");
        // Nothing is expected to change, so there is no condition to wait for. The pause gives a
        // wrong undo the time to show.
        settle(0.3);
        check(field() == "яблоко", "a bar opened again has nothing to take back");
        keys("Escape");
        waitFor([&] { return !bar->isOpen(); }, 5);
        // The bar slides away; the page is back in its place after that.
        settle(1);
    }

    WebKitWebContext* context() const { return webkit_web_view_get_context(view_); }

    // The list belongs to the web context, ends with a null pointer and may itself be null, so the
    // names are copied out and null counts as no languages.
    std::vector<std::string> loadedDictionaries() const {
        std::vector<std::string> languages;
        const gchar* const* names = webkit_web_context_get_spell_checking_languages(context());
        for (; names && *names; ++names) languages.emplace_back(*names);
        return languages;
    }

    // Asks for the dictionaries only once spell checking is on: before, they may still be being
    // read on mev's reading thread.
    bool spellingOn() const {
        if (!webkit_web_context_get_spell_checking_enabled(context())) return false;
        std::vector<std::string> languages = loadedDictionaries();
        auto has = [&](const char* name) {
            return std::find(languages.begin(), languages.end(), name) != languages.end();
        };
        // Both must be there; further languages do no harm.
        return has("ru_RU") && has("en_US");
    }

    void spelling() {
        check(waitFor([&] { return spellingOn(); }, 10),
              "once shown, the page's fields are checked in Russian and English");
        // Hiding the window starts the release. The check wants both signs of it, an empty
        // language list and spell checking off.
        window_->orderOut();
        check(waitFor(
                  [&] {
                      return loadedDictionaries().empty() &&
                             !webkit_web_context_get_spell_checking_enabled(context());
                  },
                  10),
              "a while after the window was closed the dictionaries are let go");
        window_->makeKeyAndOrderFront();
        check(waitFor([&] { return spellingOn(); }, 10), "and read again when it is shown");
        // Shown and closed again quickly: nothing is let go in between.
        window_->orderOut();
        window_->makeKeyAndOrderFront();
        // A fixed pause, because the point is that nothing happens: a release still pending from
        // the short close would get its chance to run before the check.
        settle(0.6);
        check(spellingOn(), "a short close keeps them");
        // contextMenus() sends real clicks next, so the window has to be on the screen again
        // first.
        waitFor([&] { return gtk_widget_is_visible(GTK_WIDGET(linuxWindow_->gtkWindow())); }, 5);
        settle(0.5);
    }

    // What one context menu held, copied while it was being put up, since the engine's menu is not
    // kept. The flags start true and one bad entry turns them false.
    struct Shown {
        std::vector<std::string> labels;
        bool allAllowed = true;
        bool allEnabled = true;
    };

    // Called by the view's "context-menu" signal before the menu is on the screen. It adds one
    // Shown per menu and changes nothing in the menu itself.
    static gboolean recordMenu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*,
                               WebKitHitTestResult*, gpointer self) {
        auto* me = static_cast<FeaturesTest*>(self);
        Shown shown;
        for (GList* node = webkit_context_menu_get_items(menu); node; node = node->next) {
            auto* item = WEBKIT_CONTEXT_MENU_ITEM(node->data);
            if (webkit_context_menu_item_is_separator(item)) continue;
            GAction* action = webkit_context_menu_item_get_gaction(item);
            // An entry without an action cannot be asked whether it is enabled, and counts as
            // enabled.
            shown.allEnabled = shown.allEnabled && (!action || g_action_get_enabled(action));
            shown.allAllowed =
                shown.allAllowed &&
                kAllowedActions.count(webkit_context_menu_item_get_stock_action(item));
            // The label is read through the old GtkAction, because a GAction has none. That call
            // is deprecated, hence the macros that silence the warning. An entry without such an
            // action is noted as "?".
            GtkAction* legacy = nullptr;
            G_GNUC_BEGIN_IGNORE_DEPRECATIONS
            legacy = webkit_context_menu_item_get_action(item);
            shown.labels.emplace_back(legacy ? gtk_action_get_label(legacy) : "?");
            G_GNUC_END_IGNORE_DEPRECATIONS
        }
        me->shown_.push_back(std::move(shown));
        return FALSE;  // let the engine show it, to be clicked
    }

    // Right-clicks, waits for mev's menu, and clicks the entry labelled `choose` in it.
    std::optional<Shown> menuAt(int x, int y, const std::string& choose) {
        // The count of recorded menus tells a new menu from an earlier one.
        std::size_t before = shown_.size();
        rightClick(x, y);
        // Waits for both the record and the visible menu, as the signal comes first. No menu
        // within 5 seconds gives nullopt, which the callers test before they read the labels.
        if (!waitFor([&] { return shown_.size() > before && shownMenu(); }, 5)) return std::nullopt;
        GtkMenu* menu = shownMenu();
        if (GtkMenuItem* entry = menuEntry(menu, choose)) {
            // Activated in code, so the entry's place on the screen does not matter. This does not
            // close the menu, which is why it is deactivated below, also when the entry was
            // missing.
            gtk_menu_item_activate(entry);
        } else {
            check(false, "the menu has \"" + choose + "\"");
        }
        gtk_menu_shell_deactivate(GTK_MENU_SHELL(menu));
        // The next call must not find this menu still on the screen and take it for its own.
        waitFor([&] { return shownMenu() == nullptr; }, 5);
        return shown_.back();
    }

    // The wait runs the main loop until the clipboard's owner answers. Null means there is no text
    // and becomes "", so callers can poll it.
    std::string clipboardText() {
        GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
        char* text = gtk_clipboard_wait_for_text(clipboard);
        std::string value = text ? text : "";
        g_free(text);
        return value;
    }

    void contextMenus() {
        // The handler gets this object as a plain pointer and adds to shown_, which menuAt()
        // counts, so it has to be connected before the first menu.
        glib::SignalConnection record =
            glib::connectSignal(view_, "context-menu", recordMenu, this);
        auto clean = [](const Shown& shown) { return shown.allAllowed && shown.allEnabled; };

        // A link: open it in the browser (the session's stand-in notes the address), copy it.
        std::string opened = scratch_ + "/opened";
        auto link = menuAt(40, 28, "Открыть ссылку в браузере");
        // Compares the whole list, so an extra entry or another order fails as well. The labels go
        // into the message to show what was there.
        check(link && link->labels == std::vector<std::string>{"Открыть ссылку в браузере",
                                                               "Копировать ссылку"},
              "on a link: open in the browser, copy the link (" +
                  (link ? nlohmann::json(link->labels).dump() : "") + ")");
        check(link && clean(*link), "every entry on a link works");
        check(waitFor([&] { return readFile(opened) == "https://example.org/a?q=1\n"; }, 10),
              "the link is opened in the browser");
        // Choosing an entry closes the menu, so the second entry needs a menu of its own.
        menuAt(40, 28, "Копировать ссылку");
        check(waitFor([&] { return clipboardText() == "https://example.org/a?q=1"; }, 5),
              "the link is copied");

        // Selected text: copy it, select all.
        click(40, 80, 1, 3);  // a triple click selects the paragraph
        // The right click falls inside the paragraph just selected, so the selection is kept and
        // the menu is the one for selected text.
        auto text = menuAt(40, 80, "Копировать");
        check(text && text->labels == std::vector<std::string>{"Копировать"},
              "on selected text: copy (" + (text ? nlohmann::json(text->labels).dump() : "") + ")");
        check(text && clean(*text), "every entry on text works");
        // Only the paragraph's end is compared, so the line break in its source does not matter.
        check(
            waitFor([&] { return clipboardText().find("ЯБЛОКО; груша.") != std::string::npos; }, 5),
            "the text is copied");

        // A field with a misspelt Russian word: the suggestion replaces it.
        script("var f = document.getElementById('field'); f.focus(); f.setSelectionRange(0, 6)");
        // The script has put the focus in the field and selected all six letters of the word. The
        // entry chosen here is the suggestion itself, labelled with the right spelling.
        auto field = menuAt(40, 130, "привет");
        bool suggested = field && std::find(field->labels.begin(), field->labels.end(), "привет") !=
                                      field->labels.end();
        check(suggested, "a misspelt word in a field is offered its spelling (" +
                             (field ? nlohmann::json(field->labels).dump() : "") + ")");
        // The field's menu may hold more suggestions and editing entries, so single labels are
        // looked for instead of comparing the whole list.
        check(field && std::find(field->labels.begin(), field->labels.end(), "Вставить") !=
                           field->labels.end(),
              "the field's menu has paste");
        check(field && clean(*field), "every entry in a field works");
        check(waitFor([&] { return script("document.getElementById('field').value") == "привет"; },
                      5),
              "the suggestion replaces the word");

        // An image: copy it.
        auto image = menuAt(40, 240, "Копировать изображение");
        check(image && image->labels == std::vector<std::string>{"Копировать изображение"},
              "on an image: copy it");
        check(waitFor(
                  [&] {
                      return gtk_clipboard_wait_is_image_available(
                          gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
                  },
                  5),
              "the image is copied");

        // An empty spot: the page hears the click, and no menu comes up.
        script("getSelection().removeAllRanges(); document.activeElement.blur()");
        // The page counts its own contextmenu events. A changed count proves that the click
        // arrived, without which a missing menu would mean nothing.
        std::string menusBefore = script("window.menus");
        std::size_t before = shown_.size();
        rightClick(600, 450);
        check(waitFor([&] { return script("window.menus") != menusBefore; }, 5),
              "the page sees the click on an empty spot");
        // A menu could still come after the page's event, so give it time before checking that
        // there is none.
        settle(0.5);
        check(shown_.size() == before && shownMenu() == nullptr,
              "an empty spot has no menu (no back, forward, stop or reload)");
    }

    // The page's menu has no reload; the keys do it.
    void reload() {
        // A variable set on the window does not outlive its document, so once the marker is
        // undefined a new document is in place. Each key sets it anew.
        for (const char* key : {"ctrl+r", "F5"}) {
            script("window.marker = 1");
            keys(key);
            check(waitFor([&] { return script("typeof window.marker") == "undefined"; }, 10),
                  std::string(key) + " reloads the page");
        }
    }

    // Reads the file at each call, to see what is really on disk. A missing or half-written file
    // parses to a discarded value instead of throwing, and gives 0, which is no zoom level the
    // checks expect.
    double storedZoom() {
        auto all = nlohmann::json::parse(readFile(scratch_ + "/defaults.json"), nullptr, false);
        if (!all.is_object() || !all.contains(kZoomKey)) return 0;
        return all[kZoomKey].get<double>();
    }

    // True once the view and the stored value both agree with the level. The write may come later
    // than the zoom, so both are polled for up to 5 seconds.
    bool zoomIs(double level) {
        return waitFor(
            [&] {
                return std::abs(webkit_web_view_get_zoom_level(view_) - level) < 0.001 &&
                       std::abs(storedZoom() - level) < 0.001;
            },
            5);
    }

    // Follows the zoom steps from 1.0, each check starting at the level the last one reached. It
    // must end at 1.25, the value zoomAgain() looks for after the restart.
    void zoom() {
        check(std::abs(webkit_web_view_get_zoom_level(view_) - 1.0) < 0.001,
              "the page starts at 100 %");
        // Each key and its level, in order: kept in the defaults at every step.
        const std::vector<std::pair<std::string, double>> steps{
            {"ctrl+equal", 1.1},  {"ctrl+plus", 1.25},       {"ctrl+KP_Add", 1.5},
            {"ctrl+minus", 1.25}, {"ctrl+KP_Subtract", 1.1}, {"ctrl+0", 1.0},
        };
        for (const auto& [key, level] : steps) {
            keys(key);
            check(zoomIs(level), key + " zooms to " + std::to_string(level));
        }
        // Pressed repeatedly without a check between, as only the end counts: ten steps down from
        // 1.0 must rest at 0.5, and sixteen up from there at 3.0.
        for (int i = 0; i < 10; ++i) keys("ctrl+minus");
        check(zoomIs(0.5), "zooming out stops at 50 %");
        for (int i = 0; i < 16; ++i) keys("ctrl+equal");
        check(zoomIs(3.0), "zooming in stops at 300 %");
        keys("ctrl+0");
        // Ctrl with the wheel, at the page.
        rightClick(600, 450);  // moves the pointer over the page; no menu there
        // X reports the wheel as buttons, 4 for up and 5 for down. Ctrl is pressed and let go in
        // the same command, so it is not left held for the keys that follow.
        runTool({"xdotool", "keydown", "ctrl", "click", "4", "keyup", "ctrl"});
        check(zoomIs(1.1), "Ctrl+wheel up zooms in");
        // Two notches from 1.1: first 1.0, then 0.9.
        runTool({"xdotool", "keydown", "ctrl", "click", "5", "click", "5", "keyup", "ctrl"});
        check(zoomIs(0.9), "Ctrl+wheel down zooms out");
        // Three steps up from 0.9: 1.0, 1.1 and 1.25.
        keys("ctrl+equal");
        keys("ctrl+equal");
        keys("ctrl+equal");
        check(zoomIs(1.25), "left at 125 % for the next start");
    }

    // Expects a "page" run to have finished before with the same scratch directory. The level is
    // read without waiting, so it has to be in place by the time the page has loaded.
    void zoomAgain() {
        check(std::abs(webkit_web_view_get_zoom_level(view_) - 1.25) < 0.001,
              "after a restart the page has the zoom it was left at");
        // The file must parse to an object, so a missing or broken one fails here and does not
        // pass for a file without the settings record.
        auto all = nlohmann::json::parse(readFile(scratch_ + "/defaults.json"), nullptr, false);
        check(all.is_object() && !all.contains("mev.settings.v1"),
              "the zoom is not kept in the settings record");
    }

    // A small menu, enough for the bar to have a title whose contrast can be measured. The first
    // submenu is the application's own and has no title.
    void setMainMenu() {
        auto mainMenu = platform_.makeMenu("");
        auto appMenu = platform_.makeMenu("");
        appMenu->addItem(
            "О mev", MenuCommand::Controller, [] {}, "");
        mainMenu->addSubmenu("", appMenu);
        auto editMenu = platform_.makeMenu("Правка");
        editMenu->addItem("Копировать", MenuCommand::Copy, {}, "c");
        mainMenu->addSubmenu("Правка", editMenu);
        platform_.application().setMainMenu(mainMenu);
    }

    // Compares the page's idea of the theme with what is drawn on the screen. The colours are
    // measured from a screenshot, so the window must be visible and uncovered.
    void theme(bool dark) {
        std::string scheme = script("matchMedia('(prefers-color-scheme: dark)').matches");
        check(scheme == (dark ? "true" : "false"),
              std::string("the page is told the theme is ") + (dark ? "dark" : "light"));
        GtkWidget* menubar = findWidget(GTK_WIDGET(linuxWindow_->gtkWindow()), GTK_TYPE_MENU_BAR);
        check(menubar != nullptr, "the window has its menu bar");
        if (!menubar) return;
        // Lets the window finish drawing, since contrastOf() reads whatever is on the screen at
        // that moment.
        settle(0.5);
        Contrast bar = contrastOf(menubar);
        // The two bounds leave a gap between 0.2 and 0.5, so a middling grey bar fails in either
        // theme.
        check(dark ? bar.background < 0.2 : bar.background > 0.5,
              "the menu bar is drawn in the theme's colours (luminance " +
                  std::to_string(bar.background) + ")");
        // 4.5 to 1 is the WCAG minimum for text of normal size.
        check(bar.ratio >= 4.5,
              "the menu bar's text is readable (contrast " + std::to_string(bar.ratio) + ":1)");
        keys("ctrl+f");
        ui::FindBar* find = linuxWindow_->findBar();
        // Gives the bar text to measure, and the wait below lets the match count appear before the
        // shot is taken.
        gtk_entry_set_text(find->entry(), "груша");
        waitFor([&] { return find->countText() == "Совпадений: 1"; }, 5);
        settle(0.5);
        Contrast search = contrastOf(find->widget());
        check(search.ratio >= 4.5,
              "the find bar is readable (contrast " + std::to_string(search.ratio) + ":1)");
    }

    // Only referred to, so the platform has to outlive the test; main() makes it first for that
    // reason.
    LinuxPlatform& platform_;
    std::string mode_;
    std::string scratch_;
    std::unique_ptr<Window> window_;
    std::unique_ptr<WebView> web_;
    LinuxWindow* linuxWindow_ = nullptr;
    WebKitWebView* view_ = nullptr;
    // The X window's number in decimal, as xdotool takes it. Empty until the page has loaded, so
    // keys() must not be called before.
    std::string xid_;
    // Grows by one for each menu and is not cleared, as menuAt() relies on its size going up.
    std::vector<Shown> shown_;
};

}  // namespace
}  // namespace mev

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: mev_gui_features page|again|dark|light SCRATCH_DIR\n");
        return 2;
    }
    mev::LinuxPlatformOptions options = mev::gui::testOptions("org.mev.Mev.FeaturesTest");
    // The same path storedZoom() and zoomAgain() read. Keeping it in the scratch directory carries
    // the zoom from the "page" run to the "again" run.
    options.defaultsPath = std::string(argv[2]) + "/defaults.json";
    mev::LinuxPlatform platform(options);
    mev::FeaturesTest test(platform, argv[1], argv[2]);
    // The delegate does its work from inside this call, and what it returns becomes the exit code.
    return mev::gui::runChecks(platform.application(), test);
}
