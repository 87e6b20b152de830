// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <memory>
#include <string>

#include <gio/gio.h>

#include "platform/BackgroundActivity.hpp"
#include "platform/linux/system/GLibKit.hpp"

namespace mev {

// Keeps mev running with its window out of sight: a hold on the GApplication, so that the
// program does not quit when its last window goes away. Where a desktop portal answers, it is
// also told that mev works in the background (asked once per hold, never waited for).
class LinuxBackgroundActivity : public BackgroundActivity {
public:
    // `application` may be null; then only the portal is asked.
    explicit LinuxBackgroundActivity(GApplication* application);

    // At most one hold at a time: while a token is held, the same token is returned.
    std::shared_ptr<ActivityToken> beginActivity(std::uint64_t options,
                                                 const std::string& reason) override;
    void endActivity(const std::shared_ptr<ActivityToken>& token) override;

private:
    glib::ObjectPtr<GApplication> application_;
    std::weak_ptr<ActivityToken> current_;
};

}  // namespace mev
