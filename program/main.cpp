// SPDX-License-Identifier: GPL-3.0-or-later
// The mev program. Everything it needs is built in or kept in the user's defaults; the command
// line only asks for help, the version, or a start without the window.
#include <malloc.h>

#include <cstdio>
#include <string>
#include <vector>

#include "app/MevMain.hpp"
#include "program/CommandLine.hpp"
#include "program/LinuxPlatform.hpp"

int main(int argc, char** argv) {
    // One malloc arena for every thread. A thread that allocates gets an arena of its own, and
    // what it allocated there stays resident after it is freed (malloc_trim does not shrink such
    // an arena's top): the dictionaries read on a thread of their own left 7 MB behind for good.
    // The threads of this process allocate little, so sharing costs nothing measurable.
    mallopt(M_ARENA_MAX, 1);
    std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
    mev::CommandLine line = mev::parseCommandLine(arguments);
    switch (line.action) {
        case mev::CommandLine::Action::Help:
            std::fputs(mev::usageText().c_str(), stdout);
            return 0;
        case mev::CommandLine::Action::Version:
            std::fputs(mev::versionText().c_str(), stdout);
            return 0;
        case mev::CommandLine::Action::Error:
            std::fprintf(stderr, "mev: %s\n%s", line.error.c_str(), mev::usageText().c_str());
            return 2;
        case mev::CommandLine::Action::Run:
            break;
    }
    mev::LinuxPlatformOptions options;
    options.startHidden = line.hidden;
    mev::LinuxPlatform platform(options);
    return mev::MevMain::main(platform);
}
