// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>

#include "alerts/PermissionValues.hpp"

namespace mev {

enum class AuthorizationStatus;

// The notification permission as last read from the notification centre.
class Permission {
public:
    const std::string& value() const { return value_; }
    bool authorized() const { return value_ == permission::kAuthorized; }
    void store(AuthorizationStatus status);
    // A test notification found the centre willing.
    void storeAuthorized() { value_ = permission::kAuthorized; }

    static bool allows(AuthorizationStatus status);

private:
    std::string value_ = permission::kUnknown;  // permission
};

}  // namespace mev
