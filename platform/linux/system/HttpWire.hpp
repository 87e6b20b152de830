// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// HTTP/1.1 as mev's own requests to the local end of the tunnel speak it: one request head
// written, one response read as its bytes arrive. Nothing here touches a socket.

namespace mev::http {

// A header that could change the request's framing (a line break in its value, a name that is
// not a token) is left out instead.
bool isSafeHeader(std::string_view name, std::string_view value);

// The request head: request line, Host, the safe headers, the empty line. `target` is the
// path with its query; nothing when the method or the target would break the request line.
std::optional<std::string> requestHead(
    std::string_view method, std::string_view target, std::string_view host,
    const std::vector<std::pair<std::string, std::string>>& headers);

// Reads one response from a connection's bytes, fed in pieces as they arrive. The body comes
// out with its framing (length, chunks) taken off.
class ResponseReader {
public:
    enum class Step {
        More,    // everything fed is used; feed more
        Head,    // the head is complete: status and headers can be read now
        Done,    // the response is complete
        Failed,  // not a response mev reads; failure() says why
    };

    // A response to HEAD has no body, whatever its headers announce.
    explicit ResponseReader(bool headRequest = false) : headRequest_(headRequest) {}

    // Takes bytes from the front of `input`, appending body bytes to `body`, until the head
    // completes, the response does, or `input` is empty. Call again with the rest.
    Step feed(std::string_view& input, std::string& body);
    // The connection ended: Done where the body runs to the connection's end, else Failed.
    Step end();

    int status() const { return status_; }
    // The announced body length; negative when none was announced.
    std::int64_t contentLength() const { return contentLength_; }
    // The first value of a header (names compare without case).
    std::optional<std::string> header(std::string_view name) const;
    // Whether any byte of a response arrived.
    bool started() const { return started_; }
    // Complete, and both ends may send the next request on the connection.
    bool reusable() const;
    const std::string& failure() const { return failure_; }

private:
    enum class State {
        StatusLine,
        Headers,
        Length,
        ChunkSize,
        ChunkData,
        ChunkEnd,
        Trailers,
        UntilClose,
        Done,
        Failed
    };

    // A line without its line break, once one is complete; nothing while more must arrive.
    std::optional<std::string> takeLine(std::string_view& input, std::size_t longest);
    Step fail(std::string why);
    bool readStatusLine(const std::string& line);
    bool readHeaderLine(const std::string& line);
    Step headComplete();

    bool headRequest_;
    State state_ = State::StatusLine;
    std::string line_;
    std::size_t headBytes_ = 0;
    bool started_ = false;
    int minorVersion_ = 1;
    int status_ = 0;
    std::vector<std::pair<std::string, std::string>> headers_;
    std::int64_t contentLength_ = -1;
    std::uint64_t left_ = 0;  // of the body's length, or of the current chunk
    bool keepAlive_ = true;
    std::string failure_;
};

}  // namespace mev::http
