// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/Workspace.hpp"

namespace mev {

// Opens URLs in the user's default application for them.
class LinuxWorkspace final : public Workspace {
public:
    void openURL(const std::string& url) override;
    void openFile(const std::string& path) override;
    // Through the file manager's org.freedesktop.FileManager1, else the folder opens.
    void showInFolder(const std::string& path) override;
};

}  // namespace mev
