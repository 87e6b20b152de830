/*
 * Answers the page's file input with the platform's open panel and passes the chosen paths, or
 * nothing, to the completion.
 */
#include "app/AppDelegate.hpp"

namespace mev {

void AppDelegate::webViewRunOpenPanel(
    const OpenPanelParameters& parameters,
    std::function<void(std::optional<std::vector<std::string>>)> completion) {
    OpenPanelOptions options;
    options.allowsMultipleSelection = parameters.allowsMultipleSelection;
    // Uploads take files only, even when the page's input asks for folders.
    options.canChooseDirectories = false;
    options.canChooseFiles = true;
    // The callback owns the completion, so it stays usable if the panel answers after this method
    // has returned.
    platform_.panels().runOpenPanel(
        *window, options,
        [completion = std::move(completion)](bool confirmed, std::vector<std::string> paths) {
            if (confirmed) {
                completion(std::move(paths));
            } else {
                // Cancelling gives nullopt, which stays distinct from a confirmed but empty list.
                completion(std::nullopt);
            }
        });
}

}  // namespace mev
