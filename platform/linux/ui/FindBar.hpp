#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>
#include <vector>

#include "platform/linux/system/GLibKit.hpp"

namespace mev::ui {

// Find in page: a search bar above the web view. Typing highlights the matches and shows how
// many there are; Enter and Shift+Enter go to the next and previous one; Esc closes the bar.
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

private:
    static void searchChanged(GtkSearchEntry*, gpointer self);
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
    std::string searched_;
    std::vector<glib::SignalConnection> connections_;
};

}  // namespace mev::ui
