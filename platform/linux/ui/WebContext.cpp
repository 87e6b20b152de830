// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/linux/ui/WebContext.hpp"

#include <malloc.h>

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "platform/linux/desktop/SpellChecking.hpp"
#include "platform/linux/webext/ScriptMessageWire.hpp"

#ifndef MEV_WEB_EXTENSION_INSTALL_DIR
#define MEV_WEB_EXTENSION_INSTALL_DIR ""
#endif
#ifndef MEV_WEB_EXTENSION_RELATIVE_DIR
#define MEV_WEB_EXTENSION_RELATIVE_DIR ""
#endif

namespace mev::ui {

namespace {

constexpr const char* kExtensionFile = "libmev-webext.so";

// The web process releases caches once it passes a third of this, and harder at half.
constexpr double kWebProcessMemoryLimitMB = 512;
// Each check reads all of the web process's /proc/self/smaps, some 30 ms for the web client:
// at the engine's default of every 30 s that alone is 0.1 % of a core, all day, with the
// window closed. The client's memory changes slowly, so two minutes is soon enough; the
// engine's watch on the system's memory, in this process, goes on every few seconds.
constexpr double kWebProcessMemoryCheckSeconds = 120;

// Reading the dictionaries takes a tenth of a second of a core each: not before the view is on
// screen, and not while the user acts, so that what the user waits for has the machine.
constexpr gint64 kSpellingQuietUs = 400 * 1000;
// No dictionary is named so: the engine then holds none.
constexpr const char* kNoDictionary = "-";

bool holdsExtension(const std::filesystem::path& folder) {
    std::error_code error;
    return std::filesystem::is_regular_file(folder / kExtensionFile, error);
}

}  // namespace

std::string WebContext::findExtensionDirectory() {
    std::error_code error;
    std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", error);
    if (!error) {
        std::filesystem::path beside = exe.parent_path() / "web-extensions";
        if (holdsExtension(beside)) return beside.string();
        if (*MEV_WEB_EXTENSION_RELATIVE_DIR) {
            std::filesystem::path relative =
                (exe.parent_path() / MEV_WEB_EXTENSION_RELATIVE_DIR).lexically_normal();
            if (holdsExtension(relative)) return relative.string();
        }
    }
    if (*MEV_WEB_EXTENSION_INSTALL_DIR && holdsExtension(MEV_WEB_EXTENSION_INSTALL_DIR)) {
        return MEV_WEB_EXTENSION_INSTALL_DIR;
    }
    return {};
}

WebContext::WebContext(std::string extensionDirectory)
    : extensionDirectory_(std::move(extensionDirectory)), sandbox_(desktop::probeSandbox()) {
    WebKitMemoryPressureSettings* memory = webkit_memory_pressure_settings_new();
    webkit_memory_pressure_settings_set_memory_limit(memory, kWebProcessMemoryLimitMB);
    webkit_memory_pressure_settings_set_poll_interval(memory, kWebProcessMemoryCheckSeconds);
    context_ = glib::adopt(WEBKIT_WEB_CONTEXT(
        g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "memory-pressure-settings", memory, nullptr)));
    webkit_memory_pressure_settings_free(memory);

    // Few, small caches: mev shows one page for hours, so caches of past pages are dead weight.
    webkit_web_context_set_cache_model(context_.get(), WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);

    if (!extensionDirectory_.empty()) {
        webkit_web_context_set_web_extensions_directory(context_.get(),
                                                        extensionDirectory_.c_str());
    }
    if (sandbox_.supported) {
        webkit_web_context_set_sandbox_enabled(context_.get(), TRUE);
        if (!extensionDirectory_.empty()) {
            webkit_web_context_add_path_to_sandbox(context_.get(), extensionDirectory_.c_str(),
                                                   TRUE);
        }
    }
    // Spelling is checked in the page's fields in the user's languages, Russian and English
    // at least where their dictionaries are installed; they are loaded once a view is shown.
    std::vector<std::string> locales;
    for (const char* const* name = g_get_language_names(); *name; ++name) locales.push_back(*name);
    spellingLanguages_ = desktop::spellingLanguages(locales, desktop::installedDictionaries());

    initializeConnection_ = glib::connectSignal(context_.get(), "initialize-web-extensions",
                                                initializeWebExtensions, this);
    downloadConnection_ =
        glib::connectSignal(context_.get(), "download-started", downloadStarted, nullptr);
}

WebContext::~WebContext() {
    if (reader_.joinable()) reader_.join();
}

void WebContext::addChannels(const std::vector<std::string>& names) {
    for (const std::string& name : names) {
        if (std::find(channels_.begin(), channels_.end(), name) == channels_.end()) {
            channels_.push_back(name);
        }
    }
}

// Right before a web process starts: hand it the channel list of the moment.
void WebContext::initializeWebExtensions(WebKitWebContext* context, gpointer self) {
    auto* me = static_cast<WebContext*>(self);
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE(webext::kInitializationType));
    for (const std::string& name : me->channels_) {
        g_variant_builder_add(&builder, "s", name.c_str());
    }
    webkit_web_context_set_web_extensions_initialization_user_data(context,
                                                                   g_variant_builder_end(&builder));
}

// mev saves files itself; a page never writes to the disk through the engine.
void WebContext::downloadStarted(WebKitWebContext*, WebKitDownload* download, gpointer) {
    webkit_download_cancel(download);
}

void WebContext::watchView(GtkWidget* view) {
    viewConnections_.push_back(glib::connectSignal(view, "map", viewMapped, this));
    viewConnections_.push_back(glib::connectSignal(view, "unmap", viewUnmapped, this));
    viewConnections_.push_back(glib::SignalConnection(
        view, g_signal_connect_after(view, "draw", G_CALLBACK(viewDrawn), this)));
    viewConnections_.push_back(glib::connectSignal(view, "event", viewInput, this));
    if (gtk_widget_get_mapped(view)) viewMapped(view, this);
}

bool WebContext::spellCheckingActive() const {
    return spellingEnabled_ && dictionariesLoaded_ == spellingLanguages_.size();
}

void WebContext::viewMapped(GtkWidget*, gpointer self) {
    auto* me = static_cast<WebContext*>(self);
    ++me->viewsShown_;
    me->spellingRelease_.reset();
    if (me->spellingLanguages_.empty() || me->spellCheckingActive()) return;
    // Once its first frame is drawn: what the user waits for comes first.
    me->awaitingFrame_ = true;
}

void WebContext::viewUnmapped(GtkWidget*, gpointer self) {
    auto* me = static_cast<WebContext*>(self);
    if (me->viewsShown_ > 0) --me->viewsShown_;
    if (me->viewsShown_ > 0) return;
    me->awaitingFrame_ = false;
    me->spellingStep_.reset();
    // Dictionaries being read are let go once they are in.
    if (me->dictionariesLoaded_ == 0) return;
    me->scheduleRelease();
}

void WebContext::scheduleRelease() {
    spellingRelease_ = glib::SourceId(g_timeout_add(
        releaseDelayMs_,
        [](gpointer data) -> gboolean {
            auto* context = static_cast<WebContext*>(data);
            context->spellingRelease_.forget();
            glib::guarded([&] { context->releaseDictionaries(); });
            return G_SOURCE_REMOVE;
        },
        this));
}

gboolean WebContext::viewDrawn(GtkWidget*, cairo_t*, gpointer self) {
    auto* me = static_cast<WebContext*>(self);
    if (me->awaitingFrame_ && me->viewsShown_ > 0) {
        me->awaitingFrame_ = false;
        me->shownAt_ = g_get_monotonic_time();
        me->scheduleSpellingStep(kSpellingQuietUs / 1000);
    }
    return FALSE;
}

gboolean WebContext::viewInput(GtkWidget*, GdkEvent* event, gpointer self) {
    switch (event->type) {
        case GDK_KEY_PRESS:
        case GDK_BUTTON_PRESS:
        case GDK_SCROLL:
        case GDK_TOUCH_BEGIN:
            static_cast<WebContext*>(self)->lastInput_ = g_get_monotonic_time();
            break;
        default:
            break;
    }
    return FALSE;
}

void WebContext::scheduleSpellingStep(unsigned delayMs) {
    spellingStep_ = glib::SourceId(g_timeout_add_full(
        G_PRIORITY_LOW, delayMs,
        [](gpointer data) -> gboolean {
            auto* me = static_cast<WebContext*>(data);
            me->spellingStep_.forget();
            glib::guarded([&] { me->spellingStep(); });
            return G_SOURCE_REMOVE;
        },
        this, nullptr));
}

void WebContext::spellingStep() {
    if (viewsShown_ == 0) return;
    gint64 now = g_get_monotonic_time();
    gint64 quietSince = std::max(lastInput_, shownAt_);
    if (now - quietSince < kSpellingQuietUs) {
        scheduleSpellingStep(static_cast<unsigned>((quietSince + kSpellingQuietUs - now) / 1000) +
                             1);
        return;
    }
    if (reader_.joinable()) return;
    if (dictionariesLoaded_ < spellingLanguages_.size()) {
        // The engine's call reads them all before it returns, up to a quarter second on the
        // main thread, and no other is offered. It touches nothing but the spelling checker,
        // which is not used while spell checking is off: it is off until they are in.
        reader_ = std::thread([this, weak = std::weak_ptr<bool>(alive_)] {
            std::vector<const char*> names;
            for (const std::string& name : spellingLanguages_) names.push_back(name.c_str());
            names.push_back(nullptr);
            webkit_web_context_set_spell_checking_languages(context_.get(), names.data());
            glib::runOnMainLoop([this, weak] {
                if (!weak.expired()) dictionariesRead();
            });
        });
        return;
    }
    if (!spellingEnabled_) {
        spellingEnabled_ = true;
        webkit_web_context_set_spell_checking_enabled(context_.get(), TRUE);
    }
}

void WebContext::dictionariesRead() {
    reader_.join();
    dictionariesLoaded_ = spellingLanguages_.size();
    if (viewsShown_ > 0) {
        spellingStep();
    } else {
        scheduleRelease();
    }
}

// With no view on screen no field is typed in: the dictionaries' memory goes back to the system.
void WebContext::releaseDictionaries() {
    if (spellingEnabled_) {
        spellingEnabled_ = false;
        webkit_web_context_set_spell_checking_enabled(context_.get(), FALSE);
    }
    const char* none[] = {kNoDictionary, nullptr};
    webkit_web_context_set_spell_checking_languages(context_.get(), none);
    dictionariesLoaded_ = 0;
    // Freed heap stays with the process otherwise; hunspell leaves it in many small pieces.
    malloc_trim(0);
}

glib::ObjectPtr<WebKitSettings> WebContext::makeSettings() const {
    glib::ObjectPtr<WebKitSettings> settings = glib::adopt(webkit_settings_new());
    // A page that is left is not kept alive in memory for going back to it.
    webkit_settings_set_enable_page_cache(settings.get(), FALSE);
    // Software rendering: no GL context and buffers per web process; a chat page needs no GPU.
    webkit_settings_set_hardware_acceleration_policy(settings.get(),
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    webkit_settings_set_enable_developer_extras(settings.get(), FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings.get(), FALSE);
    return settings;
}

}  // namespace mev::ui
