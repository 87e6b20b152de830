// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/BackgroundHold.hpp"

#include "platform/BackgroundActivity.hpp"

namespace mev {
namespace {

// Holds at most one background activity token, so repeating the same wish changes nothing.
constexpr const char* kActivityReason = "Receive messages while mev runs in the background";

}  // namespace

void BackgroundHold::match(bool wanted) {
    if (wanted && !token_) {
        token_ = activity_.beginActivity(kUserInitiatedAllowingIdleSystemSleep, kActivityReason);
    } else if (!wanted && token_) {
        activity_.endActivity(token_);
        // held() and the next match(true) both read the token, so it must be emptied here.
        token_.reset();
    }
}

}  // namespace mev
