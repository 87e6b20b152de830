// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <webkit2/webkit2.h>

#include <cstddef>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/linux/desktop/SandboxProbe.hpp"
#include "platform/linux/system/GLibKit.hpp"

namespace mev::ui {

// The one web engine context of mev: its settings for a light process, the sandbox and the
// script-message extension. Every web view of the program shares it, and with it one network
// process.
class WebContext {
public:
    // `extensionDirectory` holds the web process extension; empty runs without it (pages then
    // see no message channels).
    explicit WebContext(std::string extensionDirectory);
    ~WebContext();
    WebContext(const WebContext&) = delete;
    WebContext& operator=(const WebContext&) = delete;

    WebKitWebContext* context() const { return context_.get(); }

    // Channels to define in every frame of web processes started from now on.
    void addChannels(const std::vector<std::string>& names);

    // New settings for one web view, tuned for a long-lived single-page client.
    glib::ObjectPtr<WebKitSettings> makeSettings() const;

    const desktop::SandboxSupport& sandbox() const { return sandbox_; }
    const std::string& extensionDirectory() const { return extensionDirectory_; }
    // The dictionaries the page's fields are checked with; empty when none is installed.
    const std::vector<std::string>& spellingLanguages() const { return spellingLanguages_; }

    // A web view of this context. Its fields are spell checked while it is on screen: the
    // dictionaries (some 25 MB, and a tenth of a second each to read) are read on a thread of
    // their own once it has been drawn and the user pauses, and let go a while after it left
    // the screen.
    void watchView(GtkWidget* view);
    // How long the dictionaries stay after the last view left the screen.
    void setSpellingReleaseDelay(unsigned milliseconds) { releaseDelayMs_ = milliseconds; }
    // Every dictionary is loaded and the fields are checked.
    bool spellCheckingActive() const;

    // The folder of the extension: beside the program in a build tree, else where it was
    // installed. Empty when neither holds it.
    static std::string findExtensionDirectory();

private:
    static void initializeWebExtensions(WebKitWebContext* context, gpointer self);
    static void downloadStarted(WebKitWebContext* context, WebKitDownload* download, gpointer);
    static void viewMapped(GtkWidget* view, gpointer self);
    static void viewUnmapped(GtkWidget* view, gpointer self);
    static gboolean viewDrawn(GtkWidget* view, cairo_t* cairo, gpointer self);
    static gboolean viewInput(GtkWidget* view, GdkEvent* event, gpointer self);

    void scheduleSpellingStep(unsigned delayMs);
    void spellingStep();
    void dictionariesRead();
    void scheduleRelease();
    void releaseDictionaries();

    std::string extensionDirectory_;
    desktop::SandboxSupport sandbox_;
    std::vector<std::string> channels_;
    std::vector<std::string> spellingLanguages_;
    glib::ObjectPtr<WebKitWebContext> context_;
    glib::SignalConnection initializeConnection_;
    glib::SignalConnection downloadConnection_;

    std::vector<glib::SignalConnection> viewConnections_;
    int viewsShown_ = 0;
    bool awaitingFrame_ = false;
    gint64 shownAt_ = 0;
    gint64 lastInput_ = 0;
    std::size_t dictionariesLoaded_ = 0;
    bool spellingEnabled_ = false;
    // Reads the dictionaries while spell checking is off; nothing else touches the engine's
    // spelling checker meanwhile. Joined before the context goes.
    std::thread reader_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    unsigned releaseDelayMs_ = 60 * 1000;
    glib::SourceId spellingStep_;
    glib::SourceId spellingRelease_;
};

}  // namespace mev::ui
