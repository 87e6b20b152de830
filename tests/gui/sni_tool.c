// SPDX-License-Identifier: GPL-3.0-or-later
/* A test stand-in for a tray host, over the session bus.
 *
 *   sni_tool watch OUTPUT          owns org.kde.StatusNotifierWatcher and writes
 *                                  "<bus name> <object path>" of every registered item to
 *                                  OUTPUT; ends on SIGTERM or SIGINT
 *   sni_tool props NAME PATH       prints the item's Title, Status, IconName, AttentionIconName,
 *                                  IconThemePath, IconAccessibleDesc and label, one "key=value"
 *                                  line each
 *   sni_tool menu NAME PATH        prints the item's menu, one top-level entry a line:
 *                                  "<id>|<type>|<enabled>|<label>"
 *   sni_tool click NAME PATH LABEL sends "clicked" to the top-level entry with that label
 *   sni_tool activate NAME PATH    clicks the item itself, as a tray does with the left button
 *   sni_tool pixmap NAME PATH FILE writes the item's IconPixmap (the largest) to FILE as a PAM
 *                                  image (ARGB turned into RGBA) and prints "WIDTHxHEIGHT" */
#include <gio/gio.h>
#include <glib-unix.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

// Interface description that watch parses into node. GDBus checks incoming calls against it, so
// method_call and get_property see only the methods, argument types and properties declared here.
// A new member needs an entry here as well as a branch in the matching handler.
static const char introspection[] =
    "<node>"
    " <interface name='org.kde.StatusNotifierWatcher'>"
    "  <method name='RegisterStatusNotifierItem'><arg type='s' direction='in'/></method>"
    "  <method name='RegisterStatusNotifierHost'><arg type='s' direction='in'/></method>"
    "  <property name='RegisteredStatusNotifierItems' type='as' access='read'/>"
    "  <property name='IsStatusNotifierHostRegistered' type='b' access='read'/>"
    "  <property name='ProtocolVersion' type='i' access='read'/>"
    "  <signal name='StatusNotifierItemRegistered'><arg type='s'/></signal>"
    "  <signal name='StatusNotifierItemUnregistered'><arg type='s'/></signal>"
    "  <signal name='StatusNotifierHostRegistered'/>"
    " </interface>"
    "</node>";

// Registered items as "<bus name> <object path>" strings in order of registration. The array owns
// them and frees them with g_free.
static GPtrArray* items;
static const char* output;
static GDBusNodeInfo* node;

// Rewrites the whole list on each call rather than appending. g_file_set_contents replaces the
// file through a temporary one, so a test polling it does not read a half-written list.
static void write_items(void) {
    GString* text = g_string_new(NULL);
    for (guint i = 0; i < items->len; i++) {
        g_string_append_printf(text, "%s\n", (char*)items->pdata[i]);
    }
    g_file_set_contents(output, text->str, (gssize)text->len, NULL);
    g_string_free(text, TRUE);
}

// Handles both declared methods. RegisterStatusNotifierHost has no branch of its own and just gets
// the empty reply at the end.
static void method_call(GDBusConnection* connection, const char* sender, const char* path,
                        const char* interface, const char* method, GVariant* parameters,
                        GDBusMethodInvocation* invocation, gpointer data) {
    (void)path, (void)data;
    if (strcmp(method, "RegisterStatusNotifierItem") == 0) {
        const char* argument = NULL;
        // "&s" borrows the string from parameters, so it must not be freed. With sender ":1.42",
        // the argument "/my/item" gives ":1.42 /my/item", while "org.example.App" gives
        // "org.example.App /StatusNotifierItem", the conventional path.
        g_variant_get(parameters, "(&s)", &argument);
        /* Items pass either their object path or their bus name. */
        char* entry = argument[0] == '/' ? g_strdup_printf("%s %s", sender, argument)
                                         : g_strdup_printf("%s /StatusNotifierItem", argument);
        // The array takes over entry. It stays valid for the signal below because nothing is
        // removed before watch ends. An item that registers twice is listed twice.
        g_ptr_array_add(items, entry);
        // The file is written before the reply goes out, so an item whose registration call has
        // returned is already in it.
        write_items();
        g_dbus_connection_emit_signal(connection, NULL, "/StatusNotifierWatcher", interface,
                                      "StatusNotifierItemRegistered", g_variant_new("(s)", entry),
                                      NULL);
    }
    // A NULL value sends an empty reply, which matches methods without out arguments. Each call
    // needs exactly one reply, and this also gives up the invocation.
    g_dbus_method_invocation_return_value(invocation, NULL);
}

static GVariant* get_property(GDBusConnection* connection, const char* sender, const char* path,
                              const char* interface, const char* name, GError** error,
                              gpointer data) {
    (void)connection, (void)sender, (void)path, (void)interface, (void)error, (void)data;
    if (strcmp(name, "RegisteredStatusNotifierItems") == 0) {
        GVariantBuilder builder;
        g_variant_builder_init(&builder, G_VARIANT_TYPE("as"));
        for (guint i = 0; i < items->len; i++) {
            g_variant_builder_add(&builder, "s", (char*)items->pdata[i]);
        }
        return g_variant_builder_end(&builder);
    }
    // Always TRUE, since items may look for a host before they show themselves in the tray.
    if (strcmp(name, "IsStatusNotifierHostRegistered") == 0) return g_variant_new_boolean(TRUE);
    // ProtocolVersion is the only declared property left at this point. A new property needs its
    // own test above, or it would be answered with this integer.
    return g_variant_new_int32(0);
}

// The setter is NULL because every declared property is read-only.
static const GDBusInterfaceVTable vtable = {method_call, get_property, NULL, {0}};

// GDBus runs this once it is connected but before it requests the name. Exporting the object here
// means that a client that sees the name appear can call it at once.
static void bus_acquired(GDBusConnection* connection, const char* name, gpointer data) {
    (void)name, (void)data;
    g_dbus_connection_register_object(connection, "/StatusNotifierWatcher", node->interfaces[0],
                                      &vtable, NULL, NULL, NULL);
}

static void name_acquired(GDBusConnection* connection, const char* name, gpointer data) {
    (void)connection, (void)name, (void)data;
    // Tells whoever started the tool that the name is owned and items can register. Without the
    // flush the line would sit in the buffer when stdout is a pipe.
    printf("watching\n");
    fflush(stdout);
}

// Runs when there is no session bus connection, when the name is not obtained, or when it is lost
// later. Quitting the loop lets watch go through its normal cleanup.
static void name_lost(GDBusConnection* connection, const char* name, gpointer loop) {
    (void)connection, (void)name;
    fprintf(stderr, "sni_tool: could not own the watcher name\n");
    g_main_loop_quit(loop);
}

// GLib dispatches this from the main loop rather than in signal context, so ordinary GLib calls
// are allowed here.
static gboolean stop(gpointer loop) {
    g_main_loop_quit(loop);
    return G_SOURCE_REMOVE;
}

// The callbacks read output, items and node, so all three are set before the name is requested.
// They run from the main loop, and the shared data is released only after that loop has ended and
// the name is given up.
static int watch(const char* file) {
    output = file;
    items = g_ptr_array_new_with_free_func(g_free);
    node = g_dbus_node_info_new_for_xml(introspection, NULL);
    GMainLoop* loop = g_main_loop_new(NULL, FALSE);
    g_unix_signal_add(SIGTERM, stop, loop);
    g_unix_signal_add(SIGINT, stop, loop);
    guint owner = g_bus_own_name(G_BUS_TYPE_SESSION, "org.kde.StatusNotifierWatcher",
                                 G_BUS_NAME_OWNER_FLAGS_NONE, bus_acquired, name_acquired,
                                 name_lost, loop, NULL);
    g_main_loop_run(loop);
    g_bus_unown_name(owner);
    g_main_loop_unref(loop);
    g_dbus_node_info_unref(node);
    g_ptr_array_unref(items);
    return 0;
}

// Exits with status 1 on failure, so callers can use the result unchecked. They own one reference.
static GDBusConnection* bus(void) {
    GError* error = NULL;
    GDBusConnection* connection = g_bus_get_sync(G_BUS_TYPE_SESSION, NULL, &error);
    if (!connection) {
        fprintf(stderr, "sni_tool: no session bus: %s\n", error->message);
        exit(1);
    }
    return connection;
}

// Makes a blocking call with a 5 second limit and exits with status 1 on any error, so the result
// is never NULL. A floating parameters value is consumed. A given reply type is enforced by GDBus,
// and a NULL one accepts any reply. The caller unrefs the result.
static GVariant* call(GDBusConnection* connection, const char* name, const char* path,
                      const char* interface, const char* method, GVariant* parameters,
                      const char* reply) {
    GError* error = NULL;
    GVariant* result = g_dbus_connection_call_sync(connection, name, path, interface, method,
                                                   parameters, reply ? G_VARIANT_TYPE(reply) : NULL,
                                                   G_DBUS_CALL_FLAGS_NONE, 5000, NULL, &error);
    if (!result) {
        fprintf(stderr, "sni_tool: %s.%s: %s\n", interface, method, error->message);
        exit(1);
    }
    return result;
}

// Unlike call, this returns NULL on failure, because an item may lack a property and the caller
// decides whether that matters.
static GVariant* item_property(GDBusConnection* connection, const char* name, const char* path,
                               const char* property) {
    GError* error = NULL;
    GVariant* result = g_dbus_connection_call_sync(
        connection, name, path, "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", "org.kde.StatusNotifierItem", property), G_VARIANT_TYPE("(v)"),
        G_DBUS_CALL_FLAGS_NONE, 5000, NULL, &error);
    if (!result) {
        g_error_free(error);
        return NULL;
    }
    GVariant* value = NULL;
    // Get wraps the value in a variant. Unpacking it yields a separate reference, which outlives
    // result and belongs to the caller.
    g_variant_get(result, "(v)", &value);
    g_variant_unref(result);
    return value;
}

static int props(const char* name, const char* path) {
    GDBusConnection* connection = bus();
    const char* keys[] = {"Title",         "Status",
                          "IconName",      "AttentionIconName",
                          "IconThemePath", "IconAccessibleDesc",
                          "XAyatanaLabel", NULL};
    for (int i = 0; keys[i]; i++) {
        GVariant* value = item_property(connection, name, path, keys[i]);
        // Unreadable properties give no line at all, so a missing one can be told from an empty
        // one, which prints as "Title=".
        if (!value) continue;
        // g_variant_get_string accepts only string-like types, so a value of another type is
        // skipped.
        if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING) ||
            g_variant_is_of_type(value, G_VARIANT_TYPE_OBJECT_PATH)) {
            printf("%s=%s\n", keys[i], g_variant_get_string(value, NULL));
        }
        g_variant_unref(value);
    }
    g_object_unref(connection);
    return 0;
}

static char* menu_path(GDBusConnection* connection, const char* name, const char* path) {
    GVariant* value = item_property(connection, name, path, "Menu");
    if (!value) {
        fprintf(stderr, "sni_tool: the item has no menu\n");
        exit(1);
    }
    // The string lives inside value, so it is copied before value is released. The caller frees
    // the copy.
    char* menu = g_strdup(g_variant_get_string(value, NULL));
    g_variant_unref(value);
    return menu;
}

/* Calls `visit` for every top-level entry of the item's menu; stops when it returns TRUE. */
typedef gboolean (*Visit)(gint32 id, const char* type, gboolean enabled, const char* label,
                          gpointer data);

// Fetches the layout once and walks the root's children in order. The strings handed to visit may
// point into the reply, so a visitor that needs them later must copy them.
static void each_entry(GDBusConnection* connection, const char* name, const char* menu, Visit visit,
                       gpointer data) {
    // Parent 0 is the root, depth -1 asks for the full tree, and the empty name list asks for all
    // properties. The reply holds a revision and then the root as (id, properties, children),
    // hence the child indexes 1 and 2 below.
    GVariant* layout =
        call(connection, name, menu, "com.canonical.dbusmenu", "GetLayout",
             g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(NULL, 0)), "(u(ia{sv}av))");
    GVariant* root = g_variant_get_child_value(layout, 1);
    GVariant* children = g_variant_get_child_value(root, 2);
    for (gsize i = 0; i < g_variant_n_children(children); i++) {
        GVariant* boxed = g_variant_get_child_value(children, i);
        // Children arrive as an array of variants, so each one has to be unboxed before its fields
        // can be read.
        GVariant* child = g_variant_get_variant(boxed);
        gint32 id = 0;
        GVariant* properties = NULL;
        g_variant_get_child(child, 0, "i", &id);
        properties = g_variant_get_child_value(child, 1);
        // The menu protocol lets an application leave out properties that have their default
        // value. g_variant_lookup leaves its target alone when a key is missing, so these initial
        // values stand in for them.
        const char* type = "standard";
        const char* label = "";
        gboolean enabled = TRUE;
        gboolean visible = TRUE;
        g_variant_lookup(properties, "type", "&s", &type);
        g_variant_lookup(properties, "label", "&s", &label);
        g_variant_lookup(properties, "enabled", "b", &enabled);
        g_variant_lookup(properties, "visible", "b", &visible);
        // Hidden entries never reach visit, so they are neither printed nor clickable.
        gboolean done = visible ? visit(id, type, enabled, label, data) : FALSE;
        g_variant_unref(properties);
        g_variant_unref(child);
        g_variant_unref(boxed);
        // Leaves only after this entry's references are dropped.
        if (done) break;
    }
    g_variant_unref(children);
    g_variant_unref(root);
    g_variant_unref(layout);
}

// Returns FALSE so that the walk goes on to the last entry. A line looks like
// "3|standard|enabled|Quit".
static gboolean print_entry(gint32 id, const char* type, gboolean enabled, const char* label,
                            gpointer data) {
    (void)data;
    printf("%d|%s|%s|%s\n", id, type, enabled ? "enabled" : "disabled", label);
    return FALSE;
}

static int menu(const char* name, const char* path) {
    GDBusConnection* connection = bus();
    char* menu = menu_path(connection, name, path);
    each_entry(connection, name, menu, print_entry, NULL);
    g_free(menu);
    g_object_unref(connection);
    return 0;
}

// Carries the wanted label into find_entry and the matching id back out. The id stays at -1 when
// nothing matches.
struct Search {
    const char* label;
    gint32 id;
};

static gboolean find_entry(gint32 id, const char* type, gboolean enabled, const char* label,
                           gpointer data) {
    (void)type, (void)enabled;
    struct Search* search = data;
    // The match is exact, so a mnemonic underscore counts: an entry sent as "_Quit" is not found
    // by "Quit". The first match ends the walk, and disabled entries match too.
    if (strcmp(label, search->label) != 0) return FALSE;
    search->id = id;
    return TRUE;
}

static int click(const char* name, const char* path, const char* label) {
    GDBusConnection* connection = bus();
    char* menu = menu_path(connection, name, path);
    struct Search search = {label, -1};
    each_entry(connection, name, menu, find_entry, &search);
    if (search.id < 0) {
        fprintf(stderr, "sni_tool: no entry \"%s\"\n", label);
        return 1;
    }
    // Event takes the entry id, the event name, a data variant that is just a filler 0 here, and a
    // timestamp. g_get_real_time counts microseconds, so it is divided down to seconds and cast to
    // the 32 bits that "u" reads from the argument list. The call waits for the application's
    // reply.
    GVariant* reply = call(connection, name, menu, "com.canonical.dbusmenu", "Event",
                           g_variant_new("(isvu)", search.id, "clicked", g_variant_new_int32(0),
                                         (guint32)(g_get_real_time() / 1000000)),
                           NULL);
    g_variant_unref(reply);
    g_free(menu);
    g_object_unref(connection);
    return 0;
}

static int activate(const char* name, const char* path) {
    GDBusConnection* connection = bus();
    // The two integers are the screen position of the click, given here as 0, 0.
    GVariant* reply = call(connection, name, path, "org.kde.StatusNotifierItem", "Activate",
                           g_variant_new("(ii)", 0, 0), NULL);
    g_variant_unref(reply);
    g_object_unref(connection);
    return 0;
}

static int pixmap(const char* name, const char* path, const char* file) {
    GDBusConnection* connection = bus();
    GVariant* value = item_property(connection, name, path, "IconPixmap");
    // The type check guards the unpacking below, which relies on each element being (width,
    // height, bytes).
    if (!value || !g_variant_is_of_type(value, G_VARIANT_TYPE("a(iiay)"))) return 1;
    gint32 best_width = 0, best_height = 0;
    GVariant* best = NULL;
    GVariantIter iter;
    g_variant_iter_init(&iter, value);
    gint32 width, height;
    GVariant* bytes;
    // Each step hands over a new reference to bytes, which is either kept as best or dropped at
    // once.
    while (g_variant_iter_next(&iter, "(ii@ay)", &width, &height, &bytes)) {
        // Compares areas: of 16x16 (256), 48x48 (2304) and 22x22 (484), the 48x48 one stays. On a
        // tie the first wins. An empty list or one with only zero-sized images leaves best NULL.
        if (width * height > best_width * best_height) {
            if (best) g_variant_unref(best);
            best = bytes;
            best_width = width;
            best_height = height;
        } else {
            g_variant_unref(bytes);
        }
    }
    g_variant_unref(value);
    if (!best) return 1;
    gsize size = 0;
    // The pointer refers to memory inside best, so best is released only after the pixels are
    // written.
    const guint8* argb = g_variant_get_fixed_array(best, &size, 1);
    // Four bytes per pixel are required, so 22x22 needs 1936. The loop below relies on this to
    // read whole pixels and to match the header.
    if (size != (gsize)best_width * best_height * 4) return 1;
    FILE* out = fopen(file, "wb");
    if (!out) return 1;
    fprintf(out, "P7\nWIDTH %d\nHEIGHT %d\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n",
            best_width, best_height);
    for (gsize i = 0; i < size; i += 4) {
        // Each pixel arrives with alpha first, while PAM's RGB_ALPHA wants it last: the bytes 80
        // FF 00 10 become FF 00 10 80.
        const guint8 rgba[4] = {argb[i + 1], argb[i + 2], argb[i + 3], argb[i]};
        fwrite(rgba, 1, 4, out);
    }
    fclose(out);
    g_variant_unref(best);
    g_object_unref(connection);
    printf("%dx%d\n", best_width, best_height);
    return 0;
}

// Each command needs its exact argument count. Anything else falls through to the usage text and
// status 2, which keeps a wrong command line apart from the 1 used for failed operations.
int main(int argc, char** argv) {
    if (argc == 3 && strcmp(argv[1], "watch") == 0) return watch(argv[2]);
    if (argc == 4 && strcmp(argv[1], "props") == 0) return props(argv[2], argv[3]);
    if (argc == 4 && strcmp(argv[1], "menu") == 0) return menu(argv[2], argv[3]);
    if (argc == 5 && strcmp(argv[1], "click") == 0) return click(argv[2], argv[3], argv[4]);
    if (argc == 4 && strcmp(argv[1], "activate") == 0) return activate(argv[2], argv[3]);
    if (argc == 5 && strcmp(argv[1], "pixmap") == 0) return pixmap(argv[2], argv[3], argv[4]);
    fprintf(stderr, "usage: sni_tool watch FILE | props|menu NAME PATH | click NAME PATH LABEL\n");
    return 2;
}
