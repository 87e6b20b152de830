// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>
#include <vector>

namespace mev::desktop {

// The dictionaries installed for the spelling checker ("ru_RU", "en_US", ...), from the
// system's hunspell folders.
std::vector<std::string> installedDictionaries();

// The dictionaries to check with: those of the user's languages (as the locale lists them,
// "ru_RU.UTF-8", "ru", "C"), then Russian and English, each only if installed; no repeats.
std::vector<std::string> spellingLanguages(const std::vector<std::string>& userLanguages,
                                           const std::vector<std::string>& installed);

}  // namespace mev::desktop
