#pragma once

#include <string>

namespace mev::ui {

// The folder for icons drawn at run time: private to the user, gone with the session.
std::string statusIconFolder();

// Draws `title` (the status item's button text, "m" or "m •") bold and white on mev's green
// as a square icon, and stores it as a PNG in `folder`. Returns the icon's name (its file name
// without ".png"), the same for the same title; empty if it could not be written.
std::string writeStatusIcon(const std::string& folder, const std::string& title, int pixels);

}  // namespace mev::ui
