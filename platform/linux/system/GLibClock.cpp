#include "platform/linux/system/GLibClock.hpp"

#include <glib.h>

namespace mev {

double GLibClock::now() const {
    return static_cast<double>(g_get_monotonic_time()) / G_USEC_PER_SEC;
}

}  // namespace mev
