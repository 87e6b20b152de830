// SPDX-License-Identifier: GPL-3.0-or-later
#include "program/CommandLine.hpp"

#include "core/Text.hpp"

#ifndef MEV_VERSION
// Builds that pass no version of their own print "mev 0" for --version.
#define MEV_VERSION "0"
#endif

namespace mev {

// The first argument that settles the action ends the scan, so order counts: `--version --bad`
// gives Version and never looks at `--bad`, while `--bad --version` gives Error. An empty list
// leaves the default, Run. The list must not hold the program's own name, which would be taken for
// an unknown option.
CommandLine parseCommandLine(const std::vector<std::string>& arguments) {
    CommandLine line;
    for (const std::string& argument : arguments) {
        if (argument == "--help" || argument == "-h") {
            line.action = CommandLine::Action::Help;
            return line;
        }
        if (argument == "--version") {
            line.action = CommandLine::Action::Version;
            return line;
        }
        if (argument == "--hidden") {
            // The scan goes on, so `--hidden --help` still ends as Help, with hidden set as well.
            line.hidden = true;
            continue;
        }
        line.action = CommandLine::Action::Error;
        // Echoed to a terminal: an argument cannot bring escape sequences of its own.
        line.error = "неизвестный параметр: " + text::escapedControls(argument);
        return line;
    }
    return line;
}

std::string usageText() {
    return "Использование: mev [ПАРАМЕТР]\n"
           "Мессенджер в собственном окне.\n"
           "\n"
           "  --hidden   запуститься без окна, только в фоне; окно откроет следующий запуск mev\n"
           "  --version  показать версию и выйти\n"
           "  --help     показать эту справку и выйти\n";
}

std::string versionText() {
    return std::string("mev ") + MEV_VERSION + "\n";
}

}  // namespace mev
