// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <optional>

namespace mev {

class Workspace;
struct NavigationAction;
struct Url;
enum class NavigationPolicy;

// The web client's own origin. The port must be written out: "http://127.0.0.1/" is another
// server.
bool isLocalOrigin(const Url& url);

// Whether a finished main-frame document is the web client: loaded from the tunnel's host.
bool isWebClientDocument(const std::optional<Url>& url);

// Allows the connection page and the web client; a clicked web link opens in the browser.
NavigationPolicy decideNavigation(const NavigationAction& action, Workspace& workspace);

}  // namespace mev
