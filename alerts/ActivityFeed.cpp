#include "app/AppDelegate.hpp"

namespace mev {

void AppDelegate::pollActivity() {}

void AppDelegate::activityFinished(const DataTaskResult&, std::int64_t, std::int64_t,
                                   const std::optional<std::string>&) {}

}  // namespace mev
