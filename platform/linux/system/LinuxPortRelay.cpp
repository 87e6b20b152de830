// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/linux/system/LinuxPortRelay.hpp"

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gio/gunixsocketaddress.h>
#include <netinet/in.h>
#include <unistd.h>

#include "platform/linux/system/LoopbackPeer.hpp"

namespace mev {
namespace {

// What one read moves at most; the next read waits until it has been written.
constexpr std::size_t kChunkBytes = 64 * 1024;
// Room for the burst of connections a page load opens at once.
constexpr int kBacklog = 128;

struct Joint;

// One direction of a joint: what is read from one connection is written to the other. A kept-
// alive connection waits for most of its life, so a pump has room for a chunk only while data
// is on its way: it waits for data to come before it takes the room, and gives it back once
// nothing more is there to read.
struct Pump {
    GInputStream* from = nullptr;
    GOutputStream* to = nullptr;
    GSocket* toSocket = nullptr;
    std::unique_ptr<char[]> buffer;
    bool ended = false;
};

// A pending read or write of one pump; it keeps the joint alive until it completes.
struct Ticket {
    std::shared_ptr<Joint> joint;
    Pump* pump;
};

}  // namespace

struct LinuxPortRelay::Shared : std::enable_shared_from_this<LinuxPortRelay::Shared> {
    std::string socketPath;
    uid_t user = ::geteuid();
    glib::ObjectPtr<GSocketClient> client = glib::adopt(g_socket_client_new());
    std::map<Joint*, std::shared_ptr<Joint>> joints;
};

namespace {

using Shared = LinuxPortRelay::Shared;

// An accepted connection and the Unix-socket connection it is joined to.
struct Joint : std::enable_shared_from_this<Joint> {
    std::weak_ptr<Shared> owner;
    glib::ObjectPtr<GSocketConnection> outside;
    glib::ObjectPtr<GSocketConnection> inside;
    glib::ObjectPtr<GCancellable> cancellable = glib::adopt(g_cancellable_new());
    Pump up;    // outside to inside
    Pump down;  // inside to outside
    int pending = 0;
    bool failed = false;
    bool closed = false;

    void fail() {
        failed = true;
        g_cancellable_cancel(cancellable.get());
        settle();
    }

    // Once nothing is pending, a failed joint or one whose both directions ended is closed and
    // let go.
    void settle() {
        if (pending > 0 || closed) return;
        if (!failed && !(up.ended && down.ended)) return;
        closed = true;
        if (inside) g_io_stream_close(G_IO_STREAM(inside.get()), nullptr, nullptr);
        g_io_stream_close(G_IO_STREAM(outside.get()), nullptr, nullptr);
        if (auto shared = owner.lock()) shared->joints.erase(this);
    }
};

void readSome(const std::shared_ptr<Joint>& joint, Pump& pump);

void wrote(GObject* source, GAsyncResult* result, gpointer data) {
    const auto ticket = glib::unbox<Ticket>(data);
    Joint& joint = *ticket->joint;
    --joint.pending;
    const bool ok =
        g_output_stream_write_all_finish(G_OUTPUT_STREAM(source), result, nullptr, nullptr);
    if (joint.failed) return joint.settle();
    if (!ok) return joint.fail();
    readSome(ticket->joint, *ticket->pump);
}

gboolean dataCame(GObject*, gpointer data) {
    auto* ticket = static_cast<Ticket*>(data);
    --ticket->joint->pending;
    glib::guarded([&] { readSome(ticket->joint, *ticket->pump); });
    return G_SOURCE_REMOVE;
}

// Until data comes (or the joint is cancelled); the pump then reads again.
void awaitData(const std::shared_ptr<Joint>& joint, Pump& pump) {
    ++joint->pending;
    GSource* source = g_pollable_input_stream_create_source(G_POLLABLE_INPUT_STREAM(pump.from),
                                                            joint->cancellable.get());
    g_source_set_callback(source, G_SOURCE_FUNC(dataCame), glib::box(Ticket{joint, &pump}),
                          glib::destroyBox<Ticket>);
    g_source_attach(source, nullptr);
    g_source_unref(source);
}

void readSome(const std::shared_ptr<Joint>& joint, Pump& pump) {
    if (joint->failed) return joint->settle();
    if (!pump.buffer) pump.buffer = std::make_unique_for_overwrite<char[]>(kChunkBytes);
    glib::ErrorSlot error;
    const gssize count = g_pollable_input_stream_read_nonblocking(
        G_POLLABLE_INPUT_STREAM(pump.from), pump.buffer.get(), kChunkBytes,
        joint->cancellable.get(), error.out());
    if (count < 0 && g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_WOULD_BLOCK)) {
        pump.buffer.reset();
        return awaitData(joint, pump);
    }
    if (count < 0) return joint->fail();
    if (count == 0) {
        // The end of what this side sends: the other side's reader sees it too, while the
        // other direction goes on.
        pump.buffer.reset();
        g_socket_shutdown(pump.toSocket, FALSE, TRUE, nullptr);
        pump.ended = true;
        return joint->settle();
    }
    ++joint->pending;
    g_output_stream_write_all_async(pump.to, pump.buffer.get(), static_cast<gsize>(count),
                                    G_PRIORITY_DEFAULT, joint->cancellable.get(), wrote,
                                    glib::box(Ticket{joint, &pump}));
}

void setPump(Pump& pump, GSocketConnection* from, GSocketConnection* to) {
    pump.from = g_io_stream_get_input_stream(G_IO_STREAM(from));
    pump.to = g_io_stream_get_output_stream(G_IO_STREAM(to));
    pump.toSocket = g_socket_connection_get_socket(to);
}

// Whether the program listening on the Unix socket runs as `user`: the folder it is in is
// meant to keep others out, and this does not rest on that alone.
bool listenerIsUser(GSocketConnection* connection, uid_t user) {
    glib::ObjectPtr<GCredentials> credentials =
        glib::adopt(g_socket_get_credentials(g_socket_connection_get_socket(connection), nullptr));
    if (!credentials) return false;
    glib::ErrorSlot error;
    const uid_t uid = g_credentials_get_unix_user(credentials.get(), error.out());
    return !error && uid == user;
}

void connected(GObject* source, GAsyncResult* result, gpointer data) {
    const auto joint = glib::unbox<std::shared_ptr<Joint>>(data);
    --(*joint)->pending;
    GSocketConnection* connection =
        g_socket_client_connect_finish(G_SOCKET_CLIENT(source), result, nullptr);
    if (connection) (*joint)->inside = glib::adopt(connection);
    if ((*joint)->failed) return (*joint)->settle();
    // Nothing listens (between two SSH clients, say): the connection fails here, on our side.
    if (!connection) return (*joint)->fail();
    if (!listenerIsUser(connection, ::geteuid())) return (*joint)->fail();
    setPump((*joint)->up, (*joint)->outside.get(), connection);
    setPump((*joint)->down, connection, (*joint)->outside.get());
    readSome(*joint, (*joint)->up);
    readSome(*joint, (*joint)->down);
}

std::optional<sockaddr_in> inetAddress(GSocketAddress* address) {
    if (!address || g_socket_address_get_family(address) != G_SOCKET_FAMILY_IPV4)
        return std::nullopt;
    sockaddr_in native{};
    if (!g_socket_address_to_native(address, &native, sizeof native, nullptr)) return std::nullopt;
    return native;
}

// Whether the program at the other end of `connection` runs as `user`.
bool peerIsUser(GSocketConnection* connection, uid_t user) {
    auto remote = glib::adopt(g_socket_connection_get_remote_address(connection, nullptr));
    auto local = glib::adopt(g_socket_connection_get_local_address(connection, nullptr));
    const auto peer = inetAddress(remote.get());
    const auto here = inetAddress(local.get());
    if (!peer || !here) return false;
    const auto owner = LoopbackPeer::owner(*peer, *here);
    return owner && *owner == user;
}

gboolean incoming(GSocketService*, GSocketConnection* connection, GObject*, gpointer data) {
    glib::guarded([&] {
        Shared& shared = *static_cast<Shared*>(data);
        // Not a byte is read from a program of another user: the tunnel is this user's alone.
        if (!peerIsUser(connection, shared.user)) {
            g_io_stream_close(G_IO_STREAM(connection), nullptr, nullptr);
            return;
        }
        auto joint = std::make_shared<Joint>();
        joint->outside = glib::retain(connection);
        shared.joints.emplace(joint.get(), joint);
        joint->owner = shared.weak_from_this();
        auto address = glib::adopt(g_unix_socket_address_new(shared.socketPath.c_str()));
        ++joint->pending;
        g_socket_client_connect_async(shared.client.get(), G_SOCKET_CONNECTABLE(address.get()),
                                      joint->cancellable.get(), connected,
                                      glib::box(std::shared_ptr<Joint>(joint)));
    });
    return TRUE;
}

}  // namespace

LinuxPortRelay::LinuxPortRelay(PortRelaySpec spec)
    : spec_(std::move(spec)), shared_(std::make_shared<Shared>()) {
    shared_->socketPath = spec_.socketPath;
    g_socket_client_set_enable_proxy(shared_->client.get(), FALSE);
}

LinuxPortRelay::~LinuxPortRelay() {
    release();
}

PortHold LinuxPortRelay::hold() {
    if (service_) return PortHold::Held;
    auto service = glib::adopt(g_socket_service_new());
    g_socket_listener_set_backlog(G_SOCKET_LISTENER(service.get()), kBacklog);
    auto address = glib::adopt(
        g_inet_socket_address_new_from_string("127.0.0.1", static_cast<guint>(spec_.port)));
    GSocketAddress* effective = nullptr;
    glib::ErrorSlot error;
    if (!g_socket_listener_add_address(G_SOCKET_LISTENER(service.get()), address.get(),
                                       G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_TCP, nullptr,
                                       &effective, error.out())) {
        return g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_ADDRESS_IN_USE)
                   ? PortHold::Taken
                   : PortHold::Failed;
    }
    auto bound = glib::adopt(effective);
    port_ = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(bound.get()));
    incoming_ = glib::connectSignal(service.get(), "incoming", incoming, shared_.get());
    service_ = std::move(service);
    // A new service is already accepting.
    return PortHold::Held;
}

void LinuxPortRelay::release() {
    if (service_) {
        incoming_.reset();
        g_socket_service_stop(service_.get());
        g_socket_listener_close(G_SOCKET_LISTENER(service_.get()));
        service_.reset();
        port_ = 0;
    }
    // Failing a joint can let it go: take them out first.
    auto joints = std::exchange(shared_->joints, {});
    for (auto& [raw, joint] : joints) joint->fail();
}

}  // namespace mev
