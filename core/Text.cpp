#include "core/Text.hpp"

#include <utf8proc.h>

namespace mev::text {
namespace {

// Walks the text cluster by cluster; `onBoundary` gets the byte offset where each cluster
// starts and returns false to stop.
template <typename F>
void forEachCluster(std::string_view utf8, F onBoundary) {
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
        if (boundary && !onBoundary(static_cast<std::size_t>(offset))) return;
        previous = codepoint;
        offset += length;
    }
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

bool isIdentifier(std::string_view text, std::size_t minLength, std::size_t maxLength) {
    if (text.size() < minLength || text.size() > maxLength) return false;
    for (char c : text) {
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                        (c >= '0' && c <= '9') || c == '_' || c == '-';
        if (!ok) return false;
    }
    return true;
}

}  // namespace mev::text
