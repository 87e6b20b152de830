// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "core/DefaultsKeys.hpp"

namespace mev {

class Defaults;

// The SSH destination mev was built with.
std::string builtInSshDestination();

// The longest destination taken, in bytes: far beyond any user and host name, far below what
// the system lets a program's arguments hold.
inline constexpr std::size_t kLongestSshDestination = 1024;

// A destination ssh cannot mistake for an option: not empty, no leading "-", no whitespace
// or control characters, and no longer than kLongestSshDestination.
bool acceptableSshDestination(std::string_view destination);

// The destination from the defaults key when it holds a string, else the built-in one;
// empty when the chosen one is not acceptable.
std::string resolveSshDestination(const Defaults& defaults);

}  // namespace mev
