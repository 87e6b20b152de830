// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

namespace mev {

class SystemEventsDelegate {
public:
    virtual ~SystemEventsDelegate() = default;
    // The machine resumed from suspend: connections made before it are likely dead.
    virtual void systemDidWake() = 0;
    // The network changed (a link or route came or went, or the connectivity changed).
    virtual void networkDidChange() = 0;
};

// Tells of resumes and network changes. A burst of changes is one call, once things have been
// quiet for a moment. Where the system cannot tell, nothing is reported and nothing fails.
// Calls come on the main loop.
class SystemEvents {
public:
    virtual ~SystemEvents() = default;
    // Held weakly; nullptr removes it.
    virtual void setDelegate(SystemEventsDelegate* delegate) = 0;
};

}  // namespace mev
