#include <cmath>
#include <string>

#include "app/AppDelegate.hpp"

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

void AppDelegate::playEventSound(const std::string& event) {
    if (!settings.soundsEnabled) return;
    const auto mapped = settings.sounds.find(event);
    if (mapped == settings.sounds.end()) return;
    playSound(mapped->second, settings.volume, false);
}

void AppDelegate::playSound(const std::string& sound, double volume, bool preview) {
    if (sound == "silent") return;
    if (!MevSettings::soundIDs().contains(sound)) return;
    // Written so that NaN is refused too.
    if (!(volume > 0)) return;
    if (!preview && withinSpacing(platform_.clock().now(), lastSoundAt)) return;

    const auto path = platform_.resources().pathForResource(sound, "wav", "Sounds");
    // Without the file the sound already playing goes on.
    if (!path) return;

    // A new sound cuts off the one before it.
    if (player) player->stop();
    auto next = platform_.audio().makePlayer(*path);
    if (!next) return;

    player = std::move(next);
    player->setVolume(static_cast<float>(volume));
    player->prepareToPlay();
    player->play();
    lastSoundAt = platform_.clock().now();
}

}  // namespace mev
