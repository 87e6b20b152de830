// SPDX-License-Identifier: GPL-3.0-or-later
// Counts the instructions of mev's poll path under callgrind:
//
//     valgrind --tool=callgrind --collect-atstart=no poll_path_count [POLLS]
//
// Each case runs POLLS polls (default 1000; a twentieth of them for full pages of 100 events)
// with collection on, after a few uncounted ones, dumps its counts under its own name and prints
// its name and number of polls. Outside valgrind the client requests do nothing.
#include <valgrind/callgrind.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>

#include "bench/PollRig.hpp"

namespace {

using mev::bench::FeedPage;
using mev::bench::PollRig;

struct Case {
    const char* name;
    FeedPage page;
    int share;  // runs polls / share polls: a page of 100 events costs as much as 100 polls
};

bool runCase(Case& c, int allPolls) {
    const int polls = std::max(1, allPolls / c.share);
    PollRig rig;
    for (int i = 0; i < 10; ++i) {
        if (!rig.poll(c.page)) return false;
    }
    rig.trim();
    CALLGRIND_ZERO_STATS;
    CALLGRIND_TOGGLE_COLLECT;
    for (int i = 0; i < polls; ++i) {
        if (!rig.poll(c.page)) return false;
        if (i % 256 == 255) rig.trim();
    }
    CALLGRIND_TOGGLE_COLLECT;
    CALLGRIND_DUMP_STATS_AT(c.name);
    std::printf("%s %d\n", c.name, polls);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    const int polls = argc > 1 ? std::atoi(argv[1]) : 1000;
    if (polls <= 0) {
        std::fprintf(stderr, "usage: poll_path_count [POLLS]\n");
        return 2;
    }
    try {
        Case cases[] = {
            {"empty-page", PollRig::emptyPage(), 1},
            {"one-message", PollRig::messagesPage(1), 1},
            {"backlog-page-100", PollRig::messagesPage(100, true), 20},
        };
        for (Case& c : cases) {
            if (!runCase(c, polls)) {
                std::fprintf(stderr, "%s: no request went out\n", c.name);
                return 1;
            }
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "poll_path_count: %s\n", e.what());
        return 1;
    }
    return 0;
}
