// SPDX-License-Identifier: GPL-3.0-or-later
/* A bare WebKitGTK window showing one page: what any program built on WebKitGTK costs at
 * least. tools/bench compares mev with it. Defaults everywhere, except what mev's runs set
 * too: the DMA-BUF renderer is off unless the environment says otherwise.
 *
 *     bare_webkit URL [--evaluate] [--spelling ru_RU,en_US]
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

int main(int argc, char** argv) {
    gboolean evaluate = FALSE;
    const char* spelling = NULL;
    gboolean usage = argc < 2;
    for (int i = 2; i < argc && !usage; ++i) {
        if (g_strcmp0(argv[i], "--evaluate") == 0) {
            evaluate = TRUE;
        } else if (g_strcmp0(argv[i], "--spelling") == 0 && i + 1 < argc) {
            spelling = argv[++i];
        } else {
            usage = TRUE;
        }
    }
    if (usage) {
        g_printerr("usage: %s URL [--evaluate] [--spelling LANG,LANG]\n", argv[0]);
        return 2;
    }
    g_setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", FALSE);
    gtk_init(&argc, &argv);

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "bare WebKitGTK");
    gtk_window_set_default_size(GTK_WINDOW(window), 1180, 790);
    g_signal_connect(window, "delete-event", G_CALLBACK(closed), NULL);

    if (spelling) {
        WebKitWebContext* context = webkit_web_context_get_default();
        gchar** languages = g_strsplit(spelling, ",", -1);
        webkit_web_context_set_spell_checking_languages(context, (const gchar* const*)languages);
        webkit_web_context_set_spell_checking_enabled(context, TRUE);
        g_strfreev(languages);
    }

    GtkWidget* view = webkit_web_view_new();
    gtk_container_add(GTK_CONTAINER(window), view);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[1]);
    gtk_widget_grab_focus(view);
    gtk_widget_show_all(window);

    g_unix_signal_add(SIGTERM, quit_source, NULL);
    g_unix_signal_add(SIGINT, quit_source, NULL);
    if (evaluate) g_timeout_add_seconds(1, evaluate_tick, view);
    gtk_main();
    gtk_widget_destroy(window);
    return 0;
}
