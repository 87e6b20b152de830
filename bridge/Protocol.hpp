// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The names the page and the native side share: script-message channels, the page global and
// the page events.
namespace mev::protocol {

inline constexpr const char* kDownloadChannel = "kalvoDownload";
inline constexpr const char* kControlChannel = "kalvoControl";
inline constexpr const char* kNativeChannel = "mevNative";
// Registration order of the channels.
inline constexpr const char* kChannels[] = {kDownloadChannel, kControlChannel, kNativeChannel};

inline constexpr const char* kClientScript = "window.KALVO_CLIENT = 'mac';";

inline constexpr const char* kSettingsEvent = "mev-settings";
inline constexpr const char* kNativeEvent = "mev-native-event";
inline constexpr const char* kOpenRoomEvent = "mev-open-room";
inline constexpr const char* kOpenSettingsEvent = "mev-open-settings";
inline constexpr const char* kDownloadResultEvent = "kalvo-download-result";

}  // namespace mev::protocol
