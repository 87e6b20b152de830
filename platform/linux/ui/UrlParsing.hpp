// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <optional>
#include <string>

#include "platform/Types.hpp"
#include "platform/WebView.hpp"

namespace mev::ui {

// Splits a URL the web engine reported. The port is there only when the text spells it out;
// text that is not a URL gives nothing.
std::optional<Url> parseUrl(const char* text);

// Reads a serialised web origin ("http://127.0.0.1:18787"). An origin without a port gets
// its scheme's default; an opaque origin ("null") and anything unreadable give an empty
// origin with port 0.
SecurityOrigin parseOrigin(const std::string& origin);

}  // namespace mev::ui
