// SPDX-License-Identifier: GPL-3.0-or-later
#include "link/SshFacts.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>

#include "link/Endpoint.hpp"

namespace mev::ssh {
namespace {

// Longer output makes parseConfig() fail as a whole, while files beyond kMaxFiles are just left
// out of their list.
constexpr std::size_t kMaxConfigLines = 4096;
constexpr std::size_t kMaxFiles = 32;

// The lines are views into `text`, which must outlive them. A final newline adds no empty line:
// "a\n\nb\n" gives "a", "" and "b". parsePublicKey() relies on this when it asks for exactly one
// line.
std::vector<std::string_view> linesOf(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

std::vector<std::string_view> wordsOf(std::string_view line) {
    std::vector<std::string_view> words;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        const std::size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
        if (i > start) words.push_back(line.substr(start, i - start));
    }
    return words;
}

// Bytes from 0x80 up pass, so UTF-8 paths are accepted, while tabs and other control characters
// fail. The unsigned type matters: as signed chars those bytes would be negative and fail the
// first test.
bool printable(std::string_view text) {
    return std::all_of(text.begin(), text.end(),
                       [](unsigned char c) { return c >= 0x20 && c != 0x7f; });
}

// Empty text is refused, since all_of() alone would accept it; the callers need no test of their
// own.
bool allOf(std::string_view text, bool (*allowed)(unsigned char)) {
    return !text.empty() && std::all_of(text.begin(), text.end(), allowed);
}

// Checks the alphabet only: neither the length nor the place of "=" is looked at, and nothing is
// decoded.
bool base64Char(unsigned char c) {
    return std::isalnum(c) || c == '+' || c == '/' || c == '=';
}

bool keyTypeChar(unsigned char c) {
    return std::isalnum(c) || c == '-' || c == '@' || c == '.' || c == '_';
}

// Host fields of known_hosts: names, "[name]:port", patterns and "|1|salt|hash".
bool hostFieldChar(unsigned char c) {
    return std::isalnum(c) ||
           std::string_view(".-_:[]|+/=,*?!").find(static_cast<char>(c)) != std::string_view::npos;
}

// The whole text must be the number: "22" passes, while "22x", " 22", "0" and "70000" give
// nothing.
std::optional<int> portOf(std::string_view text) {
    int port = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
    if (error != std::errc() || end != text.data() + text.size() || port < 1 || port > 65535)
        return std::nullopt;
    return port;
}

std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// The rest of a line after its keyword, as ssh -G prints a value that may hold spaces.
std::string_view valueOf(std::string_view line, std::string_view keyword) {
    // Needs a line that starts with `keyword` itself, because the cut is made by length.
    std::string_view rest = line.substr(keyword.size());
    while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
    return rest;
}

// With home "/home/a", "~/.ssh/x" becomes "/home/a/.ssh/x", as substr(1) keeps the slash. A form
// such as "~bob/x" comes back unchanged, and parseConfig() then drops it for not being absolute.
std::string expandHome(std::string_view path, const std::string& home) {
    if (path == "~") return home;
    if (path.substr(0, 2) == "~/") return home + std::string(path.substr(1));
    return std::string(path);
}

}  // namespace

// ssh expands %d to the user's home folder, so the controlpath line of the output tells
// parseConfig() what "~" stands for. The "--" keeps a destination that begins with a dash from
// being read as an option.
std::vector<std::string> configArguments(const std::string& destination) {
    return {"-G", "-o", "ControlPath=%d", "--", destination};
}

// Works in two passes: the loop collects values, and paths are expanded only after it, since the
// home folder may be printed below the files that need it. Unknown keywords are ignored.
std::optional<Config> parseConfig(std::string_view output) {
    Config config;
    bool sawPort = false;
    std::vector<std::string_view> identities;
    const auto lines = linesOf(output);
    if (lines.size() > kMaxConfigLines) return std::nullopt;
    for (std::string_view line : lines) {
        const auto words = wordsOf(line);
        if (words.size() < 2) continue;
        const std::string keyword = lower(words[0]);
        const std::string_view value = valueOf(line, words[0]);
        // A skipped value leaves its field as it was, so an unprintable user or host name is
        // caught by the checks after the loop.
        if (!printable(value)) continue;
        if (keyword == "user") {
            config.user = std::string(value);
        } else if (keyword == "hostname") {
            config.hostname = std::string(value);
        } else if (keyword == "port") {
            auto port = portOf(value);
            if (!port) return std::nullopt;
            config.port = *port;
            sawPort = true;
        } else if (keyword == "controlpath") {
            config.home = std::string(value);
        } else if (keyword == "identityfile") {
            // An identityfile line holds one path, which may contain spaces, so the value is kept
            // whole. The known_hosts keywords below list several files on one line and are split
            // into words.
            if (identities.size() < kMaxFiles && value.size() <= kMaxPathBytes)
                identities.push_back(value);
        } else if (keyword == "userknownhostsfile" || keyword == "globalknownhostsfile") {
            auto& files = keyword == "userknownhostsfile" ? config.userKnownHostsFiles
                                                          : config.globalKnownHostsFiles;
            for (auto word : wordsOf(value)) {
                if (files.size() < kMaxFiles && word.size() <= kMaxPathBytes && word != "none")
                    files.emplace_back(word);
            }
        } else if (keyword == "hashknownhosts") {
            config.hashKnownHosts = lower(value) == "yes";
        } else if (keyword == "proxyjump" || keyword == "proxycommand") {
            if (lower(value) != "none") config.proxied = true;
        } else if (keyword == "hostkeyalias") {
            if (lower(value) != "none") config.hostKeyAlias = true;
        }
    }
    // A separate flag records the port, so that output without a port line is not mistaken for one
    // that named a port.
    if (config.user.empty() || config.user.size() > kMaxHostBytes || !sawPort) return std::nullopt;
    // Behind a proxy the name may be something only the proxy understands, so its characters are
    // not checked. The next line still applies the empty and length limits, which plainHostName()
    // would otherwise have covered.
    if (!plainHostName(config.hostname) && !config.proxied) return std::nullopt;
    if (config.hostname.empty() || config.hostname.size() > kMaxHostBytes) return std::nullopt;
    // Without its home nothing relative to it can be found.
    if (config.home.empty() || config.home.front() != '/' || config.home.size() > kMaxPathBytes)
        return std::nullopt;
    for (auto identity : identities) {
        std::string path = expandHome(identity, config.home);
        if (!path.empty() && path.front() == '/') config.identityFiles.push_back(std::move(path));
    }
    // Each list is rebuilt aside and then replaced, because it is being iterated over. Paths that
    // are still relative after expansion are dropped.
    for (auto* files : {&config.userKnownHostsFiles, &config.globalKnownHostsFiles}) {
        std::vector<std::string> expanded;
        for (const auto& file : *files) {
            std::string path = expandHome(file, config.home);
            if (!path.empty() && path.front() == '/') expanded.push_back(std::move(path));
        }
        *files = std::move(expanded);
    }
    return config;
}

// The form ssh itself uses in known_hosts: port 22 gives "example.org", port 2222 gives
// "[example.org]:2222". A lookup under the other form would miss the key.
std::string knownHostsName(const std::string& host, int port) {
    if (port == 22) return host;
    return "[" + host + "]:" + std::to_string(port);
}

// The colon admits IPv6 addresses. A leading dash is refused because a command given such a name
// could take it for an option.
bool plainHostName(std::string_view host) {
    if (host.empty() || host.size() > kMaxHostBytes || host.front() == '-') return false;
    return std::all_of(host.begin(), host.end(), [](unsigned char c) {
        return std::isalnum(c) || c == '.' || c == '-' || c == '_' || c == ':';
    });
}

std::vector<ScannedKey> parseKeyscan(std::string_view output) {
    std::vector<ScannedKey> keys;
    for (std::string_view line : linesOf(output)) {
        if (line.empty() || line.front() == '#' || line.size() > kMaxKeyLineBytes) continue;
        const auto words = wordsOf(line);
        if (words.size() != 3) continue;
        if (!allOf(words[0], hostFieldChar) || !allOf(words[1], keyTypeChar) ||
            !allOf(words[2], base64Char))
            continue;
        // Joined with single spaces, so that lines differing only in their spacing compare as
        // equal in the test below.
        const std::string joined =
            std::string(words[0]) + " " + std::string(words[1]) + " " + std::string(words[2]);
        // The same key twice (an address and a name, say) is shown and written once.
        if (std::any_of(keys.begin(), keys.end(),
                        [&](const ScannedKey& key) { return key.line == joined; }))
            continue;
        keys.push_back({joined, std::string(words[1])});
        if (keys.size() == kMaxKeys) break;
    }
    return keys;
}

// Expects lines such as "256 SHA256:abc some comment (ED25519)". The comment may hold any number
// of words, so the type is taken from the last word and not from a fixed position. Lines of
// another shape are skipped.
std::vector<Fingerprint> parseFingerprints(std::string_view output) {
    std::vector<Fingerprint> prints;
    for (std::string_view line : linesOf(output)) {
        const auto words = wordsOf(line);
        if (words.size() < 3 || !printable(line)) continue;
        if (!allOf(words[0], [](unsigned char c) { return std::isdigit(c) != 0; })) continue;
        const std::string_view print = words[1];
        if (print.substr(0, 7) != "SHA256:" || print.size() > 64 ||
            !allOf(print.substr(7), base64Char))
            continue;
        std::string_view type = words.back();
        // At least three characters, so that something is left between the parentheses.
        if (type.size() < 3 || type.front() != '(' || type.back() != ')') continue;
        type = type.substr(1, type.size() - 2);
        if (!allOf(type, keyTypeChar)) continue;
        prints.push_back({std::string(type), std::string(print)});
        if (prints.size() == kMaxKeys) break;
    }
    return prints;
}

std::vector<KnownLine> parseFoundLines(std::string_view output, const std::string& file) {
    std::vector<KnownLine> found;
    const auto lines = linesOf(output);
    constexpr std::string_view kFound = " found: line ";
    for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
        std::string_view line = lines[i];
        if (line.substr(0, 7) != "# Host ") continue;
        const std::size_t at = line.rfind(kFound);
        if (at == std::string_view::npos) continue;
        std::string_view number = line.substr(at + kFound.size());
        while (!number.empty() && number.back() == ' ') number.remove_suffix(1);
        int value = 0;
        auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
        if (error != std::errc() || end != number.data() + number.size() || value < 1) continue;
        std::string_view text = lines[i + 1];
        if (!printable(text) || text.size() > kMaxKeyLineBytes) continue;
        found.push_back({file, value, std::string(text)});
        // Steps over the line just stored, so that it is not examined as a heading.
        ++i;
        if (found.size() == kMaxKeys) break;
    }
    return found;
}

// Accepts one line that begins with a key type and base64 data. The first character must be a
// letter, which turns away comments, and a private key file fails by having several lines. The
// key's own comment is kept.
std::optional<std::string> parsePublicKey(std::string_view text) {
    if (text.size() > kMaxKeyLineBytes) return std::nullopt;
    const auto lines = linesOf(text);
    if (lines.size() != 1 || !printable(lines[0])) return std::nullopt;
    const auto words = wordsOf(lines[0]);
    if (words.size() < 2 || !std::isalpha(static_cast<unsigned char>(words[0].front())) ||
        !allOf(words[0], keyTypeChar) || !allOf(words[1], base64Char))
        return std::nullopt;
    std::string line(lines[0]);
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.pop_back();
    return line;
}

// "restrict" turns everything off, "port-forwarding" turns forwarding back on, and "permitopen"
// narrows it to one loopback port; the forced command leaves no shell. `publicKey` must be a
// single line, as parsePublicKey() returns it.
std::string authorizedKeysLine(const std::string& publicKey) {
    return std::string("restrict,port-forwarding,command=\"/bin/false\",permitopen=\"127.0.0.1:") +
           std::to_string(endpoint::kRemotePort) + "\" " + publicKey;
}

// "/home/a/.ssh/id" gives "/home/a/.ssh". A file directly under the root gives "/" and not an
// empty string, and a bare name gives the current folder.
std::string folderOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

}  // namespace mev::ssh
