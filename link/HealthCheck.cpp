#include "app/AppDelegate.hpp"

namespace mev {

void AppDelegate::checkServer() {}

void AppDelegate::probeFinished(const DataTaskResult&) {}

}  // namespace mev
