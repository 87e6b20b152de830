// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Every key of the user's defaults file, named once. The names are the file's format: a
// renamed key loses what users have stored under the old one.
namespace mev {

// The user's settings record (MevSettings).
inline constexpr const char* kSettingsKey = "mev.settings.v1";
// The main window's size, kept when it changes and restored at the next launch.
inline constexpr const char* kMainWindowFrameKey = "KalvoMainWindow";
// The SSH destination that replaces the built-in one.
inline constexpr const char* kDestinationKey = "mev.ssh.destination";
// The page's zoom level.
inline constexpr const char* kZoomKey = "mev.zoom";
// Until when notifications and sounds keep quiet: whole seconds since 1970 (UTC), or null.
inline constexpr const char* kDoNotDisturbKey = "mev.doNotDisturb.until";
// Whether mev has told, once, how to get its window back where no tray shows its item.
inline constexpr const char* kBackgroundHintKey = "mev.backgroundHint.shown";

}  // namespace mev
