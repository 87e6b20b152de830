// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/Audio.hpp"

namespace mev {

// The program's resource files. Looked up, in this order, beside the installed program
// (<program folder>/../share/mev), in the source tree it was built from, and in the
// installation's data folder.
class LinuxResources : public Resources {
public:
    LinuxResources();
    // Searches these folders instead, in order.
    explicit LinuxResources(std::vector<std::string> searchFolders);

    std::optional<std::string> pathForResource(const std::string& name,
                                               const std::string& extension,
                                               const std::string& subdirectory) const override;

    const std::vector<std::string>& searchFolders() const { return folders_; }

private:
    std::vector<std::string> folders_;
};

}  // namespace mev
