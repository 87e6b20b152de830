// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/MevMain.hpp"

#include "app/AppDelegate.hpp"

namespace mev {

int MevMain::main(Platform& platform) {
    Application& application = platform.application();
    // The application holds its delegate weakly; this reference keeps the controller alive.
    const std::shared_ptr<AppDelegate> controller = AppDelegate::create(platform);
    application.setDelegate(controller.get());
    application.run();
    application.setDelegate(nullptr);
    return 0;
}

}  // namespace mev
