// SPDX-License-Identifier: GPL-3.0-or-later
#include "link/LinkLoss.hpp"

#include <algorithm>

namespace mev {

void LinkLoss::clientLoaded(bool loaded) {
    loaded_ = loaded;
    // What failed before the client was up is the connection page's business.
    failingSince_.reset();
}

void LinkLoss::failed(double startedAt) {
    if (!loaded_) return;
    failingSince_ = failingSince_ ? std::min(*failingSince_, startedAt) : startedAt;
}

bool LinkLoss::lost(double now) const {
    return loaded_ && failingSince_ && now - *failingSince_ >= kGraceSeconds;
}

std::optional<double> LinkLoss::due() const {
    if (!loaded_ || !failingSince_) return std::nullopt;
    return *failingSince_ + kGraceSeconds;
}

}  // namespace mev
