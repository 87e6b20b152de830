// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/linux/ui/ContextMenu.hpp"

#include <glib.h>

#include <vector>

#include "platform/linux/system/GLibKit.hpp"

namespace mev::ui {

namespace {

using Item = glib::ObjectPtr<WebKitContextMenuItem>;
using Group = std::vector<Item>;

// The engine's entries mev keeps, with their Russian labels (the editing ones as in the Правка
// menu).
const char* keptLabel(WebKitContextMenuAction action) {
    // Null is the filter: rebuildContextMenu drops every entry without a label here. A case added
    // to this list also needs a place in its second switch, or the entry lands in the editing
    // group.
    switch (action) {
        case WEBKIT_CONTEXT_MENU_ACTION_COPY:
            return "Копировать";
        case WEBKIT_CONTEXT_MENU_ACTION_CUT:
            return "Вырезать";
        case WEBKIT_CONTEXT_MENU_ACTION_PASTE:
            return "Вставить";
        case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL:
            return "Выбрать всё";
        case WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD:
            return "Копировать ссылку";
        case WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_TO_CLIPBOARD:
            return "Копировать изображение";
        default:
            return nullptr;
    }
}

// The engine greys out what cannot be done here (Cut with nothing selected); such an entry is
// left out rather than shown dead.
bool enabled(WebKitContextMenuItem* item) {
    // An entry with no action behind it counts as enabled; only an action that reports itself
    // disabled is left out.
    GAction* action = webkit_context_menu_item_get_gaction(item);
    return !action || g_action_get_enabled(action);
}

// For items just made: their floating reference becomes the Item's own, so one that never reaches
// the menu is still released.
Item own(WebKitContextMenuItem* item) {
    return Item(WEBKIT_CONTEXT_MENU_ITEM(g_object_ref_sink(item)));
}

}  // namespace

bool isWebLink(const std::string& uri) {
    glib::CharPtr scheme(g_uri_parse_scheme(uri.c_str()));
    return scheme && (g_ascii_strcasecmp(scheme.get(), "http") == 0 ||
                      g_ascii_strcasecmp(scheme.get(), "https") == 0);
}

bool rebuildContextMenu(WebKitContextMenu* menu, WebKitHitTestResult* hit, GAction* openLink) {
    Group guesses;
    Group link;
    Group image;
    Group editing;
    Group selection;

    const char* linkUri = hit && webkit_hit_test_result_context_is_link(hit)
                              ? webkit_hit_test_result_get_link_uri(hit)
                              : nullptr;
    // Pushed before the engine's entries are read, so it stands first in its group, above "copy
    // link".
    if (openLink && linkUri && isWebLink(linkUri)) {
        link.push_back(own(webkit_context_menu_item_new_from_gaction(
            openLink, "Открыть ссылку в браузере", g_variant_new_string(linkUri))));
    }

    // This loop only reads the menu. Removing entries here would break the list being walked, so
    // that waits until the groups are filled.
    for (GList* node = webkit_context_menu_get_items(menu); node; node = node->next) {
        auto* item = WEBKIT_CONTEXT_MENU_ITEM(node->data);
        if (webkit_context_menu_item_is_separator(item) || !enabled(item)) continue;
        WebKitContextMenuAction action = webkit_context_menu_item_get_stock_action(item);
        // Checked ahead of keptLabel, which has no label for a guess and would drop it. The extra
        // reference keeps the engine's item alive when the menu is emptied below.
        if (action == WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS) {
            // The engine puts the suggestion in by the entry's own label: kept as it is.
            guesses.push_back(Item(WEBKIT_CONTEXT_MENU_ITEM(g_object_ref(item))));
            continue;
        }
        const char* label = keptLabel(action);
        if (!label) continue;
        // A new item with the same stock action: the engine still carries it out, only the label
        // is ours.
        Item relabelled =
            own(webkit_context_menu_item_new_from_stock_action_with_label(action, label));
        switch (action) {
            case WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD:
                link.push_back(std::move(relabelled));
                break;
            case WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_TO_CLIPBOARD:
                image.push_back(std::move(relabelled));
                break;
            case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL:
                selection.push_back(std::move(relabelled));
                break;
            default:
                editing.push_back(std::move(relabelled));
                break;
        }
    }

    webkit_context_menu_remove_all(menu);
    bool any = false;
    // The array's order is the menu's order. A separator goes before each filled group but the
    // first: with only link and editing filled, the menu reads link, separator, editing.
    for (Group* group : {&guesses, &link, &image, &editing, &selection}) {
        if (group->empty()) continue;
        if (any) webkit_context_menu_append(menu, webkit_context_menu_item_new_separator());
        for (Item& item : *group) webkit_context_menu_append(menu, item.get());
        any = true;
    }
    // False when all five groups were empty; the menu has been emptied by then too.
    return any;
}

}  // namespace mev::ui
