// SPDX-License-Identifier: GPL-3.0-or-later
// Resident memory kept per sound by mev's own player (LinuxAudio), made anew for every sound
// as mev's controller does, into a fakesink so that no audio device is needed.
//
//     sound_growth_player FILE.wav PLAYS [WARMUP]
//
// Prints the kB of resident memory before the LinuxAudio is made, once it is made (and whether
// GStreamer has been started by then), after the first sound, after WARMUP sounds (default 200)
// and after PLAYS more, and the growth per sound over those PLAYS.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <gst/gst.h>

#include "platform/linux/system/LinuxAudio.hpp"

namespace {

long residentKb() {
    FILE* f = std::fopen("/proc/self/status", "r");
    if (!f) return 0;
    char line[256];
    long kb = 0;
    while (std::fgets(line, sizeof line, f)) {
        if (std::strncmp(line, "VmRSS:", 6) == 0) kb = std::atol(line + 6);
    }
    std::fclose(f);
    return kb;
}

gboolean markTimedOut(gpointer data) {
    *static_cast<bool*>(data) = true;
    return G_SOURCE_REMOVE;
}

// One sound from a new player to the end, on the default main context as in mev.
bool playOnce(mev::LinuxAudio& audio, const std::string& path) {
    auto player = audio.makePlayer(path);
    if (!player) return false;
    auto* backend = static_cast<mev::LinuxAudioPlayer*>(player.get());
    player->setVolume(0.6f);
    player->prepareToPlay();
    player->play();
    bool timedOut = false;
    const guint timeout = g_timeout_add_seconds(5, markTimedOut, &timedOut);
    while (!backend->isIdle() && !timedOut) g_main_context_iteration(nullptr, TRUE);
    if (!timedOut) g_source_remove(timeout);
    return !timedOut && !backend->failed();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3 || argc > 4 || std::atoi(argv[2]) < 1) {
        std::fprintf(stderr, "usage: sound_growth_player FILE.wav PLAYS [WARMUP]\n");
        return 2;
    }
    const std::string path = argv[1];
    const int plays = std::atoi(argv[2]);
    const int warmup = argc == 4 ? std::atoi(argv[3]) : 200;

    const long before = residentKb();
    mev::LinuxAudio audio("fakesink");
    const long made = residentKb();
    const bool startedEarly = gst_is_initialized();

    long first = 0;
    long warm = 0;
    for (int i = 1; i <= 1 + warmup + plays; ++i) {
        if (!playOnce(audio, path)) {
            std::fprintf(stderr, "sound_growth_player: sound %d did not play to the end\n", i);
            return 1;
        }
        if (i == 1) first = residentKb();
        if (i == 1 + warmup) warm = residentKb();
    }
    const long last = residentKb();
    std::printf(
        "LinuxAudio: %ld kB before, %ld kB once made (GStreamer %s), %ld kB after the first "
        "sound, %ld kB after %d warm-up sounds, %ld kB after %d more: %.2f kB per sound\n",
        before, made, startedEarly ? "started" : "not started", first, warm, warmup, last, plays,
        static_cast<double>(last - warm) / plays);
    return 0;
}
