// The mev program. Everything it needs is built in or kept in the user's defaults; the command
// line only asks for help, the version, or a start without the window.
#include <cstdio>
#include <string>
#include <vector>

#include "app/MevMain.hpp"
#include "platform/linux/ui/CommandLine.hpp"
#include "program/LinuxPlatform.hpp"

int main(int argc, char** argv) {
    std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
    mev::ui::CommandLine line = mev::ui::parseCommandLine(arguments);
    switch (line.action) {
        case mev::ui::CommandLine::Action::Help:
            std::fputs(mev::ui::usageText().c_str(), stdout);
            return 0;
        case mev::ui::CommandLine::Action::Version:
            std::fputs(mev::ui::versionText().c_str(), stdout);
            return 0;
        case mev::ui::CommandLine::Action::Error:
            std::fprintf(stderr, "mev: %s\n%s", line.error.c_str(), mev::ui::usageText().c_str());
            return 2;
        case mev::ui::CommandLine::Action::Run:
            break;
    }
    mev::LinuxPlatformOptions options;
    options.startHidden = line.hidden;
    mev::LinuxPlatform platform(options);
    return mev::MevMain::main(platform);
}
