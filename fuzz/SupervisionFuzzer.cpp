// SPDX-License-Identifier: GPL-3.0-or-later
// The simulation of the connection's supervision, driven by the fuzzer's bytes: each input is
// one run of random events (a few virtual hours at most), with the invariants checked after
// every step. A broken invariant aborts with the steps that led to it.
#include <cinttypes>
#include <cstdio>
#include <cstdlib>

#include <fuzzer/FuzzedDataProvider.h>

#include "tests/sim/SupervisionSimulation.hpp"

namespace {

class BytesChoices final : public mev::sim::Choices {
public:
    explicit BytesChoices(FuzzedDataProvider& data) : data_(data) {}
    unsigned pick(unsigned n) override { return data_.ConsumeIntegralInRange<unsigned>(0, n - 1); }
    bool exhausted() const override { return data_.remaining_bytes() == 0; }

private:
    FuzzedDataProvider& data_;
};

std::uint64_t runs = 0;
double virtualSeconds = 0;

void report() {
    std::fprintf(stderr, "supervision: %" PRIu64 " runs, %.1f virtual hours, no invariant broken\n",
                 runs, virtualSeconds / 3600);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (runs == 0) std::atexit(report);
    FuzzedDataProvider provider(data, size);
    BytesChoices choices(provider);
    mev::sim::SupervisionSimulation simulation;
    if (!simulation.run(choices, 6 * 3600)) {
        std::fprintf(stderr, "invariant broken %s\n", simulation.broken()->c_str());
        std::abort();
    }
    ++runs;
    virtualSeconds += simulation.virtualSeconds();
    if ((runs & (runs - 1)) == 0 || runs % 10000 == 0) report();
    return 0;
}
