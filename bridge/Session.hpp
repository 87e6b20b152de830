// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/Epoch.hpp"

namespace mev {

// The session the page handed over, and the epoch that tells late answers of an ended one.
class Session {
public:
    // 16 to 200 characters of A-Z, a-z, 0-9, "_" and "-".
    static bool validToken(const std::string& token);
    // 1 to 128 characters of the same set.
    static bool validID(const std::string& identifier);

    const std::optional<std::string>& token() const { return token_; }
    const std::optional<std::string>& userID() const { return userID_; }
    std::int64_t generation() const { return generation_.value(); }
    // Held by work that belongs to this session: stale once the session changes.
    Epoch::Ticket ticket() const { return generation_.ticket(); }

    bool holds(const std::optional<std::string>& token,
               const std::optional<std::string>& userID) const {
        return token == token_ && userID == userID_;
    }
    // A new session (or none): a new epoch.
    void replace(std::optional<std::string> token, std::optional<std::string> userID);
    // Ends the epoch without touching the session (termination raises it first).
    void advanceGeneration() { generation_.advance(); }
    // Forgets the session without a new epoch.
    void clear();

private:
    std::optional<std::string> token_;   // sessionToken
    std::optional<std::string> userID_;  // sessionUserID
    Epoch generation_;                   // generation
};

}  // namespace mev
