// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <webkit2/webkit2.h>

#include <string>

namespace mev::ui {

// The page's context menu, rebuilt from the engine's: in Russian, and only entries that work in
// mev. Copy, cut, paste, select all, copy link, copy image and spelling suggestions stay (each
// only when the engine has it enabled); a web link gets "open in the browser" through
// `openLink` (a GAction taking the address), if given. Everything else goes: new windows and
// downloads (files come only through mev's own path), history and reload, fonts, input
// methods. Returns false when nothing is left: then no menu is shown.
bool rebuildContextMenu(WebKitContextMenu* menu, WebKitHitTestResult* hit, GAction* openLink);

// An address the browser may be given: http or https.
bool isWebLink(const std::string& uri);

}  // namespace mev::ui
