// SPDX-License-Identifier: GPL-3.0-or-later
#include "link/Diagnosis.hpp"

#include "link/Tunnel.hpp"

namespace mev {

void Diagnosis::connectionPageShown(double now) {
    // Showing the page again keeps the first time, so repeated reloads do not restart the wait;
    // clientLoaded() does.
    if (!pageSince_) pageSince_ = now;
    failedProbes_ = 0;
}

void Diagnosis::clientLoaded() {
    pageSince_.reset();
    failedProbes_ = 0;
}

void Diagnosis::probeFailed(bool tunnelRunning) {
    if (tunnelRunning) ++failedProbes_;
}

ConnectionProblem Diagnosis::problem(double now, const Tunnel& tunnel) const {
    if (portTaken_) return ConnectionProblem::PortTaken;
    // A page shown at 100 yields None until 110; a taken port was already told above.
    if (!pageSince_ || now - *pageSince_ < kPatienceSeconds) return ConnectionProblem::None;
    if (tunnel.destination().empty()) return ConnectionProblem::NoDestination;
    if (tunnel.running()) {
        // A running tunnel is blamed on the server only after a probe failed since the page was
        // last shown.
        return failedProbes_ > 0 ? ConnectionProblem::ServerSilent : ConnectionProblem::None;
    }
    if (const auto& exit = tunnel.lastExit()) return classifyTunnelExit(exit->code, exit->logTail);
    return ConnectionProblem::ClientFailed;
}

bool Diagnosis::show(ConnectionProblem problem) {
    if (problem == shown_) return false;
    shown_ = problem;
    return true;
}

}  // namespace mev
