// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/Uuid.hpp"

namespace mev {

// Random (version 4) UUIDs.
class LinuxUuid : public UuidSource {
public:
    LinuxUuid() = default;
    std::string uuidString() override;
};

}  // namespace mev
