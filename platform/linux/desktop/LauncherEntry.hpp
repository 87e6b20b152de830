// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <gio/gio.h>

#include <cstdint>
#include <string>

#include "platform/linux/system/GLibKit.hpp"

namespace mev::desktop {

// The unread count for docks and task bars: com.canonical.Unity.LauncherEntry on the session
// bus. Every change goes out as an Update signal for the program's desktop file; Query answers
// with the present state. Without a session bus it does nothing.
class LauncherEntry {
public:
    static constexpr const char* kInterface = "com.canonical.Unity.LauncherEntry";

    // `applicationId` names the desktop file ("<id>.desktop") and the object path.
    explicit LauncherEntry(const std::string& applicationId);
    ~LauncherEntry();
    LauncherEntry(const LauncherEntry&) = delete;
    LauncherEntry& operator=(const LauncherEntry&) = delete;

    void setCount(std::int64_t count);
    std::int64_t count() const { return count_; }

    const std::string& appUri() const { return appUri_; }
    const std::string& objectPath() const { return objectPath_; }
    // "/org/mev/Mev/LauncherEntry" for "org.mev.Mev".
    static std::string objectPathFor(const std::string& applicationId);

private:
    static void methodCall(GDBusConnection*, const char*, const char*, const char*,
                           const char* method, GVariant*, GDBusMethodInvocation* invocation,
                           gpointer self);
    GVariant* properties() const;

    std::string appUri_;
    std::string objectPath_;
    std::int64_t count_ = 0;
    glib::ObjectPtr<GDBusConnection> bus_;
    guint registration_ = 0;
};

}  // namespace mev::desktop
