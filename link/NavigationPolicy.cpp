// SPDX-License-Identifier: GPL-3.0-or-later
#include "link/NavigationPolicy.hpp"

#include "link/Endpoint.hpp"
#include "platform/WebView.hpp"
#include "platform/Workspace.hpp"

namespace mev {

bool isLocalOrigin(const Url& url) {
    return url.host && *url.host == endpoint::kHost && url.port &&
           *url.port == endpoint::kLocalPort && url.scheme == endpoint::kScheme;
}

bool isWebClientDocument(const std::optional<Url>& url) {
    // The connection page reports "about:blank" and has no host: it never becomes ready.
    return url && url->host && *url->host == endpoint::kHost;
}

NavigationPolicy decideNavigation(const NavigationAction& action, Workspace& workspace) {
    if (!action.url) return NavigationPolicy::Cancel;
    const Url& url = *action.url;
    if (url.scheme == "about") return NavigationPolicy::Allow;
    if (isLocalOrigin(url)) return NavigationPolicy::Allow;
    // Only a click on a web link leaves for the browser; forms, reloads and script-started
    // navigations to other places are simply stopped.
    if (action.type == NavigationType::LinkActivated &&
        (url.scheme == "https" || url.scheme == "http")) {
        workspace.openURL(url.text);
    }
    return NavigationPolicy::Cancel;
}

}  // namespace mev
