#include "app/AppDelegate.hpp"

namespace mev {

void AppDelegate::webViewDecidePolicyFor(const NavigationAction&,
                                         std::function<void(NavigationPolicy)> decisionHandler) {
    decisionHandler(NavigationPolicy::Cancel);
}

void AppDelegate::webViewDidFinish() {}

void AppDelegate::webViewDidFailProvisionalNavigation(const NavigationError& error) {
    recoverNavigation(error);
}

void AppDelegate::webViewDidFail(const NavigationError& error) { recoverNavigation(error); }

void AppDelegate::webViewWebContentProcessDidTerminate() {}

void AppDelegate::recoverNavigation(const NavigationError&) {}

}  // namespace mev
