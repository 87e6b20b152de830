// SPDX-License-Identifier: GPL-3.0-or-later
#include "bridge/Session.hpp"

#include <utility>

#include "core/Text.hpp"

namespace mev {
namespace {

// Judges tokens and identifiers by length and character set, and swaps or forgets the stored
// session.
constexpr std::size_t kShortestToken = 16;
constexpr std::size_t kLongestToken = 200;
constexpr std::size_t kLongestID = 128;

}  // namespace

bool Session::validToken(const std::string& token) {
    return text::isIdentifier(token, kShortestToken, kLongestToken);
}

bool Session::validID(const std::string& identifier) {
    return text::isIdentifier(identifier, 1, kLongestID);
}

void Session::replace(std::optional<std::string> token, std::optional<std::string> userID) {
    // Advances even when the new values equal the old ones; a caller that wants to keep its
    // tickets can ask holds() first.
    generation_.advance();
    token_ = std::move(token);
    userID_ = std::move(userID);
}

void Session::clear() {
    token_.reset();
    userID_.reset();
}

}  // namespace mev
