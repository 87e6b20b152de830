/*
 * Marks the document unready, then loads the built-in connection page into the web view.
 */
#include "link/ConnectionPage.hpp"

#include <string>

#include "app/AppDelegate.hpp"

namespace mev {

void AppDelegate::showConnectionPage() {
    documentReady = false;
    web->loadHTMLString(std::string(kConnectionPage));
}

}  // namespace mev
