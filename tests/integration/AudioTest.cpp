// SPDX-License-Identifier: GPL-3.0-or-later
// LinuxResources lookups and LinuxAudio playing WAV files through GStreamer into a file or a
// fake sink instead of a sound card.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <glib.h>
#include <glib/gstdio.h>
#include <gst/gst.h>
#include <gtest/gtest.h>

#include "TestSupport.hpp"
#include "platform/linux/system/LinuxAudio.hpp"
#include "platform/linux/system/LinuxResources.hpp"

namespace mev {
namespace {

using testing::runUntil;

// With one channel of two-byte samples this makes 16000 bytes a second, so the fixture's 0.25 s
// tone is 2000 samples or 4000 bytes.
constexpr int kRate = 8000;
// About half of the 16-bit range, which leaves room above it: amplification would show as larger
// samples.
constexpr std::int16_t kAmplitude = 16000;

// Writes the lowest byte first whatever the host's byte order, as RIFF requires: 0x12345678
// becomes 78 56 34 12.
void put32(std::ofstream& out, std::uint32_t v) {
    const unsigned char b[4] = {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8),
                                static_cast<unsigned char>(v >> 16),
                                static_cast<unsigned char>(v >> 24)};
    out.write(reinterpret_cast<const char*>(b), 4);
}
void put16(std::ofstream& out, std::uint16_t v) {
    const unsigned char b[2] = {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8)};
    out.write(reinterpret_cast<const char*>(b), 2);
}

// A mono 16-bit square wave of constant magnitude, so every output sample shows the volume.
void writeSquareWav(const std::string& path, double seconds) {
    const auto samples = static_cast<std::uint32_t>(seconds * kRate);
    std::ofstream out(path, std::ios::binary);
    out.write("RIFF", 4);
    // The RIFF size leaves out the first eight bytes. The 36 is "WAVE" (4), the format chunk (24)
    // and the data chunk's header (8), so 2000 samples give 4036 in a file of 4044 bytes.
    put32(out, 36 + samples * 2);
    out.write("WAVEfmt ", 8);
    put32(out, 16);
    put16(out, 1);  // PCM
    put16(out, 1);  // mono
    put32(out, kRate);
    // Bytes per second, then bytes per frame and bits per sample. The three must agree with the
    // rate and the single channel.
    put32(out, kRate * 2);
    put16(out, 2);
    put16(out, 16);
    out.write("data", 4);
    put32(out, samples * 2);
    for (std::uint32_t i = 0; i < samples; ++i) {
        // The sign flips every 20 samples, a 200 Hz tone at this rate. The cast keeps the two's
        // complement bits, so -16000 is written as 0xC180.
        put16(out, static_cast<std::uint16_t>((i / 20) % 2 ? kAmplitude : -kAmplitude));
    }
}

// A RIFF WAVE header with the given format tag, then `data` as its data chunk.
std::string wavWithFormat(std::uint16_t formatTag, const std::string& data) {
    // Appends the lowest `bytes` bytes of the value, lowest first: le(0x0055, 2) gives 55 00.
    auto le = [](std::uint32_t v, int bytes) {
        std::string out;
        for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>(v >> (8 * i)));
        return out;
    };
    const auto size = static_cast<std::uint32_t>(data.size());
    // Whatever the tag says, the remaining fields describe mono 16-bit sound at kRate, so a case
    // built here differs from plain PCM by its tag and its data alone.
    return "RIFF" + le(36 + size, 4) + "WAVEfmt " + le(16, 4) + le(formatTag, 2) + le(1, 2) +
           le(kRate, 4) + le(kRate * 2, 4) + le(2, 2) + le(16, 2) + "data" + le(size, 4) + data;
}

// Every sample of a 16-bit output has the square wave's magnitude scaled by `volume`.
::testing::AssertionResult holdsSquareWaveAt(const std::string& raw, std::size_t bytes,
                                             float volume) {
    // The length comes first because the loop checks only the samples that are there: an empty
    // output would pass it.
    if (raw.size() != bytes) {
        return ::testing::AssertionFailure() << raw.size() << " bytes instead of " << bytes;
    }
    // Half volume gives 8000. The tolerance of 2 below leaves room for rounding when the samples
    // are scaled.
    const auto expected = static_cast<int>(kAmplitude * volume);
    for (std::size_t i = 0; i + 1 < raw.size(); i += 2) {
        std::int16_t sample = 0;
        // Copied instead of cast, since the string's bytes are not int16_t objects and need not be
        // aligned as such.
        std::memcpy(&sample, raw.data() + i, 2);
        if (std::abs(std::abs(sample) - expected) > 2) {
            return ::testing::AssertionFailure()
                   << "sample " << i / 2 << " is " << sample << ", expected +-" << expected;
        }
    }
    return ::testing::AssertionSuccess();
}

// Collects weak pointers to a pipeline, its bus and every element in it, so that a test can
// see each of them finalised.
class WeakPipeline {
public:
    // Needs a live pipeline and sees only the elements it holds at this moment; ones added later
    // are not watched.
    explicit WeakPipeline(GstElement* pipeline) {
        watch(G_OBJECT(pipeline));
        GstBus* bus = gst_element_get_bus(pipeline);
        watch(G_OBJECT(bus));
        // Getting the bus added a reference. Keeping it would hold the bus alive and make alive()
        // report a leak of the watcher's own making.
        gst_object_unref(bus);
        GstIterator* it = gst_bin_iterate_recurse(GST_BIN(pipeline));
        GValue item = G_VALUE_INIT;
        while (gst_iterator_next(it, &item) == GST_ITERATOR_OK) {
            watch(G_OBJECT(g_value_get_object(&item)));
            // Drops the reference the value holds on the element, which would otherwise keep that
            // element alive.
            g_value_reset(&item);
        }
        g_value_unset(&item);
        gst_iterator_free(it);
    }
    // GLib has already cleared the slots of objects that are gone. The others must be
    // unregistered, or GLib would later write null into freed memory.
    ~WeakPipeline() {
        for (auto& slot : slots_) {
            if (*slot) g_object_remove_weak_pointer(G_OBJECT(*slot), slot.get());
        }
    }
    WeakPipeline(const WeakPipeline&) = delete;
    WeakPipeline& operator=(const WeakPipeline&) = delete;

    std::size_t watched() const { return slots_.size(); }
    // Returns type names and not just a count, so a failed comparison prints which objects were
    // left.
    std::vector<std::string> alive() const {
        std::vector<std::string> names;
        for (const auto& slot : slots_) {
            if (*slot) names.push_back(G_OBJECT_TYPE_NAME(*slot));
        }
        return names;
    }

private:
    void watch(GObject* object) {
        // GLib remembers the slot's address. Each slot has its own allocation so that the address
        // stays valid when the vector grows.
        slots_.push_back(std::make_unique<gpointer>(object));
        g_object_add_weak_pointer(object, slots_.back().get());
    }
    std::vector<std::unique_ptr<gpointer>> slots_;
};

// Each test starts with a fresh folder and a quarter-second tone. Tests that must catch a sound in
// mid-play write a longer one over it before making their player.
class AudioTest : public ::testing::Test {
protected:
    void SetUp() override {
        wav_ = dir_.file("tone.wav");
        writeSquareWav(wav_, 0.25);
        output_ = dir_.file("out.raw");
    }
    // The sink description handed to LinuxAudio. The samples that would go to a sound card land in
    // output_, where the test can read them.
    std::string fileSink() const { return "filesink location=" + output_; }

    testing::TempDir dir_;
    std::string wav_;
    std::string output_;
};

TEST_F(AudioTest, PlaysTheWholeFileAtALinearVolumeAndReleasesThePipeline) {
    // Zero volume must still produce all 4000 bytes, as silence, and not skip the playback.
    for (const float volume : {1.0f, 0.5f, 0.0f}) {
        SCOPED_TRACE(volume);
        LinuxAudio audio(fileSink());
        auto player = audio.makePlayer(wav_);
        ASSERT_TRUE(player);
        // The same object seen as its Linux class, for isIdle() and failed(). The pointer is good
        // only as long as `player` holds the object.
        auto* backend = static_cast<LinuxAudioPlayer*>(player.get());
        EXPECT_TRUE(backend->isIdle());
        player->setVolume(volume);
        player->prepareToPlay();
        // Preparing alone already takes the player out of its idle state, before anything is
        // played.
        EXPECT_FALSE(backend->isIdle());
        player->play();
        // Waiting for idle also makes the file ready to read: a pipeline back at NULL has closed
        // its sink's file.
        ASSERT_TRUE(runUntil([&] { return backend->isIdle(); }, 10)) << "not back to NULL";
        EXPECT_FALSE(backend->failed());

        const std::string raw = testing::readText(output_);
        ASSERT_EQ(raw.size(), 4000u);  // 0.25 s of 16-bit samples at 8 kHz
        const auto expected = static_cast<int>(kAmplitude * volume);
        for (std::size_t i = 0; i + 1 < raw.size(); i += 2) {
            std::int16_t sample = 0;
            std::memcpy(&sample, raw.data() + i, 2);
            ASSERT_NEAR(std::abs(sample), expected, 2) << "sample " << i / 2;
        }
    }
}

TEST_F(AudioTest, PlaysAgainAfterTheEndAndStopsAtOnce) {
    writeSquareWav(wav_, 2.0);
    // With sync the sink takes buffers at the pace of the clock. Without it two seconds of sound
    // would be swallowed at once and the player could be idle before the first check.
    LinuxAudio audio("fakesink sync=true");
    auto player = audio.makePlayer(wav_);
    ASSERT_TRUE(player);
    auto* backend = static_cast<LinuxAudioPlayer*>(player.get());
    player->prepareToPlay();
    player->play();
    testing::runFor(0.3);
    EXPECT_FALSE(backend->isIdle()) << "a two-second sound ended early";
    player->stop();
    // No main loop runs between the stop and this check, so stopping must take effect before
    // stop() returns.
    EXPECT_TRUE(backend->isIdle());
    player->play();
    testing::runFor(0.2);
    EXPECT_FALSE(backend->isIdle());
}

TEST_F(AudioTest, FileThatCannotBeOpenedGivesNoPlayer) {
    LinuxAudio audio(fileSink());
    EXPECT_FALSE(audio.makePlayer(dir_.file("missing.wav")));
    // The folder exists, but a path that is not a file must give no player either.
    EXPECT_FALSE(audio.makePlayer(dir_.path()));
}

TEST_F(AudioTest, FileThatIsNotAudioFailsQuietlyWhenPlayed) {
    const auto text = dir_.file("notes.wav");
    testing::writeText(text, "this is not a sound\n");
    LinuxAudio audio(fileSink());
    auto player = audio.makePlayer(text);
    // Making a player needs only a readable file. That the content is no sound comes out during
    // playback, through failed().
    ASSERT_TRUE(player);
    auto* backend = static_cast<LinuxAudioPlayer*>(player.get());
    player->prepareToPlay();
    player->play();
    ASSERT_TRUE(runUntil([&] { return backend->isIdle(); }, 10));
    EXPECT_TRUE(backend->failed());
    EXPECT_EQ(testing::readText(output_), "");
}

TEST_F(AudioTest, PlaysFromTheStartAgainAfterTheEndAtTheVolumeSetSince) {
    LinuxAudio audio(fileSink());
    auto player = audio.makePlayer(wav_);
    ASSERT_TRUE(player);
    auto* backend = static_cast<LinuxAudioPlayer*>(player.get());
    player->setVolume(7);  // at most full scale: no amplification
    player->prepareToPlay();
    player->play();
    ASSERT_TRUE(runUntil([&] { return backend->isIdle(); }, 10));
    // A volume of 7 must give the same 16000 as full scale. Unclamped, 112000 would not fit 16
    // bits and the samples would be cut off at about 32767.
    EXPECT_TRUE(holdsSquareWaveAt(testing::readText(output_), 4000, 1));

    // The sink writes its file anew, so the second output is the second playback alone.
    ASSERT_EQ(g_unlink(output_.c_str()), 0);
    // Changed while the player is idle and followed by play() with no second prepareToPlay(), so
    // the new volume must reach the restarted pipeline: 8000 instead of 16000.
    player->setVolume(0.5);
    player->play();
    ASSERT_TRUE(runUntil([&] { return backend->isIdle(); }, 10)) << "not back to NULL";
    EXPECT_FALSE(backend->failed());
    EXPECT_TRUE(holdsSquareWaveAt(testing::readText(output_), 4000, 0.5));
}

TEST_F(AudioTest, FilesThatAreNotPcmWavFailQuietlyWhenPlayed) {
    // The bytes are std::string because some contain zeros; the Ogg case passes its length of 6
    // for that reason. The last case keeps 30 of the 44 header bytes, which ends it inside the
    // format chunk.
    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"empty", ""},
        {"ogg", std::string("OggS\0\x02", 6) + std::string(200, '\x11')},
        {"mp3 in wav", wavWithFormat(0x0055, std::string(400, '\x5a'))},
        {"header cut short", wavWithFormat(1, std::string(400, '\0')).substr(0, 30)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto file = dir_.file("sound.wav");
        {
            // The inner block closes the stream, so the bytes are on disk before the player opens
            // the file. Truncating removes what the previous case left under the same name.
            std::ofstream out(file, std::ios::binary | std::ios::trunc);
            out.write(c.bytes.data(), static_cast<std::streamsize>(c.bytes.size()));
        }
        LinuxAudio audio(fileSink());
        auto player = audio.makePlayer(file);
        ASSERT_TRUE(player) << "a readable file gives a player";
        auto* backend = static_cast<LinuxAudioPlayer*>(player.get());
        player->setVolume(1);
        player->prepareToPlay();
        player->play();
        ASSERT_TRUE(runUntil([&] { return backend->isIdle(); }, 10)) << "not back to NULL";
        EXPECT_TRUE(backend->failed());
        EXPECT_EQ(testing::readText(output_), "");
    }
}

TEST_F(AudioTest, NothingOfThePipelineOutlivesItsPlayer) {
    writeSquareWav(wav_, 2.0);
    for (const bool toTheEnd : {true, false}) {
        SCOPED_TRACE(toTheEnd ? "destroyed after the end" : "destroyed while playing");
        // Without sync the two-second sound runs through quickly and reaches its end. With it, 0.2
        // s of playing leaves the player in the middle.
        LinuxAudio audio(toTheEnd ? "fakesink" : "fakesink sync=true");
        auto player = audio.makePlayer(wav_);
        ASSERT_TRUE(player);
        auto* backend = static_cast<LinuxAudioPlayer*>(player.get());
        // Taken before the first playback, from the pipeline that exists as soon as the player is
        // made. The watcher holds no references, so it cannot prolong what it measures.
        WeakPipeline weak(backend->pipeline());
        ASSERT_GE(weak.watched(), 8u) << "the pipeline, its bus and six elements";
        player->setVolume(0.6f);
        player->prepareToPlay();
        player->play();
        if (toTheEnd) {
            ASSERT_TRUE(runUntil([&] { return backend->isIdle(); }, 10));
        } else {
            testing::runFor(0.2);
            ASSERT_FALSE(backend->isIdle());
        }
        // The result is checked with no main loop run in between, so a reference left to a pending
        // callback would show as a survivor. `backend` dangles from here on.
        player.reset();
        EXPECT_EQ(weak.alive(), std::vector<std::string>{});
    }
}

TEST_F(AudioTest, CommittedSoundsAreFoundAndPlay) {
    LinuxResources resources;
    int played = 0;
    for (const char* name : {"pebble", "lift", "parcel", "ember", "harbor"}) {
        const std::string committed =
            std::string(MEV_PROJECT_SOURCE_DIR "/resources/Sounds/") + name + ".wav";
        // A sound absent from the source tree is passed over. One that is present must also be
        // found through the resource lookup, and must play.
        if (!g_file_test(committed.c_str(), G_FILE_TEST_IS_REGULAR)) continue;
        SCOPED_TRACE(name);
        const auto found = resources.pathForResource(name, "wav", "Sounds");
        ASSERT_TRUE(found);
        LinuxAudio audio(fileSink());
        auto player = audio.makePlayer(*found);
        ASSERT_TRUE(player);
        auto* backend = static_cast<LinuxAudioPlayer*>(player.get());
        player->setVolume(1);
        player->play();
        ASSERT_TRUE(runUntil([&] { return backend->isIdle(); }, 10));
        EXPECT_FALSE(backend->failed());
        EXPECT_GT(testing::readText(output_).size(), 0u);
        // Counted so that a run in which no sound existed is reported as skipped and not as
        // passed.
        ++played;
    }
    if (played == 0) GTEST_SKIP() << "resources/Sounds holds no sounds yet";
}

// Runs in a process of its own (see below), where nothing has started GStreamer yet; the exit
// status tells what went wrong.
int gstreamerStartsWithTheFirstPlayer() {
    // The function returns its codes instead of exiting itself, since std::exit would not run this
    // local's destructor.
    testing::TempDir dir;
    const auto wav = dir.file("tone.wav");
    writeSquareWav(wav, 0.05);
    LinuxAudio audio("fakesink");
    // Checked after the audio is built and before the first player, which separates a start by the
    // one from a start by the other.
    if (gst_is_initialized()) return 1;
    auto player = audio.makePlayer(wav);
    if (!player) return 2;
    if (!gst_is_initialized()) return 3;
    return 0;
}

TEST(AudioStartTest, GStreamerStartsWithTheFirstPlayerNotWithTheAudio) {
    // "threadsafe" runs the check in a freshly started copy of this program, whatever the
    // tests before it have started.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child process can report only through its exit status, so any code but 0 fails here and
    // the message explains the three others.
    EXPECT_EXIT(std::exit(gstreamerStartsWithTheFirstPlayer()), ::testing::ExitedWithCode(0), "")
        << "1: started with the audio; 2: no player; 3: a player without GStreamer";
}

TEST(ResourcesTest, FirstFolderHoldingTheFileWins) {
    testing::TempDir a;
    testing::TempDir b;
    ASSERT_EQ(g_mkdir_with_parents((a.path() + "/Sounds").c_str(), 0755), 0);
    ASSERT_EQ(g_mkdir_with_parents((b.path() + "/Sounds").c_str(), 0755), 0);
    testing::writeText(b.file("Sounds/pebble.wav"), "b");
    testing::writeText(b.file("Sounds/lift.wav"), "b");
    testing::writeText(a.file("Sounds/lift.wav"), "a");
    // A folder named like a sound in the place searched first: the lookup must test for a regular
    // file, not for mere existence.
    ASSERT_EQ(g_mkdir_with_parents((a.path() + "/Sounds/harbor.wav").c_str(), 0755), 0);

    LinuxResources resources({a.path(), b.path()});
    // The first folder lacks this file, so the search must go on to the second. The next one is in
    // both, and the earlier folder wins.
    EXPECT_EQ(resources.pathForResource("pebble", "wav", "Sounds"), b.file("Sounds/pebble.wav"));
    EXPECT_EQ(resources.pathForResource("lift", "wav", "Sounds"), a.file("Sounds/lift.wav"));
    EXPECT_FALSE(resources.pathForResource("harbor", "wav", "Sounds")) << "a folder is no file";
    EXPECT_FALSE(resources.pathForResource("ember", "wav", "Sounds"));
    EXPECT_FALSE(resources.pathForResource("pebble", "wav", "Other"));
}

TEST(ResourcesTest, NamesCannotLeaveTheResourceFolders) {
    testing::TempDir root;
    ASSERT_EQ(g_mkdir_with_parents((root.path() + "/res/Sounds").c_str(), 0755), 0);
    // The file outside really exists, so the refusals below are not just misses: from res/Sounds,
    // "../../secret" with its extension would lead exactly here.
    testing::writeText(root.file("secret.wav"), "outside");
    testing::writeText(root.file("res/Sounds/ok.wav"), "inside");
    LinuxResources resources({root.path() + "/res"});
    // Shows that the lookup works for a plain name in this folder; otherwise the refusals would
    // prove nothing.
    EXPECT_TRUE(resources.pathForResource("ok", "wav", "Sounds"));
    EXPECT_FALSE(resources.pathForResource("../../secret", "wav", "Sounds"));
    EXPECT_FALSE(resources.pathForResource("secret", "wav", ".."));
    EXPECT_FALSE(resources.pathForResource("secret", "wav", "Sounds/../.."));
    EXPECT_FALSE(resources.pathForResource("ok", "wav/../../../secret", "Sounds"));
}

TEST(ResourcesTest, DefaultFoldersAreBesideTheProgramThenTheSourceTreeThenTheDataFolder) {
    LinuxResources resources;
    const auto& folders = resources.searchFolders();
    ASSERT_EQ(folders.size(), 3u);
    // On Linux this link names the running program, whatever the working directory or the way it
    // was started.
    gchar* program = g_file_read_link("/proc/self/exe", nullptr);
    gchar* programDir = g_path_get_dirname(program);
    // Compared as text with the ".." left in: a program in /usr/bin expects
    // "/usr/bin/../share/mev", so tidying the path in the lookup would fail this check.
    EXPECT_EQ(folders[0], std::string(programDir) + "/../share/mev");
    g_free(programDir);
    g_free(program);
    EXPECT_EQ(folders[1], MEV_PROJECT_SOURCE_DIR "/resources");
    EXPECT_EQ(folders[2], MEV_INSTALL_DATADIR "/mev");
}

}  // namespace
}  // namespace mev
