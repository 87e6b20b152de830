/* A bare WebKitGTK window showing one page: what any program built on WebKitGTK costs at
 * least. tools/bench compares mev with it. Defaults everywhere, except what mev's runs set
 * too: the DMA-BUF renderer is off unless the environment says otherwise.
 *
 *     bare_webkit URL
 */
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

int main(int argc, char** argv) {
    if (argc != 2) {
        g_printerr("usage: %s URL\n", argv[0]);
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
    gtk_main();
    gtk_widget_destroy(window);
    return 0;
}
