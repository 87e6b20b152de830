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

// One sound file on a GStreamer playbin, audio only. At the end of the sound, or on an
// error, the pipeline goes back to NULL so that no device or file stays open.
class LinuxAudioPlayer : public AudioPlayer {
public:
    // `pipeline` is a playbin with its URI set.
    explicit LinuxAudioPlayer(GstElement* pipeline);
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

private:
    static gboolean onBusMessage(GstBus* bus, GstMessage* message, gpointer data);

    std::unique_ptr<GstElement, GstObjectUnref> pipeline_;
    guint busWatch_ = 0;
    bool failed_ = false;
};

// Creates players. `audioSinkDescription`, when not empty, is a GStreamer bin description
// used as the audio sink instead of the system's default output (tests use a fake sink).
class LinuxAudio : public Audio {
public:
    explicit LinuxAudio(std::string audioSinkDescription = "");

    // Nothing when the file is missing or unreadable, or GStreamer cannot play at all. A file
    // that turns out not to be audio fails quietly when played.
    std::unique_ptr<AudioPlayer> makePlayer(const std::string& path) override;

private:
    std::string sinkDescription_;
    bool available_ = false;
};

}  // namespace mev
