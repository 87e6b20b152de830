/* A bare WebKitGTK window showing one page: what any program built on WebKitGTK costs at
 * least. tools/bench compares mev with it. Defaults everywhere, except what mev's runs set
 * too: the DMA-BUF renderer is off unless the environment says otherwise.
 *
 *     bare_webkit URL [--evaluate]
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
    const gboolean evaluate = argc == 3 && g_strcmp0(argv[2], "--evaluate") == 0;
    if (argc != 2 && !evaluate) {
        g_printerr("usage: %s URL [--evaluate]\n", argv[0]);
        return 2;
    }
    g_setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", FALSE);
    gtk_init(&argc, &argv);

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "bare WebKitGTK");
    gtk_window_set_default_size(GTK_WINDOW(window), 1180, 790);
    g_signal_connect(window, "delete-event", G_CALLBACK(closed), NULL);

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
