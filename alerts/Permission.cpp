// SPDX-License-Identifier: GPL-3.0-or-later
#include "alerts/Permission.hpp"

#include "platform/NotificationCenter.hpp"

namespace mev {
namespace {

// Reduces the authorization status to the string that Permission keeps and others compare with.
// Provisional counts as authorized, and Other, like a value outside the enum, leaves the switch
// and becomes unknown.
const char* permissionString(AuthorizationStatus status) {
    switch (status) {
        case AuthorizationStatus::Authorized:
        case AuthorizationStatus::Provisional:
            return permission::kAuthorized;
        case AuthorizationStatus::Denied:
            return permission::kDenied;
        case AuthorizationStatus::NotDetermined:
            return permission::kNotDetermined;
        case AuthorizationStatus::Other:
            break;
    }
    return permission::kUnknown;
}

}  // namespace

void Permission::store(AuthorizationStatus status) {
    value_ = permissionString(status);
}

// Must accept the same statuses that permissionString() maps to kAuthorized, or the two would
// disagree.
bool Permission::allows(AuthorizationStatus status) {
    return status == AuthorizationStatus::Authorized || status == AuthorizationStatus::Provisional;
}

}  // namespace mev
