#include "app/AppDelegate.hpp"

namespace mev {

void AppDelegate::receive(const nlohmann::json&, bool) {}

void AppDelegate::postNotification(const std::string&, const std::string&, const std::string&,
                                   const std::optional<std::string>&, bool) {}

void AppDelegate::flushPendingRoom() {}

}  // namespace mev
