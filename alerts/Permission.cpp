#include "app/AppDelegate.hpp"

namespace mev {

void AppDelegate::refreshPermission(bool) {}

void AppDelegate::requestNotifications() {}

void AppDelegate::testNotification() {}

}  // namespace mev
