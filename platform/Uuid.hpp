// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>

namespace mev {

class UuidSource {
public:
    virtual ~UuidSource() = default;
    // A fresh random UUID in upper-case 8-4-4-4-12 form.
    virtual std::string uuidString() = 0;
};

}  // namespace mev
