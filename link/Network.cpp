#include "app/AppDelegate.hpp"

namespace mev {

HttpSession& AppDelegate::network() {
    if (!network_) {
        HttpSessionConfiguration configuration;
        configuration.ephemeral = true;
        configuration.urlCache = false;
        configuration.cookieStorage = false;
        configuration.requestCachePolicy = CachePolicy::ReloadIgnoringLocalCacheData;
        configuration.timeoutForRequest = 12;
        configuration.timeoutForResource = 180;
        configuration.delegate = transport;
        network_ = platform_.makeHttpSession(configuration);
    }
    return *network_;
}

}  // namespace mev
