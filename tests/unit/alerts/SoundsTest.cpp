// SPDX-License-Identifier: GPL-3.0-or-later
#include <cmath>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/unit/alerts/AlertsFixture.hpp"

namespace mev::fake::alerts {
namespace {

class SoundsTest : public AlertsTest {
protected:
    // Constructs the controller with `settings` stored as a previous run left them.
    void start(const MevSettings& settings = {}) {
        settings.save(platform.fakeDefaults);
        construct();
        ASSERT_EQ(app->probe().settings, settings) << "the stored settings were refused";
    }

    const PlayerState& lastPlayer() const { return *platform.fakeAudio.players.back(); }
};

TEST_F(SoundsTest, FirstEventSoundPlaysItsMappedFileAtTheSettingsVolume) {
    MevSettings settings;
    settings.volume = 0.25;
    ASSERT_NO_FATAL_FAILURE(start(settings));
    app->playEventSound("file");

    ASSERT_EQ(platform.fakeAudio.players.size(), 1u);
    EXPECT_EQ(lastPlayer().path, soundPath("parcel"));
    EXPECT_EQ(lastPlayer().volume, 0.25f);
    EXPECT_TRUE(lastPlayer().prepared);
    EXPECT_TRUE(lastPlayer().playing);
    EXPECT_EQ(app->probe().lastSoundAt, platform.fakeQueue.now());
}

TEST_F(SoundsTest, DefaultMappingOfEveryEvent) {
    const std::vector<std::pair<std::string, std::string>> mapping = {{"message", "pebble"},
                                                                      {"sent", "lift"},
                                                                      {"file", "parcel"},
                                                                      {"error", "ember"},
                                                                      {"reconnected", "harbor"}};
    ASSERT_NO_FATAL_FAILURE(start());
    for (const auto& [event, sound] : mapping) {
        app->playEventSound(event);
        ASSERT_FALSE(platform.fakeAudio.players.empty());
        EXPECT_EQ(lastPlayer().path, soundPath(sound)) << event;
        advance(1);
    }
    EXPECT_EQ(platform.fakeAudio.players.size(), mapping.size());
}

// Gaps between two event sounds, and whether the second one plays.
struct SpacingCase {
    const char* label;
    std::vector<double> steps;  // advanced one after the other, to let rounding pile up
    bool secondPlays;
};

std::ostream& operator<<(std::ostream& out, const SpacingCase& c) {
    return out << c.label;
}

class SoundSpacing : public SoundsTest, public ::testing::WithParamInterface<SpacingCase> {};

TEST_P(SoundSpacing, DropsEventSoundsCloserThanThreeTenths) {
    const SpacingCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(start());
    app->playEventSound("message");
    for (double step : c.steps) advance(step);
    app->playEventSound("sent");

    if (c.secondPlays) {
        ASSERT_EQ(platform.fakeAudio.players.size(), 2u) << c.label;
        EXPECT_TRUE(platform.fakeAudio.players[0]->stopped) << c.label << ": cut off";
        EXPECT_EQ(lastPlayer().path, soundPath("lift")) << c.label;
        EXPECT_TRUE(lastPlayer().playing) << c.label;
    } else {
        ASSERT_EQ(platform.fakeAudio.players.size(), 1u) << c.label;
        EXPECT_TRUE(platform.fakeAudio.players[0]->playing) << c.label << ": left playing";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Gaps, SoundSpacing,
    ::testing::Values(SpacingCase{"at once", {}, false}, SpacingCase{"0.2 s", {0.2}, false},
                      SpacingCase{"0.2999 s", {0.2999}, false},
                      SpacingCase{"exactly 0.3 s", {0.3}, true},
                      SpacingCase{"0.3 s in three steps", {0.1, 0.1, 0.1}, true},
                      SpacingCase{"0.3 s as 0.2 + 0.1", {0.2, 0.1}, true},
                      SpacingCase{"0.5 s", {0.5}, true}));

TEST_F(SoundsTest, SilentOrUnmappedEventsPlayNothingAndHoldNothingBack) {
    // Settings map every event; "typing" is one they do not know.
    MevSettings settings;
    settings.sounds["message"] = "silent";
    settings.sounds["sent"] = "silent";
    ASSERT_NO_FATAL_FAILURE(start(settings));
    app->playEventSound("message");
    app->playEventSound("sent");
    app->playEventSound("typing");
    EXPECT_TRUE(platform.fakeAudio.players.empty());
    EXPECT_TRUE(std::isinf(app->probe().lastSoundAt));

    app->playEventSound("file");
    EXPECT_EQ(soundsMade(), std::vector<std::string>{soundPath("parcel")});
}

TEST_F(SoundsTest, SoundsSwitchedOffSilenceEventsButNotPreviews) {
    MevSettings settings;
    settings.soundsEnabled = false;
    ASSERT_NO_FATAL_FAILURE(start(settings));
    app->playEventSound("message");
    EXPECT_TRUE(platform.fakeAudio.players.empty());

    app->playSound("ember", 0.5, /*preview=*/true);
    EXPECT_EQ(soundsMade(), std::vector<std::string>{soundPath("ember")});
    EXPECT_EQ(lastPlayer().volume, 0.5f);
}

TEST_F(SoundsTest, NoVolumeOrUnknownSoundPlaysNothing) {
    MevSettings settings;
    settings.volume = 0;
    ASSERT_NO_FATAL_FAILURE(start(settings));
    app->playEventSound("message");
    for (double volume : {0.0, -0.0, -0.5, std::numeric_limits<double>::quiet_NaN()}) {
        app->playSound("pebble", volume, true);
    }
    app->playSound("silent", 1, true);
    app->playSound("Pebble", 1, true);
    app->playSound("drum", 1, true);
    EXPECT_TRUE(platform.fakeAudio.players.empty());
    EXPECT_TRUE(std::isinf(app->probe().lastSoundAt));
}

TEST_F(SoundsTest, MissingFileLeavesTheCurrentSoundPlaying) {
    ASSERT_NO_FATAL_FAILURE(start());
    app->playEventSound("message");
    advance(1);
    platform.fakeResources.missing.insert("lift");
    app->playEventSound("sent");

    ASSERT_EQ(platform.fakeAudio.players.size(), 1u);
    EXPECT_TRUE(lastPlayer().playing);
    EXPECT_FALSE(lastPlayer().stopped);
}

TEST_F(SoundsTest, UnplayableFileStopsTheOldSoundButKeepsTheSpacing) {
    ASSERT_NO_FATAL_FAILURE(start());
    app->playEventSound("message");
    const double startedAt = app->probe().lastSoundAt;
    advance(0.35);
    platform.fakeAudio.unplayable.insert(soundPath("lift"));
    app->playEventSound("sent");

    ASSERT_EQ(platform.fakeAudio.players.size(), 1u);
    EXPECT_TRUE(platform.fakeAudio.players[0]->stopped);
    ASSERT_TRUE(app->probe().playing) << "the stopped player stays";
    EXPECT_EQ(app->probe().lastSoundAt, startedAt);

    // Had the failed attempt counted, this would fall within the spacing.
    app->playEventSound("file");
    EXPECT_EQ(soundsMade(), (std::vector<std::string>{soundPath("pebble"), soundPath("parcel")}));
}

TEST_F(SoundsTest, PreviewBypassesTheSpacingAndRestartsIt) {
    ASSERT_NO_FATAL_FAILURE(start());
    app->playEventSound("message");
    app->playSound("harbor", 1, /*preview=*/true);
    ASSERT_EQ(platform.fakeAudio.players.size(), 2u);
    EXPECT_TRUE(platform.fakeAudio.players[0]->stopped);
    EXPECT_EQ(lastPlayer().volume, 1.0f);

    advance(0.2);
    app->playEventSound("file");
    EXPECT_EQ(platform.fakeAudio.players.size(), 2u) << "within 0.3 s of the preview";
    advance(0.1);
    app->playEventSound("file");
    EXPECT_EQ(platform.fakeAudio.players.size(), 3u);
}

}  // namespace
}  // namespace mev::fake::alerts
