// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <optional>

#include "platform/HttpSession.hpp"

namespace mev {

// Refuses every HTTP redirection, so a 3xx answer is the final response of its request.
class MevTransport final : public HttpTransportDelegate {
public:
    std::optional<HttpRequest> willPerformHTTPRedirection(const HttpResponse&,
                                                          const HttpRequest&) override {
        return std::nullopt;
    }
};

}  // namespace mev
