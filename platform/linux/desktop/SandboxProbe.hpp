// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>

namespace mev::desktop {

// Whether the web engine's bubblewrap sandbox can start here. The engine gives a web process
// that cannot be sandboxed no fallback (the page never loads), so mev asks first.
struct SandboxSupport {
    bool supported = false;
    std::string reason;  // why not, or what was found
};

// Runs bubblewrap once with the namespaces the web process sandbox needs.
SandboxSupport probeSandbox();

}  // namespace mev::desktop
