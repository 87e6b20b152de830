// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <memory>
#include <optional>
#include <string>

namespace mev {

// Plays one sound file.
class AudioPlayer {
public:
    virtual ~AudioPlayer() = default;
    virtual void setVolume(float volume) = 0;  // linear, 0 to 1
    virtual void prepareToPlay() = 0;
    virtual void play() = 0;
    virtual void stop() = 0;
};

class Audio {
public:
    virtual ~Audio() = default;
    // Nothing when the file cannot be opened as audio.
    virtual std::unique_ptr<AudioPlayer> makePlayer(const std::string& path) = 0;
};

// The application's bundled resources.
class Resources {
public:
    virtual ~Resources() = default;
    virtual std::optional<std::string> pathForResource(const std::string& name,
                                                       const std::string& extension,
                                                       const std::string& subdirectory) const = 0;
};

}  // namespace mev
