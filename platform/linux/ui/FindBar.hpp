// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>
#include <vector>

#include "platform/linux/system/GLibKit.hpp"

namespace mev::ui {

// Carries out an editing command (one of WebKit's: WEBKIT_EDITING_COMMAND_CUT, …) on a text
// field instead of the page; undo only where the field keeps a history (the find field). False
// when `field` is not a text field.
bool editField(GtkWidget* field, const char* command);

// Find in page: a search bar above the web view. Typing highlights the matches and shows how
// many there are; Enter and Shift+Enter (or its arrow buttons) go to the next and previous one;
// Esc closes the bar. The field keeps the editing keys (select all, copy, cut, paste, undo)
// for itself.
class FindBar {
public:
    explicit FindBar(WebKitWebView* view);
    ~FindBar();
    FindBar(const FindBar&) = delete;
    FindBar& operator=(const FindBar&) = delete;

    GtkWidget* widget() const { return bar_.get(); }
    GtkEntry* entry() const { return GTK_ENTRY(entry_.get()); }
    // "Совпадений: 3", "Не найдено", or empty before a search.
    std::string countText() const;

    bool isOpen() const;
    void open();
    void close();
    void next();
    void previous();
    // Takes back the field's last change; false when there is none.
    bool undo();

    // The buttons, for assistive technologies and tests.
    GtkWidget* previousButton() const { return previous_.get(); }
    GtkWidget* nextButton() const { return next_.get(); }
    GtkWidget* closeButton() const { return close_.get(); }

private:
    static void searchChanged(GtkSearchEntry*, gpointer self);
    static void textChanged(GtkEditable*, gpointer self);
    static gboolean entryKeyPress(GtkWidget*, GdkEventKey* event, gpointer self);
    static void modeChanged(GObject*, GParamSpec*, gpointer self);
    static void countedMatches(WebKitFindController*, guint count, gpointer self);
    static void failedToFind(WebKitFindController*, gpointer self);

    void search();

    WebKitWebView* view_;
    WebKitFindController* finder_;
    glib::ObjectPtr<GtkWidget> bar_;
    glib::ObjectPtr<GtkWidget> entry_;
    glib::ObjectPtr<GtkWidget> count_;
    glib::ObjectPtr<GtkWidget> previous_;
    glib::ObjectPtr<GtkWidget> next_;
    glib::ObjectPtr<GtkWidget> close_;
    std::string searched_;
    // What the bar opens with again.
    std::string lastSearched_;
    // GTK 3 entries have no undo of their own: the field's earlier texts, newest last.
    std::vector<std::string> history_;
    std::string current_;
    bool undoing_ = false;
    // Set while the changes of one input event are gathered into one step.
    glib::SourceId grouping_;
    std::vector<glib::SignalConnection> connections_;
};

}  // namespace mev::ui
