// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <optional>

#include "link/ConnectionProblem.hpp"

namespace mev {

class Tunnel;

// Watches the connection page: once it has been up for a while with attempts failing, says
// what is wrong.
class Diagnosis {
public:
    static constexpr double kPatienceSeconds = 10;

    void connectionPageShown(double now);
    void clientLoaded();
    void probeFailed(bool tunnelRunning);
    void probeHealthy() { failedProbes_ = 0; }
    // Whether mev holds the tunnel's port: while another program does, that is the problem,
    // told at once.
    void setPortTaken(bool taken) { portTaken_ = taken; }

    // The problem to tell the user of now; None while the client is up or it is too early.
    ConnectionProblem problem(double now, const Tunnel& tunnel) const;

    // Remembers what is on screen; true when `problem` differs from it.
    bool show(ConnectionProblem problem);

private:
    std::optional<double> pageSince_;
    int failedProbes_ = 0;
    bool portTaken_ = false;
    ConnectionProblem shown_ = ConnectionProblem::None;
};

}  // namespace mev
