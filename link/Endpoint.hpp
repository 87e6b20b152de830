// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The local end of the SSH forward and the server's paths behind it. Every request address and
// the web client's origin derive from these.
namespace mev::endpoint {

inline constexpr const char* kScheme = "http";
inline constexpr const char* kHost = "127.0.0.1";
inline constexpr int kLocalPort = 18787;
inline constexpr int kRemotePort = 8787;
inline constexpr const char* kBase = "http://127.0.0.1:18787";
// mev itself holds the local end and joins each connection to it to ssh's forward, which
// listens on a Unix socket in a folder of the user's runtime folder that only the user can
// enter: no other user can take the port between two clients or use the tunnel.
inline constexpr const char* kSocketFolder = "/mev/tunnel";
inline constexpr const char* kSocketName = "/forward";
// ssh's -L value is the socket's path followed by this: the server's own loopback.
inline constexpr const char* kForwardTarget = ":127.0.0.1:8787";

inline constexpr const char* kHealthPath = "/api/health";
inline constexpr const char* kActivityPath = "/api/activity?after=";
inline constexpr const char* kFilesPath = "/api/files/";

}  // namespace mev::endpoint
