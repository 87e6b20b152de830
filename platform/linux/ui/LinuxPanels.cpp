// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/linux/ui/LinuxPanels.hpp"

#include <memory>
#include <utility>

#include "core/Text.hpp"
#include "platform/linux/system/GLibKit.hpp"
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

// A window of another kind yields null, which GTK takes as a dialog without a parent.
GtkWindow* parentOf(Window& window) {
    auto* linuxWindow = dynamic_cast<LinuxWindow*>(&window);
    return linuxWindow ? linuxWindow->gtkWindow() : nullptr;
}

// GTK returns null when nothing is chosen or the choice has no local path. The returned string
// belongs to the caller, so it is copied and then freed by its holder.
std::optional<std::string> chosenPath(GtkFileChooser* chooser) {
    glib::CharPtr path(gtk_file_chooser_get_filename(chooser));
    if (!path) return std::nullopt;
    return std::string(path.get());
}

// Both the list and the strings in it belong to the caller, so the paths are copied before
// everything is freed. No selection is a null list, which gives an empty result.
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
    glib::ObjectPtr<GtkFileChooserNative> dialog;
    std::function<void(bool confirmed, GtkFileChooser* chooser)> answer;

    // Takes over the caller's reference to the dialog and returns at once; the answer comes later
    // through `responded`.
    static void start(GtkFileChooserNative* dialog,
                      std::function<void(bool, GtkFileChooser*)> answer) {
        auto running = std::make_unique<RunningDialog>();
        running->dialog = glib::adopt(dialog);
        running->answer = std::move(answer);
        // From here on the handler's data pointer is the only owner. The connection is made before
        // the dialog is shown, so no response can be missed.
        g_signal_connect(dialog, "response", G_CALLBACK(responded), running.release());
        gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
    }

    static void responded(GtkNativeDialog* dialog, gint responseId, gpointer data) {
        // Takes the ownership back, so the object and its reference to the dialog go away when
        // this returns. The handler is disconnected first, since another response would otherwise
        // use a deleted object.
        std::unique_ptr<RunningDialog> running(static_cast<RunningDialog*>(data));
        g_signal_handlers_disconnect_by_data(dialog, data);
        bool confirmed = responseId == GTK_RESPONSE_ACCEPT;
        // The answer runs while the dialog still exists, because it reads the chosen paths from
        // the chooser. Cancelling and closing both arrive as not confirmed.
        glib::guarded([&] { running->answer(confirmed, GTK_FILE_CHOOSER(dialog)); });
    }
};

// A text prompt on screen; owns itself until the user answers, then answers once.
struct RunningPrompt {
    // Both widgets are borrowed: GTK owns them, and they are valid only until the dialog is
    // destroyed in `responded`.
    GtkWidget* dialog = nullptr;
    GtkWidget* entry = nullptr;
    std::function<bool(const std::string&)> acceptable;
    std::function<void(std::optional<std::string>)> answer;

    std::string text() const { return gtk_entry_get_text(GTK_ENTRY(entry)); }
    // Without a check, every text is accepted, an empty one included.
    bool accepts(const std::string& value) const { return !acceptable || acceptable(value); }

    // Keeps the confirm button usable only while the text is acceptable. This holds for Enter as
    // well, since a greyed-out default button cannot be activated. The editable is not used, which
    // lets askForText call this with null.
    static void changed(GtkEditable*, gpointer data) {
        auto* running = static_cast<RunningPrompt*>(data);
        gtk_dialog_set_response_sensitive(GTK_DIALOG(running->dialog), GTK_RESPONSE_ACCEPT,
                                          running->accepts(running->text()));
    }

    static void responded(GtkDialog* dialog, gint responseId, gpointer data) {
        std::unique_ptr<RunningPrompt> running(static_cast<RunningPrompt*>(data));
        // The dialog's and the entry's handlers share the same data pointer, and both must be gone
        // before the object is deleted.
        g_signal_handlers_disconnect_by_data(dialog, data);
        g_signal_handlers_disconnect_by_data(running->entry, data);
        std::optional<std::string> text;
        // The text is checked once more here rather than relying on the button's state. A refused
        // text is answered like a cancel, with no value.
        if (responseId == GTK_RESPONSE_ACCEPT && running->accepts(running->text())) {
            text = running->text();
        }
        // The entry dies with the dialog, so the text had to be copied out before this. The answer
        // comes after it and can open another dialog without this modal one still in the way.
        gtk_widget_destroy(GTK_WIDGET(dialog));
        glib::guarded([&] { running->answer(std::move(text)); });
    }
};

// An explanation on screen; owns itself until the user answers, then answers once.
struct RunningExplanation {
    std::size_t buttons = 0;
    std::function<void(std::optional<std::size_t>)> answer;

    static void responded(GtkDialog* dialog, gint responseId, gpointer data) {
        std::unique_ptr<RunningExplanation> running(static_cast<RunningExplanation*>(data));
        g_signal_handlers_disconnect_by_data(dialog, data);
        std::optional<std::size_t> button;
        // Buttons respond with their index, while GTK's own responses are negative. With three
        // buttons, 0 to 2 are passed on, and the -4 that closing the window sends leaves the
        // answer empty.
        if (responseId >= 0 && static_cast<std::size_t>(responseId) < running->buttons)
            button = static_cast<std::size_t>(responseId);
        // The window goes before the answer runs, as in the text prompt, so a follow-up dialog
        // does not stack on it.
        gtk_widget_destroy(GTK_WIDGET(dialog));
        if (running->answer) glib::guarded([&] { running->answer(button); });
    }
};

constexpr const char* kCopyTextKey = "mev-copy-text";

// The text comes from the data attached to the button, not from the label beside it. The -1 tells
// GTK to measure the string itself, and the clipboard takes a copy.
void copyClicked(GtkButton* button, gpointer) {
    const auto* text = static_cast<const char*>(g_object_get_data(G_OBJECT(button), kCopyTextKey));
    if (text) gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), text, -1);
}

// Plain text, never markup: what ssh or the server said is shown as it is.
GtkWidget* blockLabel(const std::string& text, bool literal) {
    GtkWidget* label = gtk_label_new(text.c_str());
    gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
    // Limits the natural width to about 64 characters; longer text wraps instead of widening the
    // window.
    gtk_label_set_max_width_chars(GTK_LABEL(label), 64);
    gtk_label_set_xalign(GTK_LABEL(label), 0);
    // Lets the user select and copy the text even where a block has no copy button.
    gtk_label_set_selectable(GTK_LABEL(label), TRUE);
    if (literal) {
        // Keys and fingerprints have no spaces to break at.
        gtk_label_set_line_wrap_mode(GTK_LABEL(label), PANGO_WRAP_CHAR);
        PangoAttrList* attributes = pango_attr_list_new();
        pango_attr_list_insert(attributes, pango_attr_family_new("monospace"));
        // A hyphen drawn at a break would read as part of the key.
        pango_attr_list_insert(attributes, pango_attr_insert_hyphens_new(FALSE));
        // The label takes its own reference to the list, so the one made here is released right
        // after. The attributes themselves belong to the list.
        gtk_label_set_attributes(GTK_LABEL(label), attributes);
        pango_attr_list_unref(attributes);
    }
    return label;
}

}  // namespace

// Builds the window and returns without waiting. The completion later receives the index of the
// pressed button, or nothing if the window was closed without one.
void LinuxPanels::showExplanation(Window& window, const ExplainDialog& explanation,
                                  std::function<void(std::optional<std::size_t>)> completion) {
    GtkWidget* dialog = gtk_dialog_new();
    gtk_window_set_title(GTK_WINDOW(dialog),
                         text::bounded(explanation.title, kMaxPanelTitleBytes).c_str());
    if (GtkWindow* parent = parentOf(window)) {
        gtk_window_set_transient_for(GTK_WINDOW(dialog), parent);
        gtk_window_set_destroy_with_parent(GTK_WINDOW(dialog), TRUE);
    }
    gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
    // Sized to its text: wrapped labels would otherwise ask for the height of their
    // narrowest layout.
    gtk_window_set_resizable(GTK_WINDOW(dialog), FALSE);
    gtk_window_set_application(GTK_WINDOW(dialog), application_.gtkApplication());
    // The index doubles as the response id, which RunningExplanation::responded turns back into
    // the answer. Being zero or more, it cannot collide with GTK's own negative ids.
    for (std::size_t i = 0; i < explanation.buttons.size(); ++i) {
        gtk_dialog_add_button(GTK_DIALOG(dialog),
                              text::bounded(explanation.buttons[i], kMaxPanelTitleBytes).c_str(),
                              static_cast<gint>(i));
    }
    // An index past the last button means that no button is the default.
    if (explanation.defaultButton < explanation.buttons.size())
        gtk_dialog_set_default_response(GTK_DIALOG(dialog),
                                        static_cast<gint>(explanation.defaultButton));

    GtkWidget* area = gtk_dialog_get_content_area(GTK_DIALOG(dialog));
    gtk_container_set_border_width(GTK_CONTAINER(area), 14);
    gtk_box_set_spacing(GTK_BOX(area), 10);

    GtkWidget* top = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 10);
    if (explanation.warning) {
        gtk_box_pack_start(GTK_BOX(top),
                           gtk_image_new_from_icon_name("dialog-warning", GTK_ICON_SIZE_DIALOG),
                           FALSE, FALSE, 0);
    }
    // The heading is made as a non-literal label, so it has no attributes yet and the bold, larger
    // style set below replaces nothing.
    GtkWidget* heading = blockLabel(text::bounded(explanation.heading, kMaxMessageBytes), false);
    PangoAttrList* strong = pango_attr_list_new();
    pango_attr_list_insert(strong, pango_attr_weight_new(PANGO_WEIGHT_BOLD));
    pango_attr_list_insert(strong, pango_attr_scale_new(1.2));
    gtk_label_set_attributes(GTK_LABEL(heading), strong);
    pango_attr_list_unref(strong);
    gtk_box_pack_start(GTK_BOX(top), heading, TRUE, TRUE, 0);
    gtk_container_add(GTK_CONTAINER(area), top);

    for (const auto& block : explanation.blocks) {
        // The shortened text is used for both the label and the copy button, so what is copied
        // matches what is shown.
        const std::string text = text::bounded(block.text, kMaxInformativeBytes);
        GtkWidget* label = blockLabel(text, block.literal);
        // An empty copy title means no button, and the label then takes the whole row.
        if (block.copyTitle.empty()) {
            gtk_container_add(GTK_CONTAINER(area), label);
            continue;
        }
        GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
        gtk_box_pack_start(GTK_BOX(row), label, TRUE, TRUE, 0);
        GtkWidget* copy =
            gtk_button_new_with_label(text::bounded(block.copyTitle, kMaxPanelTitleBytes).c_str());
        // Keeps the button at the top of its row instead of stretching it to the height of a text
        // with many lines.
        gtk_widget_set_valign(copy, GTK_ALIGN_START);
        // `text` ends with this round of the loop, but the click comes later, so the button gets
        // its own copy. GLib frees that copy together with the button.
        g_object_set_data_full(G_OBJECT(copy), kCopyTextKey, g_strdup(text.c_str()), g_free);
        g_signal_connect(copy, "clicked", G_CALLBACK(copyClicked), nullptr);
        gtk_box_pack_start(GTK_BOX(row), copy, FALSE, FALSE, 0);
        gtk_container_add(GTK_CONTAINER(area), row);
    }

    auto running = std::make_unique<RunningExplanation>();
    // The number of buttons is kept because `explanation` may be gone when the response arrives
    // and its range is checked.
    running->buttons = explanation.buttons.size();
    running->answer = std::move(completion);
    // Ownership passes to the handler, which deletes the object after the first response.
    g_signal_connect(dialog, "response", G_CALLBACK(RunningExplanation::responded),
                     running.release());
    gtk_widget_show_all(dialog);
}

// Shows the prompt and returns at once. The completion receives the accepted text, or nothing when
// the user cancels, closes the window or confirms a text that is refused.
void LinuxPanels::askForText(Window& window, const TextPrompt& prompt,
                             std::function<void(std::optional<std::string>)> completion) {
    GtkWidget* dialog = gtk_dialog_new_with_buttons(
        prompt.title.c_str(), parentOf(window),
        static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
        prompt.cancelTitle.c_str(), GTK_RESPONSE_CANCEL, prompt.confirmTitle.c_str(),
        GTK_RESPONSE_ACCEPT, nullptr);
    gtk_window_set_application(GTK_WINDOW(dialog), application_.gtkApplication());
    // Works together with the entry's activates-default setting below: Enter in the entry presses
    // the confirm button.
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);

    GtkWidget* area = gtk_dialog_get_content_area(GTK_DIALOG(dialog));
    gtk_container_set_border_width(GTK_CONTAINER(area), 12);
    gtk_box_set_spacing(GTK_BOX(area), 10);
    GtkWidget* label = gtk_label_new(prompt.explanation.c_str());
    gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
    gtk_label_set_max_width_chars(GTK_LABEL(label), 48);
    gtk_label_set_xalign(GTK_LABEL(label), 0);
    gtk_container_add(GTK_CONTAINER(area), label);
    GtkWidget* entry = gtk_entry_new();
    gtk_entry_set_placeholder_text(GTK_ENTRY(entry), prompt.placeholder.c_str());
    // The initial text is set before "changed" is connected, so it triggers no check of its own;
    // the direct call to `changed` below makes up for that.
    gtk_entry_set_text(GTK_ENTRY(entry), prompt.initialText.c_str());
    gtk_entry_set_activates_default(GTK_ENTRY(entry), TRUE);
    gtk_container_add(GTK_CONTAINER(area), entry);

    auto running = std::make_unique<RunningPrompt>();
    running->dialog = dialog;
    running->entry = entry;
    // The check is copied, because it is used on each edit, long after this call and possibly
    // after `prompt` itself.
    running->acceptable = prompt.acceptable;
    running->answer = std::move(completion);
    // Sets the confirm button for the initial text. If an empty text is refused, the button starts
    // out greyed.
    RunningPrompt::changed(nullptr, running.get());
    // The entry only borrows the pointer and the dialog's handler takes ownership. This order
    // matters, since after release() get() would return null.
    g_signal_connect(entry, "changed", G_CALLBACK(RunningPrompt::changed), running.get());
    g_signal_connect(dialog, "response", G_CALLBACK(RunningPrompt::responded), running.release());
    gtk_widget_show_all(dialog);
}

// Shows a message that needs no answer: any response, closing included, just destroys the dialog.
void LinuxPanels::showAlert(Window& window, const std::string& message,
                            const std::string& informative) {
    const std::string messageText = text::bounded(message, kMaxMessageBytes);
    const std::string informativeText = text::bounded(informative, kMaxInformativeBytes);
    GtkWindow* parent = parentOf(window);
    // The message goes in as an argument to "%s", never as the format, so a percent sign in it is
    // shown as typed. The secondary text below is passed the same way.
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
    // The signal passes the dialog as its first argument, which is all gtk_widget_destroy needs;
    // the response id after it is ignored.
    g_signal_connect(dialog, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
    gtk_widget_show(dialog);
}

// Returns at once and reports through the completion. A confirmed choice can still come without a
// path, when chosenPath finds no local file name, so callers have to check both values.
void LinuxPanels::runSavePanel(
    Window& window, const SavePanelOptions& options,
    std::function<void(bool confirmed, std::optional<std::string> path)> completion) {
    // Null button titles let GTK use its own default labels.
    GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
        text::bounded(options.title, kMaxPanelTitleBytes).c_str(), parentOf(window),
        GTK_FILE_CHOOSER_ACTION_SAVE, nullptr, nullptr);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
    auto* chooser = GTK_FILE_CHOOSER(dialog);
    // Start where a desktop user looks for downloaded files, not in mev's working folder.
    const char* downloads = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
    // The download folder is null when none is configured, and a configured one may not exist; in
    // both cases the dialog starts in the home folder.
    const char* start =
        downloads && g_file_test(downloads, G_FILE_TEST_IS_DIR) ? downloads : g_get_home_dir();
    gtk_file_chooser_set_current_folder(chooser, start);
    // This fills in the name field and does not need a file of that name to exist.
    gtk_file_chooser_set_current_name(
        chooser, text::bounded(options.suggestedName, kMaxFileNameBytes).c_str());
    gtk_file_chooser_set_create_folders(chooser, options.canCreateDirectories);
    // The dialog itself asks before an existing file is chosen, so a confirmed path may already
    // exist, with the user's consent to replace it.
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    RunningDialog::start(dialog,
                         [done = std::move(completion)](bool confirmed, GtkFileChooser* answered) {
                             // The completion may be empty, and calling an empty std::function
                             // throws.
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
    // A null title leaves the wording to GTK, which suits both the file and the folder variant.
    GtkFileChooserNative* dialog =
        gtk_file_chooser_native_new(nullptr, parentOf(window), action, nullptr, nullptr);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
    gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(dialog), options.allowsMultipleSelection);
    // RunningDialog keeps the dialog alive until this answer has run, so the paths can still be
    // read from the chooser. A cancel gives false and an empty list.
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
