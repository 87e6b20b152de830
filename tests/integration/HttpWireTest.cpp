// SPDX-License-Identifier: GPL-3.0-or-later
// The HTTP/1.1 mev speaks to the tunnel's socket: request heads written, and responses read
// the same whole, a byte at a time and cut anywhere in two, or refused.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "platform/linux/system/HttpWire.hpp"

namespace mev {

namespace http {
// Steps by name in the failures' messages.
static const char* nameOf(ResponseReader::Step step) {
    // Indexed by the enumerator's value, so the order must match Step's declaration. A Step added
    // without a name here would read past the array.
    static constexpr const char* kNames[] = {"More", "Head", "Done", "Failed"};
    return kNames[static_cast<int>(step)];
}
// GoogleTest finds this by argument-dependent lookup, which is why it sits in http, the namespace
// that holds ResponseReader, and not in the unnamed one below.
static void PrintTo(ResponseReader::Step step, std::ostream* out) {
    *out << nameOf(step);
}
}  // namespace http

namespace {

using namespace std::string_literals;
using http::ResponseReader;
using Step = ResponseReader::Step;
using Headers = std::vector<std::pair<std::string, std::string>>;

// What a reader made of a response's bytes.
struct Outcome {
    Step fed = Step::More;   // once every byte was fed
    Step last = Step::More;  // once the connection ended, where the reader still wanted more
    // One for an accepted response, however many interim answers came before it.
    int heads = 0;           // times feed() said the head was complete
    int status = 0;
    std::string body;
    // -1 stands for a body that no length frames: chunked, running to the connection's end, or
    // without framing at all.
    std::int64_t contentLength = -1;
    bool reusable = false;
    std::string failure;

    // Compares every field, the failure text included, so a response cut in pieces must be refused
    // with the very words it gets when fed whole.
    bool operator==(const Outcome&) const = default;
};

// Used by GoogleTest and by the failure messages below. Bodies are cut to 64 bytes to keep them
// readable, with the full size beside them.
std::ostream& operator<<(std::ostream& out, const Outcome& o) {
    return out << "{fed " << http::nameOf(o.fed) << ", last " << http::nameOf(o.last) << ", heads "
               << o.heads << ", status " << o.status << ", body \"" << o.body.substr(0, 64)
               << "\" (" << o.body.size() << " bytes), length " << o.contentLength << ", reusable "
               << o.reusable << ", failure \"" << o.failure << "\"}";
}

// Feeds `wire` cut at `cuts` (ascending) as a connection would deliver it, each piece until it
// is used up, then ends the connection where the reader still wants more.
Outcome read(std::string_view wire, bool headRequest, const std::vector<std::size_t>& cuts) {
    ResponseReader reader(headRequest);
    Outcome out;
    Step step = Step::More;
    std::size_t from = 0;
    // There is one piece more than there are cuts. Five bytes with cuts {2} go in as [0,2) and
    // [2,5), and no cuts at all make one whole piece. The loop doesn't stop at Done or Failed:
    // later pieces are still fed, so a finished or failed reader must keep its answer, and bytes
    // that arrive after the response are noticed.
    for (std::size_t i = 0; i <= cuts.size(); ++i) {
        // A cut below the one before it would make `to - from` wrap around, hence the ascending
        // order asked for above.
        const std::size_t to = i < cuts.size() ? cuts[i] : wire.size();
        std::string_view piece = wire.substr(from, to - from);
        from = to;
        // Runs at least once, so an empty response still reaches feed(). After Head the same piece
        // goes in again, because it may hold the start of the body, and because a response without
        // a body needs another call to become Done. The cap of 8 keeps a reader that answers Head
        // forever from hanging the test.
        do {
            // feed() takes the bytes it used off the front of `piece` and adds decoded body bytes
            // to `out.body`.
            step = reader.feed(piece, out.body);
            if (step == Step::Head) ++out.heads;
        } while (step == Step::Head && out.heads < 8);
        // More is a promise that the whole piece was taken. Bytes left behind would be lost, since
        // the next piece starts after them.
        if (step == Step::More && !piece.empty()) {
            ADD_FAILURE() << "feed() wants more with " << piece.size() << " bytes left unused";
            break;
        }
    }
    out.fed = step;
    // Ending the connection completes a body that runs to its end and fails a response that is cut
    // short. A reader that is already Done or Failed isn't told.
    out.last = step == Step::More ? reader.end() : step;
    // These are read after end(), so the outcome includes what the end of the connection changed.
    out.status = reader.status();
    out.contentLength = reader.contentLength();
    out.reusable = reader.reusable();
    out.failure = reader.failure();
    return out;
}

std::vector<std::size_t> everyByte(std::size_t size) {
    // The guard matters for size 0, where `size - 1` would wrap to a huge count. Size 4 gives the
    // cuts 1, 2, 3, and sizes 0 and 1 give none.
    std::vector<std::size_t> cuts(size > 1 ? size - 1 : 0);
    std::iota(cuts.begin(), cuts.end(), std::size_t{1});
    return cuts;
}

// Every cut of a short response; a spread of cuts and the last one of a long response.
std::vector<std::size_t> cutsInTwo(std::size_t size) {
    // Each cut reads the whole response again with a new reader, so trying every cut of a 64 KiB
    // head would cost the square of its size. At 65538 bytes the stride is 261, which gives about
    // 250 cuts. Just past 4096 it is 16, so it can't become zero.
    const std::size_t stride = size <= 4096 ? 1 : size / 251;
    std::vector<std::size_t> cuts;
    for (std::size_t cut = 1; cut < size; cut += stride) cuts.push_back(cut);
    // A stride above 1 can step over the last position, where the final byte arrives alone. The
    // empty check comes first, so `size - 1` isn't reached for size 0.
    if (!cuts.empty() && cuts.back() != size - 1) cuts.push_back(size - 1);
    return cuts;
}

// A reader that keeps its state right between calls does not care where the connection cut
// the bytes.
void expectSameInAnyPieces(std::string_view wire, bool headRequest, const Outcome& want) {
    EXPECT_EQ(read(wire, headRequest, everyByte(wire.size())), want) << "fed a byte at a time";
    for (const std::size_t cut : cutsInTwo(wire.size())) {
        const Outcome got = read(wire, headRequest, {cut});
        if (got != want) {
            ADD_FAILURE() << "cut at " << cut << ": " << got << "\n  whole: " << want;
            return;  // the other cuts would mostly repeat it
        }
    }
}

// Rows fill this by position. HEAD rows therefore have to spell out `untilEnd` as false before
// they can set `headRequest`.
struct Answer {
    const char* name;
    std::string wire;
    int status;
    std::string body;
    // What the reader reports, not the body's size: an answer to HEAD or a 304 may announce 5 and
    // carry nothing.
    std::int64_t contentLength;
    bool reusable;
    bool untilEnd = false;  // the body runs to the connection's end
    bool headRequest = false;
};

void expectRead(const std::vector<Answer>& table) {
    for (const auto& row : table) {
        SCOPED_TRACE(row.name);
        // Only a body that runs to the connection's end leaves the reader at More once all bytes
        // are in. All other rows must be Done by their last byte, without end() being called.
        const Outcome want{row.untilEnd ? Step::More : Step::Done,
                           Step::Done,
                           1,
                           row.status,
                           row.body,
                           row.contentLength,
                           row.reusable,
                           ""};
        EXPECT_EQ(read(row.wire, row.headRequest, {}), want) << "fed whole";
        expectSameInAnyPieces(row.wire, row.headRequest, want);
    }
}

struct Refusal {
    const char* name;
    std::string wire;
};

// `byEnd`: the bytes are all right so far, and only the connection's end shows them cut short.
void expectRefused(const std::vector<Refusal>& table, bool byEnd) {
    for (const auto& row : table) {
        SCOPED_TRACE(row.name);
        const Outcome whole = read(row.wire, false, {});
        // Tells a fault seen in the bytes themselves from one that only end() can find. A reader
        // that sat waiting on bad bytes would show More here and fail the row.
        EXPECT_EQ(whole.fed, byEnd ? Step::More : Step::Failed) << whole;
        EXPECT_EQ(whole.last, Step::Failed) << whole;
        EXPECT_FALSE(whole.failure.empty()) << whole;
        EXPECT_FALSE(whole.reusable) << whole;
        expectSameInAnyPieces(row.wire, false, whole);
    }
}

// Ends with the empty line, so rows append chunk lines directly. Alone it is a complete head whose
// body hasn't started.
const std::string kChunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";

// A head of exactly `size` bytes, filled with lines well under the longest, announcing "hi".
std::string headOfSize(std::size_t size) {
    std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n";
    const std::size_t emptyLine = 2;
    while (head.size() + emptyLine < size) {
        // "X-Fill: " value "\r\n" is at least 10 bytes: never leave less room than that.
        const std::size_t room = size - emptyLine - head.size();
        std::size_t line = std::min<std::size_t>(room, 8000);
        // With 8005 bytes of room, a line of 8000 would leave 5, too few for another. Shortening
        // it to 7990 leaves 15, which the next pass fills exactly.
        if (room != line && room - line < 10) line -= 10;
        head += "X-Fill: " + std::string(line - 10, 'f') + "\r\n";
    }
    return head + "\r\n";
}

// A response with `count` headers in all.
std::string withHeaders(int count) {
    std::string wire = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n";
    // Starts at 1 because Content-Length is already one of the headers: a count of 100 adds X-1 to
    // X-99.
    for (int i = 1; i < count; ++i) wire += "X-" + std::to_string(i) + ": v\r\n";
    return wire + "\r\nhi";
}

std::string repeated(std::string_view text, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out.append(text);
    return out;
}

// How the body's end is found: by length, by chunks, or by the connection's end when neither is
// given. Answers to HEAD, 204 and 304 end with their head whatever it announces, though the
// announced length is still reported. Bodies that look like a response or a last chunk make sure
// that the framing decides and not the content: "HTTP/1.1 200 OK" with two line breaks is 19
// bytes, just as its length says.
TEST(HttpWireResponse, BodyByItsFraming) {
    // Chunk sizes are hexadecimal with leading zeros allowed, so 1a takes the 26 letters and 00A
    // the 10 digits. Extensions and trailers are read past and don't show up in the body.
    expectRead({
        {"length", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", 200, "hello", 5, true},
        {"zero length", "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", 200, "", 0, true},
        {"length body holding a response",
         "HTTP/1.1 200 OK\r\nContent-Length: 19\r\n\r\nHTTP/1.1 200 OK\r\n\r\n", 200,
         "HTTP/1.1 200 OK\r\n\r\n", 19, true},
        {"chunks", kChunked + "5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n", 200, "hello world", -1,
         true},
        {"chunk extensions",
         kChunked + "5;name=value\r\nhello\r\n6 ; q=\"a;b\"\r\n world\r\n0;last\r\n\r\n", 200,
         "hello world", -1, true},
        {"hex sizes in either case",
         kChunked + "1a\r\nabcdefghijklmnopqrstuvwxyz\r\n00A\r\n0123456789\r\n0\r\n\r\n", 200,
         "abcdefghijklmnopqrstuvwxyz0123456789", -1, true},
        {"trailers", kChunked + "2\r\nhi\r\n0\r\nX-Sum: 1\r\nX-Other: 2\r\n\r\n", 200, "hi", -1,
         true},
        {"chunk holding a last chunk", kChunked + "5\r\n0\r\n\r\n\r\n0\r\n\r\n", 200, "0\r\n\r\n",
         -1, true},
        {"until the connection ends", "HTTP/1.1 200 OK\r\n\r\nhello\r\n0\r\n\r\n", 200,
         "hello\r\n0\r\n\r\n", -1, false, true},
        {"nothing until the connection ends", "HTTP/1.1 200 OK\r\nX-A: b\r\n\r\n", 200, "", -1,
         false, true},
        {"error status with its body", "HTTP/1.1 503 Busy\r\nContent-Length: 5\r\n\r\nlater", 503,
         "later", 5, true},
        {"204 despite a length", "HTTP/1.1 204 No Content\r\nContent-Length: 5\r\n\r\n", 204, "", 5,
         true},
        {"204 despite chunks", "HTTP/1.1 204 No Content\r\nTransfer-Encoding: chunked\r\n\r\n", 204,
         "", -1, true},
        {"304 despite a length", "HTTP/1.1 304 Not Modified\r\nContent-Length: 5\r\n\r\n", 304, "",
         5, true},
        {"HEAD despite a length", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n", 200, "", 5, true,
         false, true},
        {"HEAD despite chunks", kChunked, 200, "", -1, true, false, true},
        {"HEAD without framing", "HTTP/1.1 200 OK\r\n\r\n", 200, "", -1, true, false, true},
    });
}

// 1xx answers other than 101 are passed over without a Step::Head, which the expected count of one
// head checks. Nothing they say may stick: the 103 row announces a length of 3, chunks and a
// close, yet the final answer is read with its own length of 2 and stays reusable.
TEST(HttpWireResponse, InterimAnswersSkipped) {
    expectRead({
        {"100 Continue",
         "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nhi", 200, "hi",
         2, true},
        {"interim headers are not the answer's",
         "HTTP/1.1 103 Early Hints\r\nContent-Length: 3\r\nConnection: close\r\n"
         "Transfer-Encoding: chunked\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nhi",
         200, "hi", 2, true},
        {"several",
         "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 102 Processing\r\n\r\n"
         "HTTP/1.1 199 Odd\r\n\r\nHTTP/1.1 204 No Content\r\n\r\n",
         204, "", -1, true},
        {"before a HEAD answer",
         "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\n", 200, "", 9,
         true, false, true},
    });
}

// HTTP/1.1 stays open unless a Connection token says close, and HTTP/1.0 closes unless one says
// keep-alive. Close wins when both are there. Tokens are compared whole and in any case, over all
// Connection headers, so "closed" doesn't count. A body that runs to the connection's end rules
// out reuse even with keep-alive.
TEST(HttpWireResponse, KeepAliveByVersionAndConnection) {
    // Holds the last header, the empty line and the body, so a row only puts its status line and
    // Connection headers in front.
    const std::string body = "Content-Length: 2\r\n\r\nhi";
    expectRead({
        {"1.1 by default", "HTTP/1.1 200 OK\r\n" + body, 200, "hi", 2, true},
        {"1.1 close", "HTTP/1.1 200 OK\r\nConnection: close\r\n" + body, 200, "hi", 2, false},
        {"1.1 close among tokens", "HTTP/1.1 200 OK\r\nConnection: keep-alive, Close\r\n" + body,
         200, "hi", 2, false},
        {"1.1 close in a second header",
         "HTTP/1.1 200 OK\r\nConnection: keep-alive\r\nConnection: close\r\n" + body, 200, "hi", 2,
         false},
        {"1.1 other tokens", "HTTP/1.1 200 OK\r\nConnection: upgrade, closed\r\n" + body, 200, "hi",
         2, true},
        {"1.0 by default", "HTTP/1.0 200 OK\r\n" + body, 200, "hi", 2, false},
        {"1.0 keep-alive", "HTTP/1.0 200 OK\r\nConnection: keep-alive\r\n" + body, 200, "hi", 2,
         true},
        {"1.0 Keep-Alive among tokens", "HTTP/1.0 200 OK\r\nConnection: x, Keep-Alive\r\n" + body,
         200, "hi", 2, true},
        {"1.0 keep-alive and close", "HTTP/1.0 200 OK\r\nConnection: keep-alive, close\r\n" + body,
         200, "hi", 2, false},
        {"1.0 keep-alive without a length", "HTTP/1.0 200 OK\r\nConnection: keep-alive\r\n\r\nhi",
         200, "hi", -1, false, true},
        {"1.0 chunks", "HTTP/1.0 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nhi\r\n0\r\n\r\n",
         200, "hi", -1, false},
    });
}

// Spellings that leave the meaning clear are accepted: bare LF, any case, blanks around a value, a
// length repeated with the same number, a missing reason phrase. Compare the refusals further
// down, where the repeated lengths differ.
TEST(HttpWireResponse, TolerantSpelling) {
    expectRead({
        {"LF-only length", "HTTP/1.1 200 OK\nContent-Length: 5\n\nhello", 200, "hello", 5, true},
        {"LF-only chunks and trailers",
         "HTTP/1.1 200 OK\nTransfer-Encoding: chunked\n\n5\nhello\n0\nX-Sum: 1\n\n", 200, "hello",
         -1, true},
        {"LF and CRLF mixed", "HTTP/1.1 200 OK\r\nContent-Length: 2\n\r\nhi", 200, "hi", 2, true},
        {"names in any case", "HTTP/1.1 200 OK\r\ncONTENT-lENGTH: 2\r\nCONNECTION: CLOSE\r\n\r\nhi",
         200, "hi", 2, false},
        {"coding in any case",
         "HTTP/1.1 200 OK\r\ntransfer-ENCODING: Chunked\r\n\r\n2\r\nhi\r\n0\r\n\r\n", 200, "hi", -1,
         true},
        {"no space after the colon", "HTTP/1.1 200 OK\r\nContent-Length:2\r\n\r\nhi", 200, "hi", 2,
         true},
        {"white space around the value", "HTTP/1.1 200 OK\r\nContent-Length: \t 2 \t\r\n\r\nhi",
         200, "hi", 2, true},
        {"equal lengths in two headers",
         "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nContent-Length: 2\r\n\r\nhi", 200, "hi", 2, true},
        {"equal lengths in one header", "HTTP/1.1 200 OK\r\nContent-Length: 2, 2\r\n\r\nhi", 200,
         "hi", 2, true},
        {"no reason phrase", "HTTP/1.1 200\r\nContent-Length: 2\r\n\r\nhi", 200, "hi", 2, true},
        {"empty reason phrase", "HTTP/1.1 200 \r\nContent-Length: 2\r\n\r\nhi", 200, "hi", 2, true},
        {"chunk size padded", kChunked + "002 \r\nhi\r\n0\r\n\r\n", 200, "hi", -1, true},
    });
}

// With both headers present the chunks decide, the length is reported as -1, and the connection
// isn't reused because its two framings disagree. Order doesn't matter, and the length isn't even
// checked: "1, 7" and "x" pass here but are refused without Transfer-Encoding. The verdict on a
// length therefore has to wait until the head is complete.
TEST(HttpWireResponse, TransferEncodingOverLength) {
    // The leading line break is the empty line that ends the head.
    const std::string chunks = "\r\n2\r\nhi\r\n0\r\n\r\n";
    expectRead({
        {"length first",
         "HTTP/1.1 200 OK\r\nContent-Length: 100\r\nTransfer-Encoding: chunked\r\n" + chunks, 200,
         "hi", -1, false},
        {"length after",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nContent-Length: 1\r\n" + chunks, 200,
         "hi", -1, false},
        {"lengths not one number",
         "HTTP/1.1 200 OK\r\nContent-Length: 1, 7\r\nContent-Length: x\r\n"
         "Transfer-Encoding: chunked\r\n" +
             chunks,
         200, "hi", -1, false},
        {"HEAD", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n", 200,
         "", -1, false, false, true},
    });
}

// Each limit is met exactly here and passed by one in the refusals below. Line limits leave out
// the line break: "X-Long: " is 8 bytes, and 8184 more make 8192. "1;" with 1022 bytes makes a
// chunk line of 1024. The head's 64 KiB include its empty line but not the body, and the 100
// headers include Content-Length.
TEST(HttpWireResponse, LimitsReachedNotPassed) {
    expectRead({
        {"line of 8 KiB",
         "HTTP/1.1 200 OK\r\nX-Long: " + std::string(8192 - 8, 'l') +
             "\r\nContent-Length: 2\r\n\r\nhi",
         200, "hi", 2, true},
        {"head of 64 KiB", headOfSize(64 * 1024) + "hi", 200, "hi", 2, true},
        {"100 headers", withHeaders(100), 200, "hi", 2, true},
        {"chunk line of 1 KiB", kChunked + "1;" + std::string(1022, 'e') + "\r\nx\r\n0\r\n\r\n",
         200, "x", -1, true},
    });
}

// Most rows are sound except for the one fault they are named after, so nothing else can cause the
// refusal. 101 is refused where other 1xx answers are skipped, since what follows a protocol
// switch is no longer HTTP/1.1. The NUL row needs the `s` suffix: a plain literal would end at the
// NUL and lose the rest of the response.
TEST(HttpWireResponse, RefusedHeads) {
    expectRefused(
        {
            {"not HTTP", "ICY 200 OK\r\n\r\n"},
            {"lower-case protocol", "http/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"},
            {"HTTP/1.2", "HTTP/1.2 200 OK\r\nContent-Length: 0\r\n\r\n"},
            {"HTTP/1.10", "HTTP/1.10 200 OK\r\nContent-Length: 0\r\n\r\n"},
            {"HTTP/2", "HTTP/2 200\r\ncontent-length: 0\r\n\r\n"},
            {"HTTP/2.0", "HTTP/2.0 200 OK\r\nContent-Length: 0\r\n\r\n"},
            {"two-digit status", "HTTP/1.1 20 OK\r\nContent-Length: 0\r\n\r\n"},
            {"four-digit status", "HTTP/1.1 2000 OK\r\nContent-Length: 0\r\n\r\n"},
            {"status run into the reason", "HTTP/1.1 200OK\r\nContent-Length: 0\r\n\r\n"},
            {"status below 100", "HTTP/1.1 099 Low\r\nContent-Length: 0\r\n\r\n"},
            {"status not digits", "HTTP/1.1 2x0 OK\r\nContent-Length: 0\r\n\r\n"},
            {"empty line first", "\r\nHTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"},
            {"101",
             "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n"
             "Connection: Upgrade\r\n\r\n"},
            {"folded header", "HTTP/1.1 200 OK\r\nX-A: one\r\n two\r\nContent-Length: 0\r\n\r\n"},
            {"folded with a tab", "HTTP/1.1 200 OK\r\nX-A: one\r\n\ttwo\r\n\r\n"},
            {"folded first header", "HTTP/1.1 200 OK\r\n Content-Length: 0\r\n\r\n"},
            {"header without colon", "HTTP/1.1 200 OK\r\nContent-Length 0\r\n\r\n"},
            {"space before the colon", "HTTP/1.1 200 OK\r\nContent-Length : 0\r\n\r\n"},
            {"empty name", "HTTP/1.1 200 OK\r\n: 0\r\nContent-Length: 0\r\n\r\n"},
            {"NUL in a value", "HTTP/1.1 200 OK\r\nX-A: a\0b\r\nContent-Length: 0\r\n\r\n"s},
            {"bare CR in a value",
             "HTTP/1.1 200 OK\r\nConnection: close\r\r\nContent-Length: 0\r\n\r\n"},
            {"101 headers", withHeaders(101)},
        },
        false);
}

// A length is plain digits that fit a signed 64-bit number: 9223372036854775808 is one past the
// largest, and 18446744073709551616 is 2 to the 64th. Conflicting lengths are refused even on a
// 204, which has no body to measure. The only coding accepted is a single "chunked"; any other, or
// a second one, is refused and not passed through undecoded.
TEST(HttpWireResponse, RefusedLengthsAndCodings) {
    const std::string status = "HTTP/1.1 200 OK\r\n";
    expectRefused(
        {
            {"lengths in two headers",
             status + "Content-Length: 2\r\nContent-Length: 3\r\n\r\nhi!"},
            {"lengths in one header", status + "Content-Length: 2, 3\r\n\r\nhi!"},
            {"length not a number", status + "Content-Length: two\r\n\r\nhi"},
            {"number then letters", status + "Content-Length: 2x\r\n\r\nhi"},
            {"negative", status + "Content-Length: -2\r\n\r\nhi"},
            {"plus sign", status + "Content-Length: +2\r\n\r\nhi"},
            {"hexadecimal", status + "Content-Length: 0x2\r\n\r\nhi"},
            {"empty", status + "Content-Length:\r\n\r\nhi"},
            {"empty element", status + "Content-Length: 2,\r\n\r\nhi"},
            {"past 64 bits", status + "Content-Length: 18446744073709551616\r\n\r\nhi"},
            {"past a signed 64 bits", status + "Content-Length: 9223372036854775808\r\n\r\nhi"},
            {"conflict on a 204", "HTTP/1.1 204 No Content\r\nContent-Length: 1, 2\r\n\r\n"},
            {"gzip", status + "Transfer-Encoding: gzip\r\n\r\nhi"},
            {"chunked then gzip", status + "Transfer-Encoding: chunked, gzip\r\n\r\n0\r\n\r\n"},
            {"gzip then chunked", status + "Transfer-Encoding: gzip, chunked\r\n\r\n0\r\n\r\n"},
            {"chunked twice",
             status + "Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n"},
            {"identity", status + "Transfer-Encoding: identity\r\nContent-Length: 2\r\n\r\nhi"},
            {"empty coding", status + "Transfer-Encoding:\r\n\r\n2\r\nhi\r\n0\r\n\r\n"},
        },
        false);
}

// The heads are fine here, so the failure comes after Step::Head. The data must be followed at
// once by a line break. The row with "hi!" and LF catches a reader that drops whatever byte stands
// before the LF as if it were a CR. The two large sizes are 2 to the 64th and 2 to the 63rd, the
// latter one past what a signed 64-bit number holds.
TEST(HttpWireResponse, RefusedChunks) {
    expectRefused(
        {
            {"size not hex", kChunked + "x\r\nhi\r\n0\r\n\r\n"},
            {"size missing", kChunked + "\r\nhi\r\n0\r\n\r\n"},
            {"size only an extension", kChunked + ";a=b\r\nhi\r\n0\r\n\r\n"},
            {"negative size", kChunked + "-2\r\nhi\r\n0\r\n\r\n"},
            {"size with 0x", kChunked + "0x2\r\nhi\r\n0\r\n\r\n"},
            {"size past 64 bits", kChunked + "10000000000000000\r\nhi\r\n0\r\n\r\n"},
            {"size past a signed 64 bits", kChunked + "8000000000000000\r\nhi\r\n0\r\n\r\n"},
            {"chunk longer than its size", kChunked + "2\r\nhi!\r\n0\r\n\r\n"},
            {"next size right after the data", kChunked + "2\r\nhi0\r\n\r\n"},
            {"chunk a byte longer, then LF", kChunked + "2\r\nhi!\n0\r\n\r\n"},
            {"data ended by CR CR LF", kChunked + "2\r\nhi\r\r\n0\r\n\r\n"},
            {"data ended by CR alone", kChunked + "2\r\nhi\r0\r\n\r\n"},
        },
        false);
}

// Totals are limited as well as lines. An interim answer here is 25 bytes, so 2700 of them make
// 67500 and pass 64 KiB although each is tiny; the count must run on from one head to the next.
// The trailers come to 70000 bytes in 7000 lines. The endless line has no line break, so it must
// be refused while it is still arriving.
TEST(HttpWireResponse, RefusedOversize) {
    expectRefused(
        {
            {"status line past 8 KiB", "HTTP/1.1 200 " + std::string(9000, 'r') + "\r\n\r\n"},
            {"header line past 8 KiB", "HTTP/1.1 200 OK\r\nX-Long: " + std::string(8192 - 7, 'l') +
                                           "\r\nContent-Length: 2\r\n\r\nhi"},
            {"line that never ends", "HTTP/1.1 200 OK\r\nX-Endless: " + std::string(9000, 'e')},
            {"head past 64 KiB", headOfSize(64 * 1024 + 1) + "hi"},
            {"endless interim answers", repeated("HTTP/1.1 100 Continue\r\n\r\n", 2700) +
                                            "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"},
            {"chunk line past 1 KiB",
             kChunked + "1;" + std::string(1023, 'e') + "\r\nx\r\n0\r\n\r\n"},
            {"trailer line past 8 KiB",
             kChunked + "0\r\nX-Long: " + std::string(9000, 't') + "\r\n\r\n"},
            {"endless trailers", kChunked + "0\r\n" + repeated("X-Sum: 1\r\n", 7000) + "\r\n"},
        },
        false);
}

// Every prefix here is valid, so feed() keeps answering More and only end() fails. Even "0" and
// its line break don't finish a chunked response: the empty line after the trailers does. An
// interim answer alone isn't an answer either.
TEST(HttpWireResponse, RefusedWhenTheConnectionEndsEarly) {
    expectRefused(
        {
            {"before any byte", ""},
            {"in the status line", "HTTP/1.1 20"},
            {"after the status line", "HTTP/1.1 200 OK\r\n"},
            {"in a header", "HTTP/1.1 200 OK\r\nContent-Le"},
            {"before the empty line", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n"},
            {"after an interim answer", "HTTP/1.1 100 Continue\r\n\r\n"},
            {"in a length body", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhel"},
            {"before a length body", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n"},
            {"before the first chunk", kChunked},
            {"in a chunk size", kChunked + "5"},
            {"in a chunk", kChunked + "5\r\nhel"},
            {"before a chunk's line break", kChunked + "5\r\nhello"},
            {"between line break halves", kChunked + "5\r\nhello\r"},
            {"after the last chunk", kChunked + "0\r\n"},
            {"in the trailers", kChunked + "0\r\nX-Sum: 1\r\n"},
        },
        true);
}

// Bytes past the end mean the connection can't be handed to the next request, whose answer would
// seem to begin with them. The response itself stays good.
TEST(HttpWireResponse, BytesAfterTheResponseStopReuse) {
    struct Row {
        const char* name;
        std::string wire;
        bool headRequest = false;
    };
    const std::vector<Row> table = {
        {"length", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello"},
        {"zero length", "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"},
        {"chunks", kChunked + "5\r\nhello\r\n0\r\nX-Sum: 1\r\n\r\n"},
        {"204", "HTTP/1.1 204 No Content\r\n\r\n"},
        {"304", "HTTP/1.1 304 Not Modified\r\nContent-Length: 5\r\n\r\n"},
        {"HEAD", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n", true},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.name);
        // The exact response gives the expected outcome, and the extra bytes may change nothing in
        // it but `reusable`.
        Outcome want = read(row.wire, row.headRequest, {});
        // Without a reusable response to start from, the comparison below would prove nothing, so
        // the test stops here.
        ASSERT_TRUE(want.reusable) << want;
        want.reusable = false;
        const std::string wire = row.wire + "HTTP/1.1 200 OK\r\n";
        EXPECT_EQ(read(wire, row.headRequest, {}), want) << "fed whole";
        // Some cuts fall right at the response's end, so the extra bytes come in a later feed(),
        // after Done. They must turn reuse off then too.
        expectSameInAnyPieces(wire, row.headRequest, want);
    }
}

// An empty feed() doesn't count as a start. The single "H" is taken from the caller although no
// line is complete, so the reader has to keep partial lines itself.
TEST(HttpWireResponse, StartedByTheFirstByte) {
    ResponseReader reader;
    std::string body;
    std::string_view nothing;
    EXPECT_FALSE(reader.started());
    EXPECT_EQ(reader.feed(nothing, body), Step::More);
    EXPECT_FALSE(reader.started());
    std::string_view one = "H";
    EXPECT_EQ(reader.feed(one, body), Step::More);
    EXPECT_TRUE(one.empty());
    EXPECT_TRUE(reader.started());
}

TEST(HttpWireResponse, HeaderLookup) {
    const std::string wire =
        "HTTP/1.1 103 Early Hints\r\nLink: </style.css>\r\n\r\n"
        "HTTP/1.1 200 OK\r\nContent-Type: \t text/plain \t\r\nX-Dup: first\r\nx-dup: second\r\n"
        "X-Empty:\r\nContent-Length: 0\r\n\r\n";
    ResponseReader reader;
    std::string body;
    // A view into `wire`, which feed() shortens, so `wire` has to outlive the loop.
    std::string_view input = wire;
    Step step;
    // The first round stops at Head, and the next one reaches Done, as the length is 0.
    do {
        step = reader.feed(input, body);
    } while (step == Step::Head);
    ASSERT_EQ(step, Step::Done) << reader.failure();

    // An empty string means the header is there without a value, nullopt that it is absent. Names
    // match whole and in any case, the first of two equal names wins, and blanks around the value
    // are gone. Interim headers can't be looked up.
    const std::vector<std::pair<std::string, std::optional<std::string>>> table = {
        {"Content-Type", "text/plain"},
        {"content-TYPE", "text/plain"},
        {"X-DUP", "first"},
        {"x-empty", ""},
        {"Link", std::nullopt},  // the interim answer's
        {"Content-Typ", std::nullopt},
        {"X-Missing", std::nullopt},
    };
    for (const auto& [name, want] : table) EXPECT_EQ(reader.header(name), want) << name;
}

// A name must be non-empty and made of the ASCII characters HTTP allows in a token. Values are
// freer: empty, tabs and bytes above ASCII pass, but CR, LF and NUL don't, since a line break
// would let a value begin a header of its own.
TEST(HttpWireRequest, SafeHeaders) {
    const std::vector<std::tuple<std::string, std::string, bool>> table = {
        {"Accept", "*/*", true},
        {"X-Empty", "", true},
        {"!#$%&'*+-.^_`|~09az", "v", true},
        {"X-Tab", "a\tb", true},
        {"X-Utf8", "caf\xc3\xa9", true},
        {"X-A", "a\rb", false},
        {"X-A", "a\nX-Injected: 1", false},
        {"X-A", "a\r\n", false},
        {"X-A", "a\0b"s, false},
        {"", "v", false},
        {"X A", "v", false},
        {"X-A:", "v", false},
        {"(X)", "v", false},
        {"X-A\r\nX-B", "v", false},
        {"X-\xc3\xa9", "v", false},
    };
    for (const auto& [name, value, safe] : table) {
        EXPECT_EQ(http::isSafeHeader(name, value), safe) << '"' << name << "\" \"" << value << '"';
    }
}

// Host comes first and the caller's headers follow in the order given. An empty value still gets
// its colon and space.
TEST(HttpWireRequest, WritesTheHead) {
    struct Row {
        const char* name;
        std::string method;
        std::string target;
        std::string host;
        Headers headers;
        std::string want;
    };
    const std::vector<Row> table = {
        {"GET with headers",
         "GET",
         "/api/v1/feed?since=12&limit=50",
         "localhost",
         {{"Accept", "application/json"}, {"Authorization", "Bearer t0k3n"}},
         "GET /api/v1/feed?since=12&limit=50 HTTP/1.1\r\nHost: localhost\r\n"
         "Accept: application/json\r\nAuthorization: Bearer t0k3n\r\n\r\n"},
        {"no headers",
         "HEAD",
         "/",
         "127.0.0.1:8080",
         {},
         "HEAD / HTTP/1.1\r\nHost: 127.0.0.1:8080\r\n\r\n"},
        {"order and empty values kept",
         "POST",
         "/x",
         "h",
         {{"X-B", ""}, {"X-A", "1"}},
         "POST /x HTTP/1.1\r\nHost: h\r\nX-B: \r\nX-A: 1\r\n\r\n"},
    };
    for (const auto& row : table) {
        EXPECT_EQ(http::requestHead(row.method, row.target, row.host, row.headers), row.want)
            << row.name;
    }
}

// One bad header is dropped and the request still goes out, unlike a broken request line, which
// yields no head at all. Host is dropped in any case of spelling, because requestHead() writes its
// own from the `host` argument and a second would contradict it.
TEST(HttpWireRequest, LeavesOutUnsafeHeaders) {
    const std::vector<std::pair<std::string, std::string>> table = {
        {"X-A", "a\rb"},       {"X-A", "a\nX-Injected: 1"},
        {"X-A", "a\0b"s},      {"", "v"},
        {"X A", "v"},          {"X-A:", "v"},
        {"X-A\r\nX-B", "v"},   {"Host", "elsewhere"},
        {"hOST", "elsewhere"},
    };
    for (const auto& unsafe : table) {
        // The neighbours on both sides show that only the header between them disappears, with no
        // trace of it left.
        EXPECT_EQ(http::requestHead("GET", "/", "h", {{"X-Before", "1"}, unsafe, {"X-After", "2"}}),
                  "GET / HTTP/1.1\r\nHost: h\r\nX-Before: 1\r\nX-After: 2\r\n\r\n")
            << '"' << unsafe.first << "\" \"" << unsafe.second << '"';
    }
}

// The method, target and host can't be left out like a header, so a fault in any of them gives
// nullopt and callers must check for it. Targets have to start with a slash, which refuses full
// URLs and the asterisk, and may hold no blanks or control characters.
TEST(HttpWireRequest, NoHeadForABrokenRequestLine) {
    struct Row {
        const char* name;
        std::string method;
        std::string target;
        std::string host;
    };
    const std::vector<Row> table = {
        {"empty method", "", "/", "h"},
        {"space in the method", "GE T", "/", "h"},
        {"line break in the method", "GET\r\n", "/", "h"},
        {"separator in the method", "GET/", "/", "h"},
        {"empty target", "GET", "", "h"},
        {"relative target", "GET", "feed", "h"},
        {"absolute target", "GET", "http://h/feed", "h"},
        {"asterisk target", "OPTIONS", "*", "h"},
        {"space in the target", "GET", "/a b", "h"},
        {"CR LF in the target", "GET", "/a\r\nX-Injected: 1", "h"},
        {"LF in the target", "GET", "/a\n", "h"},
        {"CR in the target", "GET", "/a\rb", "h"},
        {"NUL in the target", "GET", "/a\0b"s, "h"},
        {"DEL in the target", "GET", "/a\x7f", "h"},
        {"empty host", "GET", "/", ""},
        {"space in the host", "GET", "/", "h h"},
        {"CR LF in the host", "GET", "/", "h\r\nX-Injected: 1"},
    };
    for (const auto& row : table) {
        const auto head = http::requestHead(row.method, row.target, row.host, {});
        // Prints the head that was wrongly written, or nothing when there is none.
        EXPECT_FALSE(head.has_value()) << row.name << ": " << head.value_or("");
    }
}

}  // namespace
}  // namespace mev
