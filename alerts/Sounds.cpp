// SPDX-License-Identifier: GPL-3.0-or-later
#include "alerts/Sounds.hpp"

#include <cmath>

#include "core/MevSettings.hpp"
#include "platform/Audio.hpp"
#include "platform/MainQueue.hpp"

namespace mev {
namespace {

// Event sounds closer together than this are dropped. The comparison is made on the elapsed
// time rounded to whole microseconds, so that a gap of exactly 0.3 s passes even when the two
// clock readings differ from it in the last bits of a double.
constexpr double kSoundSpacingMicroseconds = 300'000;

bool withinSpacing(double now, double lastSoundAt) {
    // With the distant past (-infinity) the elapsed time is +infinity and the sound plays.
    const double elapsedMicroseconds = std::round((now - lastSoundAt) * 1e6);
    return elapsedMicroseconds < kSoundSpacingMicroseconds;
}

}  // namespace

Sounds::Sounds(Audio& audio, Resources& resources, Clock& clock)
    : audio_(audio), resources_(resources), clock_(clock) {}

Sounds::~Sounds() = default;

void Sounds::playEvent(const std::string& event, const MevSettings& settings) {
    if (!settings.soundsEnabled) return;
    const auto mapped = settings.sounds.find(event);
    if (mapped == settings.sounds.end()) return;
    play(mapped->second, settings.volume, false);
}

void Sounds::play(const std::string& sound, double volume, bool preview) {
    if (sound == "silent") return;
    if (!MevSettings::soundIDs().contains(sound)) return;
    // Written so that NaN is refused too.
    if (!(volume > 0)) return;
    if (!preview && withinSpacing(clock_.now(), lastSoundAt_)) return;

    const auto path = resources_.pathForResource(sound, "wav", "Sounds");
    // Without the file the sound already playing goes on.
    if (!path) return;

    // A new sound cuts off the one before it.
    if (player_) player_->stop();
    auto next = audio_.makePlayer(*path);
    if (!next) return;

    player_ = std::move(next);
    player_->setVolume(static_cast<float>(volume));
    player_->prepareToPlay();
    player_->play();
    lastSoundAt_ = clock_.now();
}

void Sounds::stop() {
    if (player_) player_->stop();
}

}  // namespace mev
