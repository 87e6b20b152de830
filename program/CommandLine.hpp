// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>
#include <vector>

namespace mev {

// What the program was asked for on its command line. Read before the toolkit starts, so that
// --help and --version answer without a display.
struct CommandLine {
    enum class Action { Run, Help, Version, Error };
    Action action = Action::Run;
    // Start without showing the window (as at login); a later launch shows it.
    bool hidden = false;
    // For Error: what was wrong, for the user.
    std::string error;
};

CommandLine parseCommandLine(const std::vector<std::string>& arguments);

// The texts printed for --help and --version, each ending in a newline.
std::string usageText();
std::string versionText();

}  // namespace mev
