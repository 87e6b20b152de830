// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

namespace mev {

class Platform;

// The program entry: creates the one controller and runs the application until it ends.
struct MevMain {
    static int main(Platform& platform);
};

}  // namespace mev
