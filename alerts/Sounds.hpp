// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <limits>
#include <memory>
#include <string>

namespace mev {

class Audio;
class AudioPlayer;
class Clock;
class Resources;
struct MevSettings;

// mev's own sounds: one at a time, event sounds spaced apart.
class Sounds {
public:
    Sounds(Audio& audio, Resources& resources, Clock& clock);
    ~Sounds();

    // The sound the settings give `event`, at the settings' volume, if sounds are on.
    void playEvent(const std::string& event, const MevSettings& settings);
    // A preview ignores the spacing of event sounds.
    void play(const std::string& sound, double volume, bool preview);
    void stop();

    bool playing() const { return player_ != nullptr; }
    double lastSoundAt() const { return lastSoundAt_; }

private:
    Audio& audio_;
    Resources& resources_;
    Clock& clock_;
    std::unique_ptr<AudioPlayer> player_;  // player
    // The distant past: the first sound always plays.
    double lastSoundAt_ = -std::numeric_limits<double>::infinity();  // lastSoundAt
};

}  // namespace mev
