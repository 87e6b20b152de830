// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/linux/ui/FindBar.hpp"

#include <glib.h>

#include <string_view>
#include <utility>

#include "platform/linux/system/GLibKit.hpp"

namespace mev::ui {

namespace {

constexpr guint32 kFindOptions =
    WEBKIT_FIND_OPTIONS_CASE_INSENSITIVE | WEBKIT_FIND_OPTIONS_WRAP_AROUND;
// Beyond this the count says "more than"; counting every match of one letter in a long chat
// would take a while for nothing.
constexpr guint kMostMatches = 1000;
// Enough steps back for a search field.
constexpr std::size_t kUndoSteps = 100;

GtkWidget* iconButton(const char* icon, const char* name) {
    GtkWidget* button = gtk_button_new_from_icon_name(icon, GTK_ICON_SIZE_BUTTON);
    gtk_widget_set_tooltip_text(button, name);
    gtk_widget_set_can_focus(button, FALSE);
    atk_object_set_name(gtk_widget_get_accessible(button), name);
    return button;
}

// Where a field keeps the find bar whose history it has.
constexpr const char* kFindBarKey = "mev-find-bar";

}  // namespace

bool editField(GtkWidget* field, const char* command) {
    if (!field || !GTK_IS_EDITABLE(field)) return false;
    GtkEditable* editable = GTK_EDITABLE(field);
    const std::string_view name = command;
    if (name == WEBKIT_EDITING_COMMAND_SELECT_ALL) {
        gtk_editable_select_region(editable, 0, -1);
    } else if (name == WEBKIT_EDITING_COMMAND_COPY) {
        gtk_editable_copy_clipboard(editable);
    } else if (name == WEBKIT_EDITING_COMMAND_CUT) {
        gtk_editable_cut_clipboard(editable);
    } else if (name == WEBKIT_EDITING_COMMAND_PASTE) {
        gtk_editable_paste_clipboard(editable);
    } else if (name == WEBKIT_EDITING_COMMAND_UNDO) {
        if (auto* bar = static_cast<FindBar*>(g_object_get_data(G_OBJECT(field), kFindBarKey))) {
            bar->undo();
        }
    }
    return true;
}

FindBar::FindBar(WebKitWebView* view)
    : view_(view),
      finder_(webkit_web_view_get_find_controller(view)),
      bar_(glib::retainSinking(gtk_search_bar_new())),
      entry_(glib::retainSinking(gtk_search_entry_new())),
      count_(glib::retainSinking(gtk_label_new(""))),
      previous_(glib::retainSinking(iconButton("go-up-symbolic", "Предыдущее совпадение"))),
      next_(glib::retainSinking(iconButton("go-down-symbolic", "Следующее совпадение"))),
      close_(glib::retainSinking(iconButton("window-close-symbolic", "Закрыть поиск"))) {
    gtk_entry_set_placeholder_text(GTK_ENTRY(entry_.get()), "Найти на странице");
    gtk_entry_set_width_chars(GTK_ENTRY(entry_.get()), 32);
    GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
    gtk_box_pack_start(GTK_BOX(row), entry_.get(), FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(row), previous_.get(), FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(row), next_.get(), FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(row), count_.get(), FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(row), close_.get(), FALSE, FALSE, 0);
    atk_object_set_name(gtk_widget_get_accessible(entry_.get()), "Найти на странице");
    gtk_container_add(GTK_CONTAINER(bar_.get()), row);
    gtk_search_bar_connect_entry(GTK_SEARCH_BAR(bar_.get()), GTK_ENTRY(entry_.get()));
    // Its own close button has no name for assistive technologies; ours has.
    gtk_search_bar_set_show_close_button(GTK_SEARCH_BAR(bar_.get()), FALSE);
    gtk_widget_show_all(bar_.get());
    g_object_set_data(G_OBJECT(entry_.get()), kFindBarKey, this);

    connections_.push_back(
        glib::connectSignal(entry_.get(), "search-changed", searchChanged, this));
    connections_.push_back(
        glib::connectSignal(entry_.get(), "key-press-event", entryKeyPress, this));
    connections_.push_back(glib::connectSignal(entry_.get(), "changed", textChanged, this));
    connections_.push_back(
        glib::connectSignal(bar_.get(), "notify::search-mode-enabled", modeChanged, this));
    connections_.push_back(glib::connectSignal(
        previous_.get(), "clicked",
        +[](GtkButton*, gpointer self) {
            glib::guarded([&] { static_cast<FindBar*>(self)->previous(); });
        },
        this));
    connections_.push_back(glib::connectSignal(
        next_.get(), "clicked",
        +[](GtkButton*, gpointer self) {
            glib::guarded([&] { static_cast<FindBar*>(self)->next(); });
        },
        this));
    connections_.push_back(glib::connectSignal(
        close_.get(), "clicked",
        +[](GtkButton*, gpointer self) {
            glib::guarded([&] { static_cast<FindBar*>(self)->close(); });
        },
        this));
    connections_.push_back(glib::connectSignal(finder_, "counted-matches", countedMatches, this));
    connections_.push_back(glib::connectSignal(finder_, "failed-to-find-text", failedToFind, this));
}

FindBar::~FindBar() {
    connections_.clear();
    g_object_set_data(G_OBJECT(entry_.get()), kFindBarKey, nullptr);
}

std::string FindBar::countText() const {
    return gtk_label_get_text(GTK_LABEL(count_.get()));
}

bool FindBar::isOpen() const {
    return gtk_search_bar_get_search_mode(GTK_SEARCH_BAR(bar_.get()));
}

void FindBar::open() {
    const bool reopened = !isOpen();
    gtk_search_bar_set_search_mode(GTK_SEARCH_BAR(bar_.get()), TRUE);
    // The bar is still sliding in; keys that come meanwhile need the entry in place.
    if (gtk_widget_get_realized(bar_.get())) gtk_widget_realize(entry_.get());
    gtk_widget_grab_focus(entry_.get());
    // Found again with what was looked for last (the search bar empties its field when it
    // closes), ready to be typed over; putting it back is no change of the user's to take back.
    if (reopened && !lastSearched_.empty()) {
        undoing_ = true;
        gtk_entry_set_text(GTK_ENTRY(entry_.get()), lastSearched_.c_str());
        undoing_ = false;
        current_ = lastSearched_;
        history_.clear();
    }
    gtk_editable_select_region(GTK_EDITABLE(entry_.get()), 0, -1);
    if (gtk_entry_get_text_length(GTK_ENTRY(entry_.get())) > 0) search();
}

void FindBar::close() {
    gtk_search_bar_set_search_mode(GTK_SEARCH_BAR(bar_.get()), FALSE);
}

void FindBar::next() {
    if (!isOpen()) return open();
    if (!searched_.empty()) webkit_find_controller_search_next(finder_);
}

void FindBar::previous() {
    if (!isOpen()) return open();
    if (!searched_.empty()) webkit_find_controller_search_previous(finder_);
}

bool FindBar::undo() {
    grouping_.reset();
    if (history_.empty()) return false;
    std::string text = std::move(history_.back());
    history_.pop_back();
    undoing_ = true;
    gtk_entry_set_text(GTK_ENTRY(entry_.get()), text.c_str());
    gtk_editable_set_position(GTK_EDITABLE(entry_.get()), -1);
    undoing_ = false;
    current_ = std::move(text);
    return true;
}

// Every change counts, not only the ones a search waits for. A paste or a key typed over a
// selection changes the text twice (the selection goes, the new text comes) within one event:
// that is one step back, as the user sees one change.
void FindBar::textChanged(GtkEditable*, gpointer self) {
    auto* me = static_cast<FindBar*>(self);
    std::string text = gtk_entry_get_text(GTK_ENTRY(me->entry_.get()));
    if (me->undoing_ || text == me->current_) return;
    if (me->grouping_) {
        me->current_ = std::move(text);
        return;
    }
    me->history_.push_back(std::exchange(me->current_, std::move(text)));
    if (me->history_.size() > kUndoSteps) me->history_.erase(me->history_.begin());
    // Ahead of the next input event, which is the next change.
    me->grouping_ = glib::SourceId(g_idle_add_full(
        G_PRIORITY_HIGH,
        +[](gpointer self) -> gboolean {
            auto* me = static_cast<FindBar*>(self);
            me->grouping_.forget();
            // A selection pasted over with the same text changed nothing.
            if (!me->history_.empty() && me->history_.back() == me->current_) {
                me->history_.pop_back();
            }
            return G_SOURCE_REMOVE;
        },
        me, nullptr));
}

void FindBar::search() {
    searched_ = gtk_entry_get_text(GTK_ENTRY(entry_.get()));
    if (!searched_.empty()) lastSearched_ = searched_;
    if (searched_.empty()) {
        webkit_find_controller_search_finish(finder_);
        gtk_label_set_text(GTK_LABEL(count_.get()), "");
        return;
    }
    webkit_find_controller_count_matches(finder_, searched_.c_str(), kFindOptions, kMostMatches);
    webkit_find_controller_search(finder_, searched_.c_str(), kFindOptions, kMostMatches);
}

void FindBar::searchChanged(GtkSearchEntry*, gpointer self) {
    glib::guarded([&] { static_cast<FindBar*>(self)->search(); });
}

gboolean FindBar::entryKeyPress(GtkWidget*, GdkEventKey* event, gpointer self) {
    auto* me = static_cast<FindBar*>(self);
    if (event->keyval != GDK_KEY_Return && event->keyval != GDK_KEY_KP_Enter &&
        event->keyval != GDK_KEY_ISO_Enter) {
        return FALSE;
    }
    glib::guarded([&] {
        if (event->state & GDK_SHIFT_MASK) {
            me->previous();
        } else {
            me->next();
        }
    });
    return TRUE;
}

// However the bar was closed (Esc, its button, mev), the highlights go and typing returns to
// the page.
void FindBar::modeChanged(GObject*, GParamSpec*, gpointer self) {
    auto* me = static_cast<FindBar*>(self);
    if (me->isOpen()) return;
    // A bar opened again starts a new search: nothing of the last one is taken back.
    me->history_.clear();
    me->grouping_.reset();
    me->current_ = gtk_entry_get_text(GTK_ENTRY(me->entry_.get()));
    webkit_find_controller_search_finish(me->finder_);
    gtk_label_set_text(GTK_LABEL(me->count_.get()), "");
    gtk_widget_grab_focus(GTK_WIDGET(me->view_));
}

void FindBar::countedMatches(WebKitFindController*, guint count, gpointer self) {
    auto* me = static_cast<FindBar*>(self);
    if (!me->isOpen() || me->searched_.empty()) return;
    std::string text = count == 0 ? "Не найдено"
                       : count > kMostMatches ? "Совпадений: больше " + std::to_string(kMostMatches)
                                              : "Совпадений: " + std::to_string(count);
    gtk_label_set_text(GTK_LABEL(me->count_.get()), text.c_str());
}

void FindBar::failedToFind(WebKitFindController*, gpointer self) {
    auto* me = static_cast<FindBar*>(self);
    if (!me->isOpen() || me->searched_.empty()) return;
    gtk_label_set_text(GTK_LABEL(me->count_.get()), "Не найдено");
}

}  // namespace mev::ui
