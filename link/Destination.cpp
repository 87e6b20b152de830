// SPDX-License-Identifier: GPL-3.0-or-later
#include "link/Destination.hpp"

#include "core/Defaults.hpp"

#ifndef MEV_SSH_DESTINATION
#define MEV_SSH_DESTINATION ""
#endif

namespace mev {

std::string builtInSshDestination() {
    return MEV_SSH_DESTINATION;
}

bool acceptableSshDestination(std::string_view destination) {
    if (destination.empty() || destination.front() == '-') return false;
    if (destination.size() > kLongestSshDestination) return false;
    // With a signed char, bytes from 0x80 up would be negative and refused as control characters;
    // unsigned lets UTF-8 names through.
    for (unsigned char c : destination) {
        // Space, tab, line breaks and every other control character, DEL included.
        if (c <= 0x20 || c == 0x7f) return false;
    }
    return true;
}

std::string resolveSshDestination(const Defaults& defaults) {
    std::string chosen = builtInSshDestination();
    // A stored string wins even when it is unacceptable: the result is then empty, with no
    // fallback to the built-in one. A stored value of another type is ignored.
    if (auto stored = defaults.objectForKey(kDestinationKey); stored && stored->is_string()) {
        chosen = stored->get<std::string>();
    }
    return acceptableSshDestination(chosen) ? chosen : std::string();
}

}  // namespace mev
