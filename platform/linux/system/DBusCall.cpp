// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/linux/system/DBusCall.hpp"

#include "platform/linux/system/GLibKit.hpp"

namespace mev::dbus {

namespace {

// Sends a D-Bus method call and brings its one completion back to a C++ handler. The handler
// travels as boxed user data that the completion callback takes back, so it is freed after its
// single run, on success, error or cancellation alike.
void replied(GObject* source, GAsyncResult* result, gpointer data) {
    auto handler = glib::unbox<ReplyHandler>(data);
    glib::ErrorSlot failure;
    glib::VariantPtr reply(
        g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, failure.out()));
    glib::guarded([&] { (*handler)(reply.get(), failure.get()); });
}

}  // namespace

void call(GDBusConnection* bus, const char* destination, const char* path,
          const char* interfaceName, const char* method, GVariant* parameters,
          const GVariantType* replyType, GCancellable* cancellable, ReplyHandler handler) {
    // A timeout of -1 selects GLib's default, so an unanswered call ends as an error.
    g_dbus_connection_call(bus, destination, path, interfaceName, method, parameters, replyType,
                           G_DBUS_CALL_FLAGS_NONE, -1, cancellable, replied,
                           glib::box(std::move(handler)));
}

}  // namespace mev::dbus
