// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/linux/ui/LinuxMenu.hpp"

#include <atomic>

#include "core/Text.hpp"
#include "platform/linux/system/GLibKit.hpp"

namespace mev {

namespace {

// The most of a menu entry's title that goes to GTK and the exported menus, in bytes: status
// lines carry texts from the server.
constexpr std::size_t kMaxTitleBytes = 512;

// Gives each action its own name, starting at "mev-menu-1". Submenus register their actions in the
// same map as their parent, and adding a second action under a used name would replace the first.
std::string nextActionName() {
    static std::atomic<unsigned> counter{0};
    return "mev-menu-" + std::to_string(++counter);
}

}  // namespace

// `checked_` starts out empty, so an item is a plain entry until setChecked is called. The target
// is held by reference and must outlive the item.
LinuxMenuItem::LinuxMenuItem(std::string title, MenuCommand command, std::function<void()> action,
                             std::string key, std::shared_ptr<LinuxMenu> submenu,
                             MenuCommandTarget& target)
    : title_(text::bounded(title, kMaxTitleBytes)),
      command_(command),
      action_(std::move(action)),
      key_(std::move(key)),
      submenu_(std::move(submenu)),
      target_(target) {}

// The handlers carry this object as a raw pointer, while GTK may hold the widgets and actions
// longer. The connections therefore go before anything else of the item does.
LinuxMenuItem::~LinuxMenuItem() {
    connections_.clear();
}

// Both the widget and the action handler end here. A submenu entry only opens its menu, a
// Controller entry runs its own function if it has one, and the standard commands go to the
// target.
void LinuxMenuItem::activate() {
    if (submenu_) return;
    switch (command_) {
        case MenuCommand::None:
            return;
        case MenuCommand::Controller:
            if (action_) action_();
            return;
        default:
            target_.performMenuCommand(command_);
            return;
    }
}

void LinuxMenuItem::activated(gpointer, gpointer self) {
    auto* me = static_cast<LinuxMenuItem*>(self);
    if (me->settingCheck_) return;
    glib::guarded([&] { me->activate(); });
}

// The first call has to come before the item is shown: makeWidget and addToModel look at
// `checked_` once, to choose between a plain entry and a check entry. Later calls only move the
// mark.
void LinuxMenuItem::setChecked(bool checked) {
    checked_ = checked;
    // Changing a check widget makes GTK emit "activate", which would run the command as if the
    // user had clicked. The flag covers just the widgets, since setting an action's state does not
    // activate it.
    settingCheck_ = true;
    for (const auto& widget : widgets_) {
        if (GTK_IS_CHECK_MENU_ITEM(widget.get())) {
            gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(widget.get()), checked);
        }
    }
    settingCheck_ = false;
    for (const auto& action : actions_) {
        g_simple_action_set_state(action.get(), g_variant_new_boolean(checked));
    }
}

void LinuxMenuItem::actionActivated(GSimpleAction*, GVariant*, gpointer self) {
    glib::guarded([&] { static_cast<LinuxMenuItem*>(self)->activate(); });
}

void LinuxMenuItem::setTitle(const std::string& text) {
    std::string title = text::bounded(text, kMaxTitleBytes);
    // Status lines are set after every poll; an unchanged one is not relabelled, which would
    // rebuild the entry in the exported menus.
    if (title == title_) return;
    title_ = std::move(title);
    for (const auto& widget : widgets_) {
        gtk_menu_item_set_label(GTK_MENU_ITEM(widget.get()), title_.c_str());
    }
    // A model entry cannot be relabelled in place: put a relabelled copy where it was.
    for (const ModelPlace& place : places_) {
        // The recorded index is checked against the current length before use, because reading or
        // removing past the end of a model is an error in GLib.
        GMenuModel* model = G_MENU_MODEL(place.section.get());
        if (place.index >= g_menu_model_get_n_items(model)) continue;
        // The copy takes over the entry's action or submenu link, so only its label has to be set
        // again.
        glib::ObjectPtr<GMenuItem> copy =
            glib::adopt(g_menu_item_new_from_model(model, place.index));
        g_menu_item_set_label(copy.get(), title_.c_str());
        // Taking out and putting back at the same index leaves the neighbours where they were. For
        // entry 2 of 5, the model shrinks to 4 and grows back to 5, so the places other items
        // recorded stay right.
        g_menu_remove(place.section.get(), place.index);
        g_menu_insert_item(place.section.get(), place.index, copy.get());
    }
}

// A menu bar has no room for an untitled menu (the application menu of other systems): it
// carries the application's name there.
std::string LinuxMenuItem::submenuLabel() const {
    if (!title_.empty()) return title_;
    const char* name = g_get_application_name();
    // The name is null when neither an application name nor a program name has been set, and a
    // std::string cannot be built from null.
    return name ? name : "mev";
}

// Each call makes another widget and remembers it in `widgets_`, which is how setTitle and
// setChecked reach every menu the item is shown in.
GtkWidget* LinuxMenuItem::makeWidget() {
    GtkWidget* widget =
        checked_ && !submenu_
            ? gtk_check_menu_item_new_with_label(title_.c_str())
            : gtk_menu_item_new_with_label(submenu_ ? submenuLabel().c_str() : title_.c_str());
    // The mark is set before "activate" is connected further down, so giving the widget its
    // initial state runs no command.
    if (checked_ && !submenu_) {
        gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(widget), *checked_);
    }
    // The item holds its own reference, so the pointer stays valid for later updates even after
    // the menu around the widget is gone.
    widgets_.push_back(glib::retainSinking(widget));
    if (submenu_) {
        glib::ObjectPtr<GtkWidget> menu = submenu_->makeGtkMenu();
        gtk_menu_item_set_submenu(GTK_MENU_ITEM(widget), menu.get());
        return widget;
    }
    // An entry without a command, such as a status line, is shown greyed out.
    gtk_widget_set_sensitive(widget, command_ != MenuCommand::None);
    guint keyval = 0;
    GdkModifierType modifiers{};
    std::string accelerator = LinuxMenu::acceleratorFor(key_);
    if (!accelerator.empty()) {
        gtk_accelerator_parse(accelerator.c_str(), &keyval, &modifiers);
        // This only draws the shortcut beside the title; it binds no key. A key of "," gives
        // "<Primary>comma", which parses to the comma key with Control, while a text that GTK
        // cannot parse leaves `keyval` at 0 and nothing is drawn.
        GtkWidget* label = gtk_bin_get_child(GTK_BIN(widget));
        if (GTK_IS_ACCEL_LABEL(label) && keyval != 0) {
            gtk_accel_label_set_accel(GTK_ACCEL_LABEL(label), keyval, modifiers);
        }
    }
    connections_.push_back(glib::connectSignal(widget, "activate", activated, this));
    return widget;
}

std::string LinuxMenuItem::addToModel(
    GMenu* section, GActionMap* actions, const std::string& prefix,
    std::vector<std::pair<std::string, std::string>>& accelerators) {
    // Taken before appending, the length is the index the new entry will get: in a section of
    // three entries, it is 3. Submenu entries are recorded too, so that they can be renamed.
    int index = g_menu_model_get_n_items(G_MENU_MODEL(section));
    places_.push_back({glib::retainSinking(section), index});
    if (submenu_) {
        glib::ObjectPtr<GMenu> model = submenu_->makeMenuModel(actions, accelerators);
        g_menu_append_submenu(section, submenuLabel().c_str(), G_MENU_MODEL(model.get()));
        return {};
    }
    std::string name = nextActionName();
    // A boolean state is what makes the menu bar draw a check mark.
    glib::ObjectPtr<GSimpleAction> action =
        glib::adopt(checked_ ? g_simple_action_new_stateful(name.c_str(), nullptr,
                                                            g_variant_new_boolean(*checked_))
                             : g_simple_action_new(name.c_str(), nullptr));
    g_simple_action_set_enabled(action.get(), command_ != MenuCommand::None);
    // A handler on "activate" also replaces the toggling that a boolean action does by default, so
    // the action's check mark moves only through setChecked.
    connections_.push_back(glib::connectSignal(action.get(), "activate", actionActivated, this));
    g_action_map_add_action(actions, G_ACTION(action.get()));
    actions_.push_back(std::move(action));
    // The action is registered under its bare name, but the menu refers to it with its group:
    // "mev-menu-1" in the map is "app.mev-menu-1" in the entry.
    std::string detailed = prefix + name;
    g_menu_append(section, title_.c_str(), detailed.c_str());
    return detailed;
}

LinuxMenu::LinuxMenu(std::string title, MenuCommandTarget& target)
    : title_(std::move(title)), target_(target) {}

std::shared_ptr<MenuItem> LinuxMenu::addItem(const std::string& title, MenuCommand command,
                                             std::function<void()> action, const std::string& key) {
    auto item =
        std::make_shared<LinuxMenuItem>(title, command, std::move(action), key, nullptr, target_);
    entries_.push_back({item});
    return item;
}

void LinuxMenu::addSeparator() {
    entries_.push_back({nullptr});
}

std::shared_ptr<MenuItem> LinuxMenu::addSubmenu(const std::string& title,
                                                std::shared_ptr<Menu> submenu) {
    // A menu of another kind casts to null, and the entry then becomes a plain one without a
    // command.
    auto linuxSubmenu = std::dynamic_pointer_cast<LinuxMenu>(std::move(submenu));
    auto item = std::make_shared<LinuxMenuItem>(title, MenuCommand::None, nullptr, "",
                                                std::move(linuxSubmenu), target_);
    entries_.push_back({item});
    return item;
}

// Builds new widgets from the same items on each call, so one LinuxMenu can be shown in several
// places.
glib::ObjectPtr<GtkWidget> LinuxMenu::makeGtkMenu() {
    glib::ObjectPtr<GtkWidget> menu = glib::retainSinking(gtk_menu_new());
    for (const Entry& entry : entries_) {
        GtkWidget* child = entry.item ? entry.item->makeWidget() : gtk_separator_menu_item_new();
        gtk_menu_shell_append(GTK_MENU_SHELL(menu.get()), child);
    }
    gtk_widget_show_all(menu.get());
    return menu;
}

// Entries A, B, separator, C become two sections, A with B and then C. Without any separator, the
// entries go straight into the root.
glib::ObjectPtr<GMenu> LinuxMenu::makeMenuModel(
    GActionMap* actions, std::vector<std::pair<std::string, std::string>>& accelerators) {
    glib::ObjectPtr<GMenu> root = glib::adopt(g_menu_new());
    bool hasSeparators = false;
    for (const Entry& entry : entries_) hasSeparators = hasSeparators || !entry.item;

    // Separators become sections, the model's way of drawing a line between groups.
    glib::ObjectPtr<GMenu> section = hasSeparators ? glib::adopt(g_menu_new()) : nullptr;
    GMenu* target = hasSeparators ? section.get() : root.get();
    auto closeSection = [&] {
        // An empty section is not added, so a separator at the start, at the end or next to
        // another one draws no extra line.
        if (section && g_menu_model_get_n_items(G_MENU_MODEL(section.get())) > 0) {
            g_menu_append_section(root.get(), nullptr, G_MENU_MODEL(section.get()));
            // A new section is needed rather than an emptied one: the root and the items' recorded
            // places still refer to the one just added. `target` has to follow, or later entries
            // would land in the old group.
            section = glib::adopt(g_menu_new());
            target = section.get();
        }
    };
    for (const Entry& entry : entries_) {
        if (!entry.item) {
            closeSection();
            continue;
        }
        std::string detailed = entry.item->addToModel(target, actions, "app.", accelerators);
        std::string accelerator = acceleratorFor(entry.item->key());
        // A submenu returns no action name, so a key on it is ignored; its own entries have added
        // their accelerators by now.
        if (!detailed.empty() && !accelerator.empty()) {
            accelerators.emplace_back(detailed, accelerator);
        }
    }
    // The last group has no separator after it to close it.
    closeSection();
    return root;
}

// GTK's parser wants punctuation by name, and only comma and period are translated here. Any other
// key must already be a name it knows, as letters and digits are.
std::string LinuxMenu::acceleratorFor(const std::string& key) {
    if (key.empty()) return {};
    if (key == ",") return "<Primary>comma";
    if (key == ".") return "<Primary>period";
    return "<Primary>" + key;
}

}  // namespace mev
