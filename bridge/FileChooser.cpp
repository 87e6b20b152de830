#include "app/AppDelegate.hpp"

namespace mev {

void AppDelegate::webViewRunOpenPanel(
    const OpenPanelParameters&,
    std::function<void(std::optional<std::vector<std::string>>)> completion) {
    completion(std::nullopt);
}

}  // namespace mev
