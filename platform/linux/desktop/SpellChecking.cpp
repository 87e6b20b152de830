// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/linux/desktop/SpellChecking.hpp"

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace mev::desktop {

namespace {

// Scans fixed system folders for dictionary files and matches their names against locale strings
// to choose the languages to check with. The sorted names from installedDictionaries can serve as
// the `installed` list of spellingLanguages. Neither function keeps state, and the chosen list is
// in order of preference, the user's languages before the fixed defaults.
constexpr const char* kDictionaryFolders[] = {"/usr/share/hunspell", "/usr/share/myspell",
                                              "/usr/share/myspell/dicts"};

// "ru_RU.UTF-8@x" is "ru_RU"; "C" and "POSIX" name no language.
std::string languageOf(const std::string& locale) {
    std::string code = locale.substr(0, locale.find_first_of(".@"));
    if (code == "C" || code == "POSIX") return {};
    return code;
}

}  // namespace

std::vector<std::string> installedDictionaries() {
    std::vector<std::string> found;
    for (const char* folder : kDictionaryFolders) {
        // With an error_code, a folder that cannot be opened gives an empty range instead of
        // throwing, so the other folders are still searched.
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
            if (entry.path().extension() != ".dic") continue;
            std::string name = entry.path().stem().string();
            if (std::find(found.begin(), found.end(), name) == found.end()) found.push_back(name);
        }
    }
    // Directory order is unspecified; sorting makes a bare language's first match repeatable.
    std::sort(found.begin(), found.end());
    return found;
}

std::vector<std::string> spellingLanguages(const std::vector<std::string>& userLanguages,
                                           const std::vector<std::string>& installed) {
    std::vector<std::string> chosen;
    auto add = [&](const std::string& name) {
        if (std::find(chosen.begin(), chosen.end(), name) == chosen.end()) chosen.push_back(name);
    };
    auto pick = [&](const std::string& code) {
        if (code.empty()) return;
        if (std::find(installed.begin(), installed.end(), code) != installed.end()) {
            return add(code);
        }
        // A bare language ("ru") takes its first regional dictionary ("ru_RU"), unless one of
        // that language is chosen already.
        if (code.find('_') != std::string::npos) return;
        auto ofLanguage = [&](const std::string& name) {
            // The underscore keeps "fi" from matching "fil_PH".
            return name.size() > code.size() && name.compare(0, code.size(), code) == 0 &&
                   name[code.size()] == '_';
        };
        // With ru_RU chosen, "ru" adds nothing; with none chosen and en_GB and en_US installed in
        // sorted order, "en" adds en_GB.
        if (std::any_of(chosen.begin(), chosen.end(), ofLanguage)) return;
        for (const std::string& name : installed) {
            if (ofLanguage(name)) return add(name);
        }
    };
    for (const std::string& locale : userLanguages) {
        std::string code = languageOf(locale);
        pick(code);
    }
    pick("ru_RU");
    pick("ru");
    pick("en_US");
    pick("en");
    return chosen;
}

}  // namespace mev::desktop
