// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <memory>
#include <string>

#include <gst/gst.h>

#include "platform/Audio.hpp"

namespace mev {

struct GstObjectUnref {
    void operator()(gpointer object) const {
        if (object) gst_object_unref(object);
    }
};
using GstElementPtr = std::unique_ptr<GstElement, GstObjectUnref>;

// One WAV file on a fixed GStreamer pipeline (filesrc ! wavparse ! audioconvert ! audioresample
// ! volume ! sink). At the end of the sound, or on an error, the pipeline goes back to NULL so
// that no device or file stays open; playing again starts from the beginning.
class LinuxAudioPlayer : public AudioPlayer {
public:
    // Takes a reference to `pipeline` and one to its `volume` element.
    LinuxAudioPlayer(GstElementPtr pipeline, GstElementPtr volume);
    ~LinuxAudioPlayer() override;

    LinuxAudioPlayer(const LinuxAudioPlayer&) = delete;
    LinuxAudioPlayer& operator=(const LinuxAudioPlayer&) = delete;

    void setVolume(float volume) override;
    void prepareToPlay() override;
    void play() override;
    void stop() override;

    // True while the pipeline holds nothing: before prepareToPlay, after stop, at the end.
    bool isIdle() const;
    // True when the last playback ended with an error rather than at the end of the sound.
    bool failed() const { return failed_; }
    // The pipeline itself, for checks that nothing of it outlives the player.
    GstElement* pipeline() const { return pipeline_.get(); }

private:
    static gboolean onBusMessage(GstBus* bus, GstMessage* message, gpointer data);

    GstElementPtr pipeline_;
    GstElementPtr volume_;
    guint busWatch_ = 0;
    bool failed_ = false;
};

// Creates players. `audioSinkDescription`, when not empty, is a GStreamer bin description
// used as the audio sink instead of the system's default output (tests use a fake sink).
// GStreamer is started by the first player made, not before: a mev that plays no sound
// never loads it.
class LinuxAudio : public Audio {
public:
    explicit LinuxAudio(std::string audioSinkDescription = "");

    // Nothing when the file is missing or unreadable, or GStreamer cannot start or lacks an
    // element of the pipeline. A file that turns out not to be PCM WAV fails quietly when
    // played.
    std::unique_ptr<AudioPlayer> makePlayer(const std::string& path) override;

private:
    GstElementPtr makeSink() const;

    std::string sinkDescription_;
};

}  // namespace mev
