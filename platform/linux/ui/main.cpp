// The mev program. It takes no command-line options: everything it needs is built in or
// kept in the user's defaults.
#include "app/MevMain.hpp"
#include "platform/linux/ui/LinuxPlatform.hpp"

int main() {
    mev::LinuxPlatform platform;
    return mev::MevMain::main(platform);
}
