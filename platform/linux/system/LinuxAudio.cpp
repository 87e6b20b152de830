#include "platform/linux/system/LinuxAudio.hpp"

#include <algorithm>
#include <cmath>

#include <fcntl.h>
#include <unistd.h>

#include <glib/gstdio.h>

#include "platform/linux/system/GLibSupport.hpp"

namespace mev {

namespace {

// playbin's GstPlayFlags: audio, with volume applied in software so it is linear everywhere.
constexpr guint kPlayFlagAudio = 1u << 1;
constexpr guint kPlayFlagSoftVolume = 1u << 4;

bool isReadableFile(const std::string& path) {
    if (!g_file_test(path.c_str(), G_FILE_TEST_IS_REGULAR)) return false;
    const int fd = g_open(path.c_str(), O_RDONLY | O_CLOEXEC, 0);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

}  // namespace

LinuxAudioPlayer::LinuxAudioPlayer(GstElement* pipeline) : pipeline_(pipeline) {
    std::unique_ptr<GstBus, GstObjectUnref> bus(gst_element_get_bus(pipeline_.get()));
    busWatch_ = gst_bus_add_watch(bus.get(), onBusMessage, this);
}

LinuxAudioPlayer::~LinuxAudioPlayer() {
    if (busWatch_) g_source_remove(busWatch_);
    gst_element_set_state(pipeline_.get(), GST_STATE_NULL);
}

void LinuxAudioPlayer::setVolume(float volume) {
    double linear = std::isfinite(volume) ? std::clamp(static_cast<double>(volume), 0.0, 1.0) : 0.0;
    g_object_set(pipeline_.get(), "volume", linear, nullptr);
}

void LinuxAudioPlayer::prepareToPlay() {
    failed_ = false;
    gst_element_set_state(pipeline_.get(), GST_STATE_PAUSED);
}

void LinuxAudioPlayer::play() {
    failed_ = false;
    if (gst_element_set_state(pipeline_.get(), GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        failed_ = true;
        gst_element_set_state(pipeline_.get(), GST_STATE_NULL);
    }
}

void LinuxAudioPlayer::stop() {
    gst_element_set_state(pipeline_.get(), GST_STATE_NULL);
}

bool LinuxAudioPlayer::isIdle() const {
    GstState current = GST_STATE_VOID_PENDING;
    GstState pending = GST_STATE_VOID_PENDING;
    gst_element_get_state(pipeline_.get(), &current, &pending, 0);
    return current == GST_STATE_NULL && pending == GST_STATE_VOID_PENDING;
}

gboolean LinuxAudioPlayer::onBusMessage(GstBus*, GstMessage* message, gpointer data) {
    auto* self = static_cast<LinuxAudioPlayer*>(data);
    switch (GST_MESSAGE_TYPE(message)) {
        case GST_MESSAGE_ERROR:
            self->failed_ = true;
            gst_element_set_state(self->pipeline_.get(), GST_STATE_NULL);
            break;
        case GST_MESSAGE_EOS:
            gst_element_set_state(self->pipeline_.get(), GST_STATE_NULL);
            break;
        default:
            break;
    }
    return G_SOURCE_CONTINUE;
}

LinuxAudio::LinuxAudio(std::string audioSinkDescription)
    : sinkDescription_(std::move(audioSinkDescription)) {
    available_ = gst_init_check(nullptr, nullptr, nullptr);
}

std::unique_ptr<AudioPlayer> LinuxAudio::makePlayer(const std::string& path) {
    if (!available_ || !isReadableFile(path)) return nullptr;
    glib::CharPtr uri(gst_filename_to_uri(path.c_str(), nullptr));
    if (!uri) return nullptr;
    GstElement* playbin = gst_element_factory_make("playbin", nullptr);
    if (!playbin) return nullptr;
    gst_object_ref_sink(playbin);
    auto player = std::make_unique<LinuxAudioPlayer>(playbin);

    g_object_set(playbin, "uri", uri.get(), "flags", kPlayFlagAudio | kPlayFlagSoftVolume, nullptr);
    if (!sinkDescription_.empty()) {
        GstElement* sink = gst_parse_bin_from_description(sinkDescription_.c_str(), TRUE, nullptr);
        if (!sink) return nullptr;
        g_object_set(playbin, "audio-sink", sink, nullptr);
    }
    return player;
}

}  // namespace mev
