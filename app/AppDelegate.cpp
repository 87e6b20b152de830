#include "app/AppDelegate.hpp"

#include "link/Destination.hpp"

namespace mev {

std::shared_ptr<AppDelegate> AppDelegate::create(Platform& platform) {
    return std::make_shared<AppDelegate>(platform);
}

// Members are initialised in declaration order; only `platform` (the argument) is used here,
// since `platform_` is declared last.
AppDelegate::AppDelegate(Platform& platform)
    : settings(MevSettings::load(platform.defaults())),
      transport(std::make_shared<MevTransport>()),
      notifications(platform.notificationCenter()),
      platform_(platform),
      destination_(resolveSshDestination(platform.defaults())) {}

AppDelegate::~AppDelegate() = default;

}  // namespace mev
