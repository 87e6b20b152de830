// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <memory>

namespace mev {

class ActivityToken;
class BackgroundActivity;

// The hold that keeps mev receiving while its window is out of sight.
class BackgroundHold {
public:
    explicit BackgroundHold(BackgroundActivity& activity) : activity_(activity) {}

    // Takes or releases the hold to match `wanted`.
    void match(bool wanted);
    bool held() const { return token_ != nullptr; }

private:
    BackgroundActivity& activity_;
    std::shared_ptr<ActivityToken> token_;  // processActivity
};

}  // namespace mev
