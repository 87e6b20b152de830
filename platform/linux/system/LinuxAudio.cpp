// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/linux/system/LinuxAudio.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include <fcntl.h>
#include <unistd.h>

#include <glib/gstdio.h>

#include "platform/linux/system/GLibKit.hpp"

namespace mev {

namespace {

// Opening the file is what proves the permission; the regular-file test before it keeps
// directories and pipes from being opened.
bool isReadableFile(const std::string& path) {
    if (!g_file_test(path.c_str(), G_FILE_TEST_IS_REGULAR)) return false;
    const int fd = g_open(path.c_str(), O_RDONLY | O_CLOEXEC, 0);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

// Once per process. A failed start is remembered, so that every later sound fails at once.
bool startGStreamer() {
    // A function-local static is initialised once even when several threads arrive together; the
    // others wait for the result.
    static const bool started = [] {
        GError* raw = nullptr;
        const bool ok = gst_init_check(nullptr, nullptr, &raw);
        // Takes ownership so that an error is freed on return; it is null after a successful
        // start.
        glib::ErrorPtr error(raw);
        return ok;
    }();
    return started;
}

// Sinks a floating reference, so that every element is held the same way until a bin has it.
GstElementPtr owned(GstElement* element) {
    if (element) gst_object_ref_sink(element);
    return GstElementPtr(element);
}

// Null when the factory is not installed; makePlayer() checks for that before adding the element.
GstElementPtr makeElement(const char* factory) {
    return owned(gst_element_factory_make(factory, nullptr));
}

}  // namespace

LinuxAudioPlayer::LinuxAudioPlayer(GstElementPtr pipeline, GstElementPtr volume)
    : pipeline_(std::move(pipeline)), volume_(std::move(volume)) {
    // gst_element_get_bus hands over a reference, released at the end of this constructor; the
    // watch holds its own.
    std::unique_ptr<GstBus, GstObjectUnref> bus(gst_element_get_bus(pipeline_.get()));
    // The callback gets a bare `this`, so the player must not move and must remove the watch
    // before it dies.
    busWatch_ = gst_bus_add_watch(bus.get(), onBusMessage, this);
}

LinuxAudioPlayer::~LinuxAudioPlayer() {
    // The watch goes first, so no message can reach a half-destroyed player. The pipeline must
    // then be in NULL before its last reference is dropped, as GStreamer requires.
    if (busWatch_) g_source_remove(busWatch_);
    gst_element_set_state(pipeline_.get(), GST_STATE_NULL);
}

void LinuxAudioPlayer::setVolume(float volume) {
    // NaN and both infinities become silence, since clamp cannot order NaN; 1.7 becomes 1.0.
    double linear = std::isfinite(volume) ? std::clamp(static_cast<double>(volume), 0.0, 1.0) : 0.0;
    g_object_set(volume_.get(), "volume", linear, nullptr);
}

void LinuxAudioPlayer::prepareToPlay() {
    failed_ = false;
    // PAUSED opens the file and the output and queues the first data, so a later play() starts
    // with little delay.
    gst_element_set_state(pipeline_.get(), GST_STATE_PAUSED);
}

void LinuxAudioPlayer::play() {
    failed_ = false;
    // Catches failures known at once. Later ones arrive as an error message on the bus, and
    // onBusMessage() sets the same flag.
    if (gst_element_set_state(pipeline_.get(), GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        failed_ = true;
        gst_element_set_state(pipeline_.get(), GST_STATE_NULL);
    }
}

void LinuxAudioPlayer::stop() {
    // NULL releases the output device and forgets the position, so the next play() starts from the
    // beginning.
    gst_element_set_state(pipeline_.get(), GST_STATE_NULL);
}

bool LinuxAudioPlayer::isIdle() const {
    GstState current = GST_STATE_VOID_PENDING;
    GstState pending = GST_STATE_VOID_PENDING;
    // A timeout of 0 asks for the state as it stands, without waiting for a change in progress.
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
            // A finished pipeline would otherwise stay in PLAYING: isIdle() would not turn true,
            // and another play() would make no sound.
            gst_element_set_state(self->pipeline_.get(), GST_STATE_NULL);
            break;
        default:
            break;
    }
    // The watch must survive the end of a sound, as the player can be played again and its
    // destructor removes the source by id.
    return G_SOURCE_CONTINUE;
}

LinuxAudio::LinuxAudio(std::string audioSinkDescription)
    : sinkDescription_(std::move(audioSinkDescription)) {}

GstElementPtr LinuxAudio::makeSink() const {
    if (sinkDescription_.empty()) {
        // The system's default output, as GStreamer's players choose it.
        if (auto sink = makeElement("autoaudiosink")) return sink;
        // Used when the automatic sink is not installed; null if this one is missing too.
        return makeElement("alsasink");
    }
    GError* raw = nullptr;
    // TRUE exposes the description's unlinked pads on the bin, so it links after the volume
    // element like a single sink.
    auto sink = owned(gst_parse_bin_from_description(sinkDescription_.c_str(), TRUE, &raw));
    glib::ErrorPtr error(raw);
    // The parser can return a bin together with an error; that bin is released here, not used.
    if (error) return nullptr;
    return sink;
}

std::unique_ptr<AudioPlayer> LinuxAudio::makePlayer(const std::string& path) {
    if (!isReadableFile(path) || !startGStreamer()) return nullptr;

    // mev's sounds are its own PCM WAV files: no type finding, no decoder, no sink probing
    // beyond the default output's own.
    auto pipeline = owned(gst_pipeline_new(nullptr));
    std::array<GstElementPtr, 6> chain = {makeElement("filesrc"),      makeElement("wavparse"),
                                          makeElement("audioconvert"), makeElement("audioresample"),
                                          makeElement("volume"),       makeSink()};
    if (!pipeline) return nullptr;
    for (const auto& element : chain) {
        // The bin takes its own reference, so `chain` still holds each element for linking, and an
        // early return releases everything.
        if (!element || !gst_bin_add(GST_BIN(pipeline.get()), element.get())) return nullptr;
    }
    // Elements can be linked once they share a bin, hence the separate loop. Six elements make
    // five links, 0 to 1 up to 4 to 5.
    for (std::size_t i = 0; i + 1 < chain.size(); ++i) {
        if (!gst_element_link(chain[i].get(), chain[i + 1].get())) return nullptr;
    }
    // A property, never pipeline syntax: the path cannot change what the pipeline does.
    g_object_set(chain[0].get(), "location", path.c_str(), nullptr);
    // Index 4 is the volume element and must follow any change to the order of `chain`. The player
    // keeps it for setVolume().
    return std::make_unique<LinuxAudioPlayer>(std::move(pipeline), std::move(chain[4]));
}

}  // namespace mev
