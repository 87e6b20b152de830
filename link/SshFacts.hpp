// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// What mev reads from OpenSSH's own tools. Everything they print comes from the user's
// configuration or from the server, so it is checked, bounded and only ever shown as text or
// passed as one argument, never to a shell.
namespace mev::ssh {

inline constexpr const char* kSsh = "/usr/bin/ssh";
inline constexpr const char* kKeyscan = "/usr/bin/ssh-keyscan";
inline constexpr const char* kKeygen = "/usr/bin/ssh-keygen";

// The longest path, host name, key line or known_hosts line mev takes from the tools.
inline constexpr std::size_t kMaxPathBytes = 1024;
inline constexpr std::size_t kMaxHostBytes = 255;
inline constexpr std::size_t kMaxKeyLineBytes = 16 * 1024;
inline constexpr std::size_t kMaxKeys = 16;

// The settings `ssh -G` resolves for a destination.
struct Config {
    std::string user;
    std::string hostname;
    int port = 22;
    std::string home;                        // ssh's own home folder, which it expands "~" to
    std::vector<std::string> identityFiles;  // "~" expanded, in ssh's order
    std::vector<std::string> userKnownHostsFiles;
    std::vector<std::string> globalKnownHostsFiles;
    bool hashKnownHosts = false;
    bool proxied = false;  // ProxyJump or ProxyCommand: ssh does not reach the host itself
    bool hostKeyAlias = false;
};

// The arguments of `ssh -G` for `destination`. ControlPath is set to ssh's "%d" (its home
// folder), which -G prints expanded: identity files come back with "~" unexpanded.
std::vector<std::string> configArguments(const std::string& destination);

// Nothing when the output lacks a user, a host name or a valid port, or any of them is
// unreasonable.
std::optional<Config> parseConfig(std::string_view output);

// The name known_hosts files hold for a host: "host", or "[host]:port" off port 22.
std::string knownHostsName(const std::string& host, int port);

// Whether ssh's host name may be handed to ssh-keyscan: letters, digits and ".-_:" only
// (names, IPv4 and IPv6 addresses), not starting with "-".
bool plainHostName(std::string_view host);

// One host key line of ssh-keyscan's output, as known_hosts takes it.
struct ScannedKey {
    std::string line;  // "name type base64", no line feed
    std::string type;  // "ssh-ed25519", …
};

// The key lines of ssh-keyscan's output (its comments and anything malformed are left out),
// at most kMaxKeys.
std::vector<ScannedKey> parseKeyscan(std::string_view output);

// One line of `ssh-keygen -l`: "256 SHA256:… name (ED25519)".
struct Fingerprint {
    std::string type;         // "ED25519"
    std::string fingerprint;  // "SHA256:…"
};

// The fingerprints in ssh-keygen -l's output, in order; malformed lines are left out.
std::vector<Fingerprint> parseFingerprints(std::string_view output);

// A line of a known_hosts file that holds a key of a host (`ssh-keygen -F`).
struct KnownLine {
    std::string file;
    int number = 0;
    std::string text;
};

// The lines `ssh-keygen -F NAME -f FILE` found ("# Host NAME found: line N" and the line).
std::vector<KnownLine> parseFoundLines(std::string_view output, const std::string& file);

// A public key file's one line, "type base64 [comment]", or nothing.
std::optional<std::string> parsePublicKey(std::string_view text);

// The line for the server's ~/.ssh/authorized_keys: the key may do what mev needs of it,
// the one forward to the messenger, and nothing else.
std::string authorizedKeysLine(const std::string& publicKey);

// The folder of a path ("/a/b" of "/a/b/c").
std::string folderOf(const std::string& path);

}  // namespace mev::ssh
