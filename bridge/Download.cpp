#include "app/AppDelegate.hpp"

namespace mev {

void AppDelegate::download(const nlohmann::json&) {}

void AppDelegate::alert(const std::string&, const std::string&) {}

}  // namespace mev
