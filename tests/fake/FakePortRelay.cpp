// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/fake/FakePortRelay.hpp"

#include <string>

namespace mev::fake {

// Imitates binding a port: hold() counts and logs a try unless already holding, then follows the
// FakePort flags, takenByOther before failBind, and release() frees a held port once.
PortHold FakePortRelay::hold() {
    if (holding_) return PortHold::Held;
    ++port_.attempts;
    log_.add("relay.hold " + std::to_string(spec.port) + " " + spec.socketPath);
    if (port_.takenByOther) return PortHold::Taken;
    if (port_.failBind) return PortHold::Failed;
    holding_ = true;
    return PortHold::Held;
}

void FakePortRelay::release() {
    if (!holding_) return;
    holding_ = false;
    log_.add("relay.release");
}

}  // namespace mev::fake
