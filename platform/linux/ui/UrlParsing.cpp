// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/linux/ui/UrlParsing.hpp"

#include <glib.h>

#include <memory>

namespace mev::ui {

namespace {

struct UriUnref {
    void operator()(GUri* uri) const { g_uri_unref(uri); }
};
using UriPtr = std::unique_ptr<GUri, UriUnref>;

UriPtr parse(const char* text) {
    if (!text || !*text) return nullptr;
    // Keep escapes as they are: the engine hands over canonical URLs, and a decoded path
    // could fail on bytes that are not text.
    return UriPtr(g_uri_parse(text, G_URI_FLAGS_ENCODED, nullptr));
}

}  // namespace

std::optional<Url> parseUrl(const char* text) {
    UriPtr uri = parse(text);
    if (!uri) return std::nullopt;
    Url url;
    url.text = text;
    url.scheme = g_uri_get_scheme(uri.get());
    if (const char* host = g_uri_get_host(uri.get()); host && *host) url.host = host;
    if (int port = g_uri_get_port(uri.get()); port >= 0) url.port = port;
    return url;
}

SecurityOrigin parseOrigin(const std::string& origin) {
    UriPtr uri = parse(origin.c_str());
    if (!uri) return {};
    const char* host = g_uri_get_host(uri.get());
    if (!host || !*host) return {};
    SecurityOrigin result;
    result.protocol = g_uri_get_scheme(uri.get());
    result.host = host;
    int port = g_uri_get_port(uri.get());
    if (port < 0) {
        if (result.protocol == "http") {
            port = 80;
        } else if (result.protocol == "https") {
            port = 443;
        } else {
            port = 0;
        }
    }
    result.port = port;
    return result;
}

}  // namespace mev::ui
