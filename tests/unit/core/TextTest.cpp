// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include "core/Text.hpp"

namespace mev {
namespace {

std::string repeat(std::string_view piece, std::size_t times) {
    std::string text;
    for (std::size_t i = 0; i < times; ++i) text += piece;
    return text;
}

TEST(BoundedText, CutsBytesAtCharacterStartsAndThinsHugeCharacters) {
    const std::string acute = "\u0301";            // a combining mark, 2 bytes
    const std::string family = "👨\u200d👩\u200d👧";  // one character of 18 bytes
    struct Case {
        std::string text;
        std::size_t maxBytes;
        std::size_t maxCodePoints;
        std::string expected;
    };
    // The family is three emoji of 4 bytes and two joiners of 3, 18 in all, so with "ab" it needs
    // 20 bytes. The code point limit holds for each character, not for the text: A keeps 31 marks,
    // 32 code points, and B still follows. An invalid byte counts as one byte and is kept.
    const Case cases[] = {
        {"Анна", 100, 32, "Анна"},
        {"Анна", 4, 32, "Ан"},
        {"Анна", 5, 32, "Ан"},  // never half a letter
        {"ab" + family, 19, 32, "ab"},
        {"ab" + family, 20, 32, "ab" + family},
        {"e" + acute + "x", 3, 32, "e" + acute},
        {"e" + acute + "x", 2, 32, ""},  // the first character does not fit whole
        {"A" + repeat(acute, 300'000) + "B", 1024, 32, "A" + repeat(acute, 31) + "B"},
        {"A" + repeat(acute, 300'000), 1024, 3, "A" + repeat(acute, 2)},
        {"a\xff"
         "b",
         2, 32, "a\xff"},
        {"", 10, 32, ""},
    };
    for (const auto& c : cases) {
        const std::string cut = text::bounded(c.text, c.maxBytes, c.maxCodePoints);
        // Some inputs are over 600,000 bytes long, so the message shows only their first 40.
        EXPECT_EQ(cut, c.expected) << c.text.substr(0, 40) << " in " << c.maxBytes;
        EXPECT_LE(cut.size(), c.maxBytes);
    }
}

}  // namespace
}  // namespace mev
