// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/Text.hpp"

#include <algorithm>

#include <utf8proc.h>

namespace mev::text {
namespace {

// Walks the text code point by code point; `visit` gets the byte offset and length of each and
// whether a user-perceived character (extended grapheme cluster) starts there, and returns
// false to stop.
template <typename F>
void forEachCodePoint(std::string_view utf8, F visit) {
    const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(utf8.data());
    const auto size = static_cast<utf8proc_ssize_t>(utf8.size());
    utf8proc_ssize_t offset = 0;
    utf8proc_int32_t previous = -1;
    utf8proc_int32_t state = 0;
    while (offset < size) {
        utf8proc_int32_t codepoint = -1;
        utf8proc_ssize_t length = utf8proc_iterate(bytes + offset, size - offset, &codepoint);
        bool boundary;
        if (length < 1) {
            // An invalid byte stands alone as one character.
            length = 1;
            codepoint = -1;
            boundary = true;
            state = 0;
        } else {
            boundary =
                previous < 0 || utf8proc_grapheme_break_stateful(previous, codepoint, &state);
        }
        if (!visit(static_cast<std::size_t>(offset), static_cast<std::size_t>(length), boundary)) {
            return;
        }
        previous = codepoint;
        offset += length;
    }
}

// Walks the text cluster by cluster; `onBoundary` gets the byte offset where each cluster
// starts and returns false to stop.
template <typename F>
void forEachCluster(std::string_view utf8, F onBoundary) {
    forEachCodePoint(utf8, [&](std::size_t offset, std::size_t, bool boundary) {
        return !boundary || onBoundary(offset);
    });
}

}  // namespace

std::size_t characterCount(std::string_view utf8) {
    std::size_t count = 0;
    forEachCluster(utf8, [&](std::size_t) {
        ++count;
        return true;
    });
    return count;
}

std::string prefix(std::string_view utf8, std::size_t limit) {
    std::size_t seen = 0;
    std::size_t end = utf8.size();
    forEachCluster(utf8, [&](std::size_t offset) {
        if (seen == limit) {
            end = offset;
            return false;
        }
        ++seen;
        return true;
    });
    return std::string(utf8.substr(0, end));
}

std::string bounded(std::string_view utf8, std::size_t maxBytes, std::size_t maxCodePoints) {
    std::string kept;
    kept.reserve(std::min(utf8.size(), maxBytes));
    std::size_t clusterStart = 0;  // where the character being kept starts in `kept`
    std::size_t codePoints = 0;    // how many of its code points are kept
    bool full = false;
    forEachCodePoint(utf8, [&](std::size_t offset, std::size_t length, bool boundary) {
        if (boundary) {
            if (kept.size() > maxBytes) {
                full = true;
                return false;
            }
            clusterStart = kept.size();
            codePoints = 0;
        }
        if (codePoints < maxCodePoints) {
            kept.append(utf8.substr(offset, length));
            ++codePoints;
        }
        return true;
    });
    // The last character kept whole or not at all.
    if (full || kept.size() > maxBytes) kept.resize(clusterStart);
    return kept;
}

bool isIdentifier(std::string_view text, std::size_t minLength, std::size_t maxLength) {
    if (text.size() < minLength || text.size() > maxLength) return false;
    for (char c : text) {
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                        (c >= '0' && c <= '9') || c == '_' || c == '-';
        if (!ok) return false;
    }
    return true;
}

std::string escapedControls(std::string_view utf8) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(utf8.size());
    const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(utf8.data());
    std::size_t offset = 0;
    while (offset < utf8.size()) {
        utf8proc_int32_t codepoint = -1;
        const utf8proc_ssize_t length = utf8proc_iterate(
            bytes + offset, static_cast<utf8proc_ssize_t>(utf8.size() - offset), &codepoint);
        if (length <= 0) {
            const unsigned char byte = bytes[offset];
            out += "\\x";
            out += kHex[byte >> 4];
            out += kHex[byte & 0xf];
            ++offset;
            continue;
        }
        const bool control = codepoint < 0x20 || (codepoint >= 0x7f && codepoint <= 0x9f);
        if (control && codepoint < 0x80) {
            out += "\\x";
            out += kHex[codepoint >> 4];
            out += kHex[codepoint & 0xf];
        } else if (control) {
            out += "\\u{00";
            out += kHex[codepoint >> 4];
            out += kHex[codepoint & 0xf];
            out += '}';
        } else if (codepoint == '\\') {
            out += "\\\\";
        } else {
            out.append(utf8.substr(offset, static_cast<std::size_t>(length)));
        }
        offset += static_cast<std::size_t>(length);
    }
    return out;
}

}  // namespace mev::text
