// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <algorithm>
#include <string>
#include <vector>

namespace mev::fake {

// Every platform call the controller makes, in order, as short text lines such as
// "window.setTitle mev". Tests read it to check order and absence of calls.
class CallLog {
public:
    void add(std::string entry) { entries_.push_back(std::move(entry)); }
    const std::vector<std::string>& entries() const { return entries_; }
    void clear() { entries_.clear(); }

    bool contains(const std::string& entry) const { return indexOf(entry) >= 0; }
    // Index of the first entry equal to `entry`, or -1.
    long indexOf(const std::string& entry) const {
        const auto it = std::find(entries_.begin(), entries_.end(), entry);
        return it == entries_.end() ? -1 : static_cast<long>(it - entries_.begin());
    }
    // Entries that start with `prefix`, in order.
    std::vector<std::string> startingWith(const std::string& prefix) const {
        std::vector<std::string> out;
        for (const auto& e : entries_) {
            if (e.rfind(prefix, 0) == 0) out.push_back(e);
        }
        return out;
    }

private:
    std::vector<std::string> entries_;
};

}  // namespace mev::fake
