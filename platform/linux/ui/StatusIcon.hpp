// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <string>

namespace mev::ui {

// The folder for icons drawn at run time: private to the user, gone with the session.
std::string statusIconFolder();

// The unread count as the icon shows it: "" for none, "1".."99", then "99+".
std::string badgeText(std::int64_t count);

// Draws `title` (the status item's button text, "m" or "m •") bold and white on mev's green
// as a square icon, with `badge` (if any) white on red in its upper right corner, and stores it
// as a PNG in `folder`. Returns the icon's name (its file name without ".png"), the same for
// the same title and badge; empty if it could not be written.
std::string writeStatusIcon(const std::string& folder, const std::string& title, int pixels,
                            const std::string& badge = {});

}  // namespace mev::ui
