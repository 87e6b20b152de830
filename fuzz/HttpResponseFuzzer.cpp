// SPDX-License-Identifier: GPL-3.0-or-later
// http::ResponseReader on arbitrary bytes from the tunnel's socket. The first byte chooses a HEAD
// request and whether the connection ends after the bytes, the second the size of the pieces
// they arrive in. The outcome must not depend on how the bytes were split.
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/Invariant.hpp"
#include "platform/linux/system/HttpWire.hpp"

using mev::fuzz::check;
using Reader = mev::http::ResponseReader;

namespace {

struct Outcome {
    Reader::Step step = Reader::Step::More;
    int heads = 0;
    int status = 0;
    std::int64_t length = -1;
    std::string body;
    bool reusable = false;
    bool chunked = false;
    bool operator==(const Outcome&) const = default;
};

Outcome run(std::string_view bytes, std::size_t piece, bool head, bool ended) {
    Reader reader(head);
    Outcome out;
    while (true) {
        std::string_view input = bytes.substr(0, piece);
        bytes.remove_prefix(input.size());
        while (true) {
            out.step = reader.feed(input, out.body);
            if (out.step != Reader::Step::Head) break;
            ++out.heads;
            out.status = reader.status();
            out.length = reader.contentLength();
            out.chunked = reader.header("Transfer-Encoding").has_value();
        }
        check(out.step != Reader::Step::More || input.empty(), "More leaves nothing unread");
        if (out.step == Reader::Step::Failed) break;
        if (out.step == Reader::Step::Done) {
            // What follows a complete answer is seen once more, as the next read would show it.
            std::string_view rest = bytes;
            std::string ignored;
            if (!rest.empty())
                check(reader.feed(rest, ignored) == Reader::Step::Done, "Done stays");
            break;
        }
        if (bytes.empty()) {
            if (ended) out.step = reader.end();
            break;
        }
    }
    out.reusable = reader.reusable();
    if (out.step == Reader::Step::Failed) check(!reader.failure().empty(), "a failure says why");
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const bool head = data[0] & 1;
    const bool ended = data[0] & 2;
    const std::size_t piece = static_cast<std::size_t>(data[1]) + 1;
    const std::string_view bytes(reinterpret_cast<const char*>(data + 2), size - 2);

    const Outcome whole = run(bytes, bytes.size() + 1, head, ended);
    const Outcome split = run(bytes, piece, head, ended);
    check(whole == split, "the same answer whatever pieces it came in");
    check(whole.body.size() <= bytes.size(), "no body byte that was not sent");
    check(whole.heads <= 1, "one head per answer");
    if (whole.step == Reader::Step::Done) {
        check(whole.heads == 1, "a complete answer had a head");
        check(whole.status >= 200 && whole.status <= 999, "a final status");
        const bool noBody = head || whole.status == 204 || whole.status == 304;
        if (noBody) check(whole.body.empty(), "no body where none may be");
        if (!noBody && !whole.chunked && whole.length >= 0) {
            check(whole.body.size() == static_cast<std::uint64_t>(whole.length),
                  "a body of the announced length");
        }
    }
    if (whole.reusable) check(whole.step == Reader::Step::Done, "reused only once complete");
    return 0;
}
