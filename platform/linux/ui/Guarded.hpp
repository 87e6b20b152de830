#pragma once

#include <utility>

namespace mev::ui {

// Runs work from a C callback of the toolkit. No exception may unwind through the toolkit's
// frames, and mev reports nothing of its own, so a failure ends only this one callback.
template <typename Work>
void guarded(Work&& work) noexcept {
    try {
        std::forward<Work>(work)();
    } catch (...) {  // NOLINT(bugprone-empty-catch): see above
    }
}

}  // namespace mev::ui
