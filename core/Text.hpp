// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace mev::text {

// The number of user-perceived characters (extended grapheme clusters) of UTF-8 text.
// Invalid UTF-8 counts each bad byte as one character.
std::size_t characterCount(std::string_view utf8);

// The first `limit` user-perceived characters; the whole text when it is shorter.
std::string prefix(std::string_view utf8, std::size_t limit);

// Desktop services (the notification daemon, the status host) slow to a crawl or drop
// messages on huge texts, and one user-perceived character can be huge: a letter with
// 300,000 combining marks is one. A character keeps at most this many code points.
inline constexpr std::size_t kMaxCodePointsPerCharacter = 32;

// The text cut to at most `maxBytes` bytes where a user-perceived character starts, each
// character reduced to its first `maxCodePoints` code points. Invalid bytes are kept as they
// are, one character each.
std::string bounded(std::string_view utf8, std::size_t maxBytes,
                    std::size_t maxCodePoints = kMaxCodePointsPerCharacter);

// Whether every character is A-Z, a-z, 0-9, "_" or "-", and the length is within bounds.
bool isIdentifier(std::string_view text, std::size_t minLength, std::size_t maxLength);

// The text safe to show on a terminal: every control character (C0, DEL, C1), every byte
// that is not UTF-8 and the backslash itself are written as "\\xNN" or "\\u{NNNN}", so
// that no escape sequence of the input reaches the terminal.
std::string escapedControls(std::string_view utf8);

}  // namespace mev::text
