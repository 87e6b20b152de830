// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <optional>
#include <string>

namespace mev {

// A URL as the platform parsed it. The port is present only when the URL spells it out,
// because the navigation rules treat "http://127.0.0.1/" and ":18787" differently.
struct Url {
    std::string text;
    std::string scheme;
    std::optional<std::string> host;
    std::optional<int> port;
};

// What a failed platform call reports. The description is user-facing text.
struct PlatformError {
    std::string domain;
    int code = 0;
    std::string description;
};

struct Size {
    double width = 0;
    double height = 0;
};

struct Color {
    double red = 0;
    double green = 0;
    double blue = 0;
    double alpha = 1;
};

}  // namespace mev
