// SPDX-License-Identifier: GPL-3.0-or-later
// LinuxUuid's textual form.

#include <regex>
#include <set>

#include <gtest/gtest.h>

#include "platform/linux/system/LinuxUuid.hpp"

namespace mev {
namespace {

// Draws 100 UUIDs from one generator and checks that each is upper case with version digit 4 and
// variant digit 8, 9, A or B, and that none repeats.
TEST(UuidTest, FreshUpperCaseRandomUuids) {
    LinuxUuid uuids;
    const std::regex form("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}");
    std::set<std::string> seen;
    for (int i = 0; i < 100; ++i) {
        const auto uuid = uuids.uuidString();
        EXPECT_TRUE(std::regex_match(uuid, form)) << uuid;
        seen.insert(uuid);
    }
    EXPECT_EQ(seen.size(), 100u);
}

}  // namespace
}  // namespace mev
