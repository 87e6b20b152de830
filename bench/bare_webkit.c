// SPDX-License-Identifier: GPL-3.0-or-later
/* A bare WebKitGTK window showing one page: what any program built on WebKitGTK costs at
 * least. tools/bench compares mev with it. Defaults everywhere, except what mev's runs set
 * too: the DMA-BUF renderer is off unless the environment says otherwise.
 *
 *     bare_webkit URL [--evaluate] [--spelling ru_RU,en_US] [--mev-settings]
 *
 * With --mev-settings the engine is set up as mev sets up its own (platform/linux/ui/
 * WebContext.cpp), in everything that changes what it keeps in memory: the web process
 * sandbox (bubblewrap and the D-Bus proxy beside each web process), the document-viewer cache
 * model, no page cache, no hardware acceleration, no developer extras, and the web process's
 * memory limit of 512 MB checked every 120 s. So the bare window and mev can be compared
 * like with like; without it everything is the engine's default.
 *
 * With --spelling the page's fields are spell checked with those dictionaries from the start,
 * as a program that simply switches spell checking on would do (the dictionaries are read
 * into this process then).
 *
 * With --evaluate it also dispatches an event into the page every second through
 * webkit_web_view_evaluate_javascript (no callback), the way mev once fired its page events;
 * that alone makes the UI process start JavaScriptCore, which is why mev now evaluates them in
 * its web process extension (see docs/PERFORMANCE.md). */
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

static gboolean closed(GtkWidget* window, GdkEvent* event, gpointer data) {
    (void)window;
    (void)event;
    (void)data;
    gtk_main_quit();
    return FALSE;
}

/* SIGTERM and SIGINT end it like closing the window. */
static gboolean quit_source(gpointer data) {
    (void)data;
    gtk_main_quit();
    return G_SOURCE_REMOVE;
}

static gboolean evaluate_tick(gpointer view) {
    static const char script[] = "window.dispatchEvent(new CustomEvent('bare-tick'))";
    webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(view), script, -1, NULL, NULL, NULL, NULL,
                                        NULL);
    return G_SOURCE_CONTINUE;
}

/* mev's values (platform/linux/ui/WebContext.cpp). */
static WebKitWebContext* mev_context(void) {
    WebKitMemoryPressureSettings* memory = webkit_memory_pressure_settings_new();
    webkit_memory_pressure_settings_set_memory_limit(memory, 512);
    webkit_memory_pressure_settings_set_poll_interval(memory, 120);
    WebKitWebContext* context = WEBKIT_WEB_CONTEXT(
        g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "memory-pressure-settings", memory, NULL));
    webkit_memory_pressure_settings_free(memory);
    webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    webkit_web_context_set_sandbox_enabled(context, TRUE);
    return context;
}

static WebKitSettings* mev_settings(void) {
    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_enable_page_cache(settings, FALSE);
    webkit_settings_set_hardware_acceleration_policy(settings,
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    return settings;
}

int main(int argc, char** argv) {
    gboolean evaluate = FALSE;
    gboolean like_mev = FALSE;
    const char* spelling = NULL;
    gboolean usage = argc < 2;
    for (int i = 2; i < argc && !usage; ++i) {
        if (g_strcmp0(argv[i], "--evaluate") == 0) {
            evaluate = TRUE;
        } else if (g_strcmp0(argv[i], "--mev-settings") == 0) {
            like_mev = TRUE;
        } else if (g_strcmp0(argv[i], "--spelling") == 0 && i + 1 < argc) {
            spelling = argv[++i];
        } else {
            usage = TRUE;
        }
    }
    if (usage) {
        g_printerr("usage: %s URL [--evaluate] [--spelling LANG,LANG] [--mev-settings]\n", argv[0]);
        return 2;
    }
    g_setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", FALSE);
    gtk_init(&argc, &argv);

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "bare WebKitGTK");
    gtk_window_set_default_size(GTK_WINDOW(window), 1180, 790);
    g_signal_connect(window, "delete-event", G_CALLBACK(closed), NULL);

    WebKitWebContext* context = like_mev ? mev_context() : webkit_web_context_get_default();
    if (spelling) {
        gchar** languages = g_strsplit(spelling, ",", -1);
        webkit_web_context_set_spell_checking_languages(context, (const gchar* const*)languages);
        webkit_web_context_set_spell_checking_enabled(context, TRUE);
        g_strfreev(languages);
    }

    GtkWidget* view = NULL;
    if (like_mev) {
        WebKitSettings* settings = mev_settings();
        view = GTK_WIDGET(
            g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "settings", settings, NULL));
        g_object_unref(settings);
    } else {
        view = webkit_web_view_new();
    }
    gtk_container_add(GTK_CONTAINER(window), view);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[1]);
    gtk_widget_grab_focus(view);
    gtk_widget_show_all(window);

    g_unix_signal_add(SIGTERM, quit_source, NULL);
    g_unix_signal_add(SIGINT, quit_source, NULL);
    if (evaluate) g_timeout_add_seconds(1, evaluate_tick, view);
    gtk_main();
    gtk_widget_destroy(window);
    if (like_mev) g_object_unref(context);
    return 0;
}
