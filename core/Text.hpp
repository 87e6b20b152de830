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

// Whether every character is A-Z, a-z, 0-9, "_" or "-", and the length is within bounds.
bool isIdentifier(std::string_view text, std::size_t minLength, std::size_t maxLength);

}  // namespace mev::text
