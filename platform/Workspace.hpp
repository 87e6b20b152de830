// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>

namespace mev {

class Workspace {
public:
    virtual ~Workspace() = default;
    // Hands the URL to the user's default application for it; returns at once.
    virtual void openURL(const std::string& url) = 0;
    // Opens a local file in the user's default application for its type.
    virtual void openFile(const std::string& path) = 0;
    // Shows a local file selected in the user's file manager, or at least its folder.
    virtual void showInFolder(const std::string& path) = 0;
};

}  // namespace mev
