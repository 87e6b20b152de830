#pragma once

#include <string>

namespace mev {

class Workspace {
public:
    virtual ~Workspace() = default;
    // Hands the URL to the user's default application for it; returns at once.
    virtual void openURL(const std::string& url) = 0;
};

}  // namespace mev
