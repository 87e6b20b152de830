// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <functional>

#include <gio/gio.h>

namespace mev::dbus {

// The reply, or the error with a null reply. The reply is borrowed for the call.
using ReplyHandler = std::function<void(GVariant* reply, const GError* error)>;

// An asynchronous method call whose reply comes to `handler` on the calling thread's main
// context. `parameters` may be floating; the call takes it.
void call(GDBusConnection* bus, const char* destination, const char* path,
          const char* interfaceName, const char* method, GVariant* parameters,
          const GVariantType* replyType, GCancellable* cancellable, ReplyHandler handler);

}  // namespace mev::dbus
