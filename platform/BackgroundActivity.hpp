// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace mev {

// Held while the application must keep working with its window out of sight.
class ActivityToken {
public:
    virtual ~ActivityToken() = default;
};

// A user-initiated activity that still lets the system idle-sleep.
inline constexpr std::uint64_t kUserInitiatedAllowingIdleSystemSleep = 0xEFFFFF;

class BackgroundActivity {
public:
    virtual ~BackgroundActivity() = default;
    virtual std::shared_ptr<ActivityToken> beginActivity(std::uint64_t options,
                                                         const std::string& reason) = 0;
    virtual void endActivity(const std::shared_ptr<ActivityToken>& token) = 0;
};

}  // namespace mev
