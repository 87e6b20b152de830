#include "platform/linux/ui/WebContext.hpp"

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
    // at least where their dictionaries are installed.
    std::vector<std::string> locales;
    for (const char* const* name = g_get_language_names(); *name; ++name) locales.push_back(*name);
    spellingLanguages_ = desktop::spellingLanguages(locales, desktop::installedDictionaries());
    if (!spellingLanguages_.empty()) {
        std::vector<const char*> names;
        for (const std::string& language : spellingLanguages_) names.push_back(language.c_str());
        names.push_back(nullptr);
        webkit_web_context_set_spell_checking_languages(context_.get(), names.data());
        webkit_web_context_set_spell_checking_enabled(context_.get(), TRUE);
    }

    initializeConnection_ = glib::connectSignal(context_.get(), "initialize-web-extensions",
                                                initializeWebExtensions, this);
    downloadConnection_ =
        glib::connectSignal(context_.get(), "download-started", downloadStarted, nullptr);
}

WebContext::~WebContext() = default;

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
