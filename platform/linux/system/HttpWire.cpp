// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/linux/system/HttpWire.hpp"

#include <algorithm>
#include <charconv>
#include <limits>

namespace mev::http {

namespace {

// Longer lines and heads are not a server mev talks to, or are one that never ends a line.
constexpr std::size_t kLongestLine = 8 * 1024;
// Counts the status line, headers and trailers together, with their line breaks. Interim answers
// add to the same total, since the count is not reset between them.
constexpr std::size_t kLongestHead = 64 * 1024;
constexpr std::size_t kLongestChunkLine = 1024;
// The hundredth header is still stored; one more fails the response. Trailer lines are not stored
// and so do not count here.
constexpr std::size_t kMostHeaders = 100;

// Setting bit 0x20 folds ASCII upper case onto lower case, so one range test covers both. The
// neighbours of the letters stay outside: '@' becomes '`' and '[' becomes '{'.
bool isTokenChar(char c) {
    if (c >= '0' && c <= '9') return true;
    if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool isToken(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), isTokenChar);
}

// ASCII only and independent of the locale, unlike tolower, so header names compare alike on every
// system.
char lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c;
}

// The sizes must be compared first: this form of std::equal reads as many characters from `b` as
// `a` has.
bool equalsNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [](char x, char y) { return lower(x) == lower(y); });
}

std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

// Calls `each` with every element of a comma-separated header value, trimmed.
template <class F>
void forEachElement(std::string_view value, F&& each) {
    // Empty elements are passed on too: "a,,b" yields "a", "" and "b", and an empty value yields
    // one empty element. Callers decide what an empty element means.
    while (true) {
        const auto comma = value.find(',');
        each(trim(value.substr(0, comma)));
        if (comma == std::string_view::npos) return;
        value.remove_prefix(comma + 1);
    }
}

}  // namespace

bool isSafeHeader(std::string_view name, std::string_view value) {
    if (!isToken(name)) return false;
    return std::none_of(value.begin(), value.end(),
                        [](char c) { return c == '\r' || c == '\n' || c == '\0'; });
}

// Bad request-line parts refuse the whole request, while a bad header is merely skipped. A space
// in the target would end it early, and a line break would start a header of its own.
std::optional<std::string> requestHead(
    std::string_view method, std::string_view target, std::string_view host,
    const std::vector<std::pair<std::string, std::string>>& headers) {
    // The cast matters where char is signed: bytes from 0x80 up would otherwise be negative and
    // count as control characters.
    const auto unsafe = [](char c) { return static_cast<unsigned char>(c) <= ' ' || c == 0x7f; };
    if (!isToken(method) || target.empty() || target.front() != '/' ||
        std::any_of(target.begin(), target.end(), unsafe) || host.empty() ||
        std::any_of(host.begin(), host.end(), unsafe)) {
        return std::nullopt;
    }
    std::string head;
    head.reserve(64 + target.size());
    head.append(method).append(" ").append(target).append(" HTTP/1.1\r\nHost: ");
    head.append(host).append("\r\n");
    for (const auto& [name, value] : headers) {
        // Host is the URL's; a second one would make the request ambiguous.
        if (!isSafeHeader(name, value) || equalsNoCase(name, "host")) continue;
        head.append(name).append(": ").append(value).append("\r\n");
    }
    head.append("\r\n");
    return head;
}

std::optional<std::string> ResponseReader::header(std::string_view name) const {
    for (const auto& [key, value] : headers_) {
        if (equalsNoCase(key, name)) return value;
    }
    return std::nullopt;
}

// keepAlive_ starts out true and is settled by the head, so it means nothing before the response
// is complete.
bool ResponseReader::reusable() const {
    return state_ == State::Done && keepAlive_;
}

// Failure is final: feed() and end() both keep answering Failed once the state is set, and no path
// leads out of it.
ResponseReader::Step ResponseReader::fail(std::string why) {
    state_ = State::Failed;
    failure_ = std::move(why);
    return Step::Failed;
}

// Nothing is returned in two cases: the line is too long, or its end has not arrived yet. Callers
// tell them apart by looking at state_ first. A partial line waits in line_ for the next call, so
// a line may be split anywhere, even between CR and LF.
std::optional<std::string> ResponseReader::takeLine(std::string_view& input, std::size_t longest) {
    const auto newline = input.find('\n');
    const std::size_t take = newline == std::string_view::npos ? input.size() : newline + 1;
    // The two extra bytes are room for CR LF. Checking before the append keeps line_ within the
    // limit however much arrives at once.
    if (line_.size() + take > longest + 2) {
        fail("a line of the answer is too long");
        return std::nullopt;
    }
    line_.append(input.substr(0, take));
    input.remove_prefix(take);
    if (newline == std::string_view::npos) return std::nullopt;
    std::string line = std::move(line_);
    // A moved-from string has no specified content, and the next line must start from nothing.
    line_.clear();
    // The last character is the newline found above; a CR before it is optional, so a bare LF ends
    // a line as well.
    line.pop_back();
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

// In "HTTP/1.1 200 OK" the minor version is at index 7, the spaces at 8 and 12, and the status at
// 9 to 11. The length test comes first so that those indexes exist; a line that stops after the
// status is accepted.
bool ResponseReader::readStatusLine(const std::string& line) {
    // HTTP/1.x NNN reason
    if (line.size() < 12 || line.compare(0, 7, "HTTP/1.") != 0 || line[8] != ' ' ||
        (line[7] != '0' && line[7] != '1') || (line.size() > 12 && line[12] != ' ')) {
        return false;
    }
    int status = 0;
    for (int i = 9; i < 12; ++i) {
        if (line[i] < '0' || line[i] > '9') return false;
        status = status * 10 + (line[i] - '0');
    }
    if (status < 100) return false;
    minorVersion_ = line[7] - '0';
    status_ = status;
    // Drops the headers of an interim answer, so that they do not mix with those of the final one.
    headers_.clear();
    return true;
}

bool ResponseReader::readHeaderLine(const std::string& line) {
    // A folded line (one that starts with white space) is obsolete and refused.
    const auto colon = line.find(':');
    // The name must be a token right up to the colon, so "Length : 5" is refused for its space, as
    // is a line with no name.
    if (colon == std::string::npos || !isToken(std::string_view(line).substr(0, colon)) ||
        headers_.size() >= kMostHeaders) {
        return false;
    }
    const auto value = trim(std::string_view(line).substr(colon + 1));
    // A bare CR would make "close\r" a different token; NUL is no text at all.
    if (value.find_first_of(std::string_view("\r\0", 2)) != std::string_view::npos) return false;
    headers_.emplace_back(line.substr(0, colon), std::string(value));
    return true;
}

// Decides from the stored headers how the body is framed and whether the connection can carry
// another request. More means an interim answer was skipped and a new status line is expected.
ResponseReader::Step ResponseReader::headComplete() {
    // An interim answer (100 Continue and the like) is followed by the real one.
    if (status_ < 200 && status_ != 101) {
        state_ = State::StatusLine;
        return Step::More;
    }
    if (status_ == 101) return fail("the server switched protocols");

    bool close = false;
    bool keepAliveToken = false;
    bool chunked = false;
    bool otherCoding = false;
    bool transferEncoding = false;
    std::optional<std::uint64_t> length;
    bool badLength = false;
    for (const auto& [name, value] : headers_) {
        if (equalsNoCase(name, "connection")) {
            forEachElement(value, [&](std::string_view token) {
                close = close || equalsNoCase(token, "close");
                keepAliveToken = keepAliveToken || equalsNoCase(token, "keep-alive");
            });
        } else if (equalsNoCase(name, "transfer-encoding")) {
            transferEncoding = true;
            forEachElement(value, [&](std::string_view coding) {
                if (coding.empty()) return;
                // Chunked must be the last coding; any other one mev cannot take off.
                if (chunked || !equalsNoCase(coding, "chunked")) otherCoding = true;
                chunked = chunked || equalsNoCase(coding, "chunked");
            });
        } else if (equalsNoCase(name, "content-length")) {
            forEachElement(value, [&](std::string_view digits) {
                std::uint64_t n = 0;
                const auto [end, error] =
                    std::from_chars(digits.data(), digits.data() + digits.size(), n);
                const bool valid =
                    !digits.empty() && error == std::errc() &&
                    end == digits.data() + digits.size() &&
                    n <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
                // Repeated lengths are fine while they agree: "5, 5" reads as 5, but "5, 6" is
                // bad, also when spread over two headers.
                if (!valid || (length && *length != n)) badLength = true;
                // Set even for an invalid number, so that the response is refused below and not
                // taken for one without a length, which would run until the connection closes.
                length = n;
            });
        }
    }
    // HTTP/1.1 stays open unless told to close; HTTP/1.0 closes unless told to stay open. A
    // "close" wins over "keep-alive" in both.
    keepAlive_ = minorVersion_ == 1 ? !close : keepAliveToken && !close;

    // These end with their head whatever length they announce. contentLength() still reports that
    // length, which is how a HEAD request learns a size.
    const bool noBody = headRequest_ || status_ == 204 || status_ == 304;
    if (transferEncoding) {
        // "gzip, chunked" fails through otherCoding, and an empty header value fails because
        // chunked was not named.
        if (otherCoding || !chunked) return fail("the answer's transfer coding is not chunked");
        // Both framings at once: the length is ignored, and the connection used no more.
        if (length) keepAlive_ = false;
        contentLength_ = -1;
    } else if (length) {
        if (badLength) return fail("the answer's length is not one number");
        contentLength_ = static_cast<std::int64_t>(*length);
    }
    if (noBody) {
        state_ = State::Done;
    } else if (transferEncoding) {
        state_ = State::ChunkSize;
    } else if (length) {
        left_ = *length;
        state_ = left_ == 0 ? State::Done : State::Length;
    } else {
        // The body ends where the connection does.
        keepAlive_ = false;
        state_ = State::UntilClose;
    }
    // Head is reported even when the state is already Done, so the caller must call feed() again,
    // if need be with empty input, to receive Done.
    return Step::Head;
}

// Runs the state machine until it needs bytes or has something to report. Each state either uses
// input, moves on to another state or returns, so the loop ends.
ResponseReader::Step ResponseReader::feed(std::string_view& input, std::string& body) {
    if (!input.empty()) started_ = true;
    while (true) {
        switch (state_) {
            case State::Done:
                // Bytes after the response: the connection is out of step, so not reused.
                if (!input.empty()) keepAlive_ = false;
                return Step::Done;
            case State::Failed:
                return Step::Failed;
            case State::StatusLine:
            case State::Headers:
            case State::Trailers: {
                if (input.empty()) return Step::More;
                const std::size_t before = input.size();
                auto line = takeLine(input, kLongestLine);
                // Trailers count with the head, so that endless ones end too.
                headBytes_ += before - input.size();
                // A takeLine() that failed has used no input and adds nothing here, so its own
                // message is kept.
                if (headBytes_ > kLongestHead) return fail("the answer's head is too long");
                if (state_ == State::Failed) return Step::Failed;
                if (!line) return Step::More;
                if (state_ == State::StatusLine) {
                    if (!readStatusLine(*line)) return fail("not an HTTP/1.x status line");
                    state_ = State::Headers;
                } else if (state_ == State::Trailers) {
                    if (line->empty()) state_ = State::Done;
                } else if (line->empty()) {
                    const Step step = headComplete();
                    // Head and Failed go to the caller; after an interim answer the loop carries
                    // on with the next status line in the same input.
                    if (step != Step::More) return step;
                } else if (!readHeaderLine(*line)) {
                    return fail("a header line of the answer is not one");
                }
                break;
            }
            case State::Length:
            case State::ChunkData: {
                if (input.empty()) return Step::More;
                // Compared as 64-bit values, so a large left_ is not cut short where size_t is
                // narrower. The result is at most input.size() and fits.
                const auto take =
                    static_cast<std::size_t>(std::min<std::uint64_t>(left_, input.size()));
                body.append(input.substr(0, take));
                input.remove_prefix(take);
                left_ -= take;
                if (left_ == 0) state_ = state_ == State::Length ? State::Done : State::ChunkEnd;
                break;
            }
            case State::ChunkSize: {
                if (input.empty()) return Step::More;
                auto line = takeLine(input, kLongestChunkLine);
                if (state_ == State::Failed) return Step::Failed;
                if (!line) return Step::More;
                // Drops chunk extensions: "1a;name=x" leaves "1a", which is 26 bytes. Without a
                // semicolon, find() gives npos and the minimum is the whole line.
                const std::string_view size = trim(
                    std::string_view(*line).substr(0, std::min(line->find(';'), line->size())));
                std::uint64_t n = 0;
                const auto [end, error] =
                    std::from_chars(size.data(), size.data() + size.size(), n, 16);
                // The number must fill the whole text: "0x10" stops at the 'x' and is refused, as
                // is a sign.
                if (size.empty() || error != std::errc() || end != size.data() + size.size() ||
                    n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
                    return fail("a chunk's size is not a number");
                }
                left_ = n;
                // A zero chunk has no data and no line break of its own. In "0\r\n\r\n" the
                // second, empty line is already the end of the trailers.
                state_ = n == 0 ? State::Trailers : State::ChunkData;
                break;
            }
            case State::ChunkEnd: {
                if (input.empty()) return Step::More;
                // A limit of 0 leaves room for just the line break, so data running past the
                // announced size fails at once and is not collected.
                auto line = takeLine(input, 0);
                if (state_ == State::Failed) return Step::Failed;
                if (!line) return Step::More;
                if (!line->empty()) return fail("a chunk does not end where its size says");
                state_ = State::ChunkSize;
                break;
            }
            case State::UntilClose:
                // Takes all input and still asks for more, since end() is what completes such a
                // body.
                body.append(input);
                input.remove_prefix(input.size());
                return Step::More;
        }
    }
}

// Harmless after Done or Failed: it repeats the outcome. In any other state the response was cut
// short.
ResponseReader::Step ResponseReader::end() {
    if (state_ == State::UntilClose) {
        state_ = State::Done;
        return Step::Done;
    }
    if (state_ == State::Done) return Step::Done;
    if (state_ == State::Failed) return Step::Failed;
    return fail(started_ ? "the connection ended before the answer did"
                         : "the connection ended without an answer");
}

}  // namespace mev::http
