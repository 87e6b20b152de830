#include "platform/linux/ui/LinuxPanels.hpp"

#include <memory>
#include <utility>

#include "core/Text.hpp"
#include "platform/linux/ui/GLibPtr.hpp"
#include "platform/linux/ui/Guarded.hpp"
#include "platform/linux/ui/LinuxApplication.hpp"
#include "platform/linux/ui/LinuxWindow.hpp"

namespace mev {

namespace {

// The most of a dialog's texts that goes to GTK, in bytes; longer texts from the server or the
// page would make a window larger than the screen and slow to lay out.
constexpr std::size_t kMaxMessageBytes = 1024;
constexpr std::size_t kMaxInformativeBytes = 4096;
constexpr std::size_t kMaxPanelTitleBytes = 256;
// A file name longer than this cannot be created on common file systems.
constexpr std::size_t kMaxFileNameBytes = 255;

GtkWindow* parentOf(Window& window) {
    auto* linuxWindow = dynamic_cast<LinuxWindow*>(&window);
    return linuxWindow ? linuxWindow->gtkWindow() : nullptr;
}

std::optional<std::string> chosenPath(GtkFileChooser* chooser) {
    ui::GCharPtr path(gtk_file_chooser_get_filename(chooser));
    if (!path) return std::nullopt;
    return std::string(path.get());
}

std::vector<std::string> chosenPaths(GtkFileChooser* chooser) {
    std::vector<std::string> paths;
    GSList* list = gtk_file_chooser_get_filenames(chooser);
    for (GSList* node = list; node; node = node->next) {
        paths.emplace_back(static_cast<const char*>(node->data));
    }
    g_slist_free_full(list, g_free);
    return paths;
}

// One file dialog on screen. It owns itself until the user answers, then hands the answer on
// once and goes away together with the dialog.
struct RunningDialog {
    ui::GObjectPtr<GtkFileChooserNative> dialog;
    std::function<void(bool confirmed, GtkFileChooser* chooser)> answer;

    static void start(GtkFileChooserNative* dialog,
                      std::function<void(bool, GtkFileChooser*)> answer) {
        auto running = std::make_unique<RunningDialog>();
        running->dialog = ui::adopt(dialog);
        running->answer = std::move(answer);
        g_signal_connect(dialog, "response", G_CALLBACK(responded), running.release());
        gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
    }

    static void responded(GtkNativeDialog* dialog, gint responseId, gpointer data) {
        std::unique_ptr<RunningDialog> running(static_cast<RunningDialog*>(data));
        g_signal_handlers_disconnect_by_data(dialog, data);
        bool confirmed = responseId == GTK_RESPONSE_ACCEPT;
        ui::guarded([&] { running->answer(confirmed, GTK_FILE_CHOOSER(dialog)); });
    }
};

}  // namespace

void LinuxPanels::showAlert(Window& window, const std::string& message,
                            const std::string& informative) {
    const std::string messageText = text::bounded(message, kMaxMessageBytes);
    const std::string informativeText = text::bounded(informative, kMaxInformativeBytes);
    GtkWindow* parent = parentOf(window);
    GtkWidget* dialog = gtk_message_dialog_new(
        parent, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
        GTK_MESSAGE_INFO, GTK_BUTTONS_NONE, "%s", messageText.c_str());
    if (!informativeText.empty()) {
        gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s",
                                                 informativeText.c_str());
    }
    gtk_dialog_add_button(GTK_DIALOG(dialog), kAlertButton, GTK_RESPONSE_OK);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
    // Counted among mev's windows, so that focus on it keeps mev active.
    gtk_window_set_application(GTK_WINDOW(dialog), application_.gtkApplication());
    g_signal_connect(dialog, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
    gtk_widget_show(dialog);
}

void LinuxPanels::runSavePanel(
    Window& window, const SavePanelOptions& options,
    std::function<void(bool confirmed, std::optional<std::string> path)> completion) {
    GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
        text::bounded(options.title, kMaxPanelTitleBytes).c_str(), parentOf(window),
        GTK_FILE_CHOOSER_ACTION_SAVE, nullptr, nullptr);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
    auto* chooser = GTK_FILE_CHOOSER(dialog);
    // Start where a desktop user looks for downloaded files, not in mev's working folder.
    const char* downloads = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
    const char* start =
        downloads && g_file_test(downloads, G_FILE_TEST_IS_DIR) ? downloads : g_get_home_dir();
    gtk_file_chooser_set_current_folder(chooser, start);
    gtk_file_chooser_set_current_name(
        chooser, text::bounded(options.suggestedName, kMaxFileNameBytes).c_str());
    gtk_file_chooser_set_create_folders(chooser, options.canCreateDirectories);
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    RunningDialog::start(dialog,
                         [done = std::move(completion)](bool confirmed, GtkFileChooser* answered) {
                             if (!done) return;
                             if (!confirmed) {
                                 done(false, std::nullopt);
                                 return;
                             }
                             done(true, chosenPath(answered));
                         });
}

void LinuxPanels::runOpenPanel(
    Window& window, const OpenPanelOptions& options,
    std::function<void(bool confirmed, std::vector<std::string> paths)> completion) {
    // The toolkit's dialog picks either files or folders; files win when both are allowed.
    GtkFileChooserAction action = (options.canChooseDirectories && !options.canChooseFiles)
                                      ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                      : GTK_FILE_CHOOSER_ACTION_OPEN;
    GtkFileChooserNative* dialog =
        gtk_file_chooser_native_new(nullptr, parentOf(window), action, nullptr, nullptr);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
    gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(dialog), options.allowsMultipleSelection);
    RunningDialog::start(dialog,
                         [done = std::move(completion)](bool confirmed, GtkFileChooser* answered) {
                             if (!done) return;
                             if (!confirmed) {
                                 done(false, {});
                                 return;
                             }
                             done(true, chosenPaths(answered));
                         });
}

}  // namespace mev
