#pragma once

// The local end of the SSH forward and the server's paths behind it. Every request address and
// the web client's origin derive from these.
namespace mev::endpoint {

inline constexpr const char* kScheme = "http";
inline constexpr const char* kHost = "127.0.0.1";
inline constexpr int kLocalPort = 18787;
inline constexpr int kRemotePort = 8787;
inline constexpr const char* kBase = "http://127.0.0.1:18787";
// ssh's -L value: the local end on loopback only, to the server's own loopback.
inline constexpr const char* kForward = "127.0.0.1:18787:127.0.0.1:8787";

inline constexpr const char* kHealthPath = "/api/health";
inline constexpr const char* kActivityPath = "/api/activity?after=";
inline constexpr const char* kFilesPath = "/api/files/";

}  // namespace mev::endpoint
