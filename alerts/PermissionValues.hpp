// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The notification permission as the page and the status line know it.
namespace mev::permission {

inline constexpr const char* kAuthorized = "authorized";
inline constexpr const char* kDenied = "denied";
inline constexpr const char* kNotDetermined = "notDetermined";
inline constexpr const char* kUnknown = "unknown";

}  // namespace mev::permission
