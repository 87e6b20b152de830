// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>

#include "platform/PortRelay.hpp"
#include "tests/fake/CallLog.hpp"

namespace mev::fake {

// The relay's port on the fake machine.
struct FakePort {
    // Another program holds it: every hold() says Taken until this is cleared.
    bool takenByOther = false;
    // It cannot be bound for another reason.
    bool failBind = false;
    // Binds tried, successful or not.
    int attempts = 0;
};

// Holds the fake port when it is free; records "relay.hold <port> <socket>" for each bind
// tried and "relay.release" when a held port is let go. It joins no connections: the fake
// HTTP session answers requests itself.
class FakePortRelay final : public PortRelay {
public:
    FakePortRelay(PortRelaySpec spec, FakePort& port, CallLog& log)
        : spec(std::move(spec)), port_(port), log_(log) {}

    PortHold hold() override;
    bool holding() const override { return holding_; }
    void release() override;

    const PortRelaySpec spec;

private:
    FakePort& port_;
    CallLog& log_;
    bool holding_ = false;
};

}  // namespace mev::fake
