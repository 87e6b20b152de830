// SPDX-License-Identifier: GPL-3.0-or-later
/* Resident memory per sound played, by the way the GStreamer pipeline is made: what the soak's
 * growth of mev's own process with sounds on (and none with sounds off) comes down to.
 *
 *     sound_growth FILE.wav PLAYS MODE
 *
 * MODE: playbin-new (a new playbin per sound), playbin-replay (one playbin,
 * back to NULL and played again), playbin-seek (one playbin, paused and sought to the start),
 * pipeline-new (a new filesrc ! wavparse ! audioconvert ! audioresample ! volume pipeline per
 * sound). The sink is fakesink, so that no audio device is needed. Prints the kB of resident
 * memory after the first sound and after the last, and the growth per sound. mev's own player
 * is measured the same way by sound_growth_player. */
#include <gst/gst.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static long resident_kb(void) {
    FILE* f = fopen("/proc/self/status", "r");
    char line[256];
    long kb = 0;
    if (!f) return 0;
    while (fgets(line, sizeof line, f)) {
        if (strncmp(line, "VmRSS:", 6) == 0) kb = atol(line + 6);
    }
    fclose(f);
    return kb;
}

static GstElement* make_playbin(const gchar* uri) {
    GstElement* playbin = gst_element_factory_make("playbin", NULL);
    if (!playbin) return NULL;
    gst_object_ref_sink(playbin);
    /* Audio only, software volume: the flags mev uses. */
    g_object_set(playbin, "uri", uri, "flags", (1u << 1) | (1u << 4), "volume", 0.6, "audio-sink",
                 gst_element_factory_make("fakesink", NULL), NULL);
    return playbin;
}

static GstElement* make_pipeline(const gchar* path) {
    gchar* description = g_strdup_printf(
        "filesrc location=\"%s\" ! wavparse ! audioconvert ! audioresample ! volume volume=0.6 ! "
        "fakesink",
        path);
    GstElement* pipeline = gst_parse_launch(description, NULL);
    g_free(description);
    return pipeline;
}

/* Plays to the end (or an error); leaves the element in the state it ended in. */
static void play_through(GstElement* element) {
    gst_element_set_state(element, GST_STATE_PLAYING);
    GstBus* bus = gst_element_get_bus(element);
    GstMessage* message =
        gst_bus_timed_pop_filtered(bus, 5 * GST_SECOND, GST_MESSAGE_EOS | GST_MESSAGE_ERROR);
    if (message) gst_message_unref(message);
    gst_object_unref(bus);
}

int main(int argc, char** argv) {
    gst_init(&argc, &argv);
    if (argc != 4 || atoi(argv[2]) < 2) {
        fprintf(stderr, "usage: sound_growth FILE.wav PLAYS MODE\n");
        return 2;
    }
    const char* path = argv[1];
    const int plays = atoi(argv[2]);
    const char* mode = argv[3];
    gchar* uri = gst_filename_to_uri(path, NULL);
    GstElement* kept = NULL;
    if (strcmp(mode, "playbin-replay") == 0 || strcmp(mode, "playbin-seek") == 0) {
        kept = make_playbin(uri);
    } else if (strcmp(mode, "playbin-new") != 0 && strcmp(mode, "pipeline-new") != 0) {
        fprintf(stderr, "sound_growth: unknown mode %s\n", mode);
        return 2;
    }
    long first = 0;
    for (int i = 1; i <= plays; i++) {
        if (kept) {
            play_through(kept);
            if (strcmp(mode, "playbin-seek") == 0) {
                gst_element_set_state(kept, GST_STATE_PAUSED);
                gst_element_get_state(kept, NULL, NULL, GST_SECOND);
                gst_element_seek_simple(kept, GST_FORMAT_TIME, GST_SEEK_FLAG_FLUSH, 0);
                gst_element_get_state(kept, NULL, NULL, GST_SECOND);
            } else {
                gst_element_set_state(kept, GST_STATE_NULL);
            }
        } else {
            GstElement* element =
                strcmp(mode, "playbin-new") == 0 ? make_playbin(uri) : make_pipeline(path);
            if (!element) {
                fprintf(stderr, "sound_growth: cannot make the pipeline\n");
                return 1;
            }
            play_through(element);
            gst_element_set_state(element, GST_STATE_NULL);
            gst_object_unref(element);
        }
        if (i == 1) first = resident_kb();
    }
    const long last = resident_kb();
    printf("%s: %ld kB after the first sound, %ld kB after %d, %.2f kB per sound\n", mode, first,
           last, plays, (double)(last - first) / (plays - 1));
    if (kept) {
        gst_element_set_state(kept, GST_STATE_NULL);
        gst_object_unref(kept);
    }
    g_free(uri);
    return 0;
}
