// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/linux/system/LinuxUuid.hpp"

#include <glib.h>

#include "platform/linux/system/GLibKit.hpp"

namespace mev {

// Returns a new random UUID in upper case; GLib writes its hex digits in lower case, hence the
// conversion.
std::string LinuxUuid::uuidString() {
    glib::CharPtr lower(g_uuid_string_random());
    glib::CharPtr upper(g_ascii_strup(lower.get(), -1));
    return upper.get();
}

}  // namespace mev
