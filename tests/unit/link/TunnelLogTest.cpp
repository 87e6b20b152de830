// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <string>

#include "link/TunnelLog.hpp"
#include "tests/fake/CallLog.hpp"
#include "tests/fake/FakeSystem.hpp"

namespace mev::fake {
namespace {

constexpr const char* kFolder = "/home/user/.local/state/Kalvo";
constexpr const char* kPath = "/home/user/.local/state/Kalvo/connection.log";
constexpr std::int64_t kMiB = 1024 * 1024;

class TunnelLogTest : public ::testing::Test {
protected:
    std::string& file() { return files.files.at(kPath); }
    std::size_t largest() { return files.largest[kPath]; }
    // A line of `size` bytes, the newline included.
    static std::string line(std::size_t size, char fill = 'x') {
        return std::string(size - 1, fill) + "\n";
    }

    CallLog calls;
    FakeFiles files{calls};
    TunnelLog log{files, kFolder, kPath};
};

TEST_F(TunnelLogTest, AFloodingClientLeavesItsFirstMebibyteAndOneLineOnWhatWasLeftOut) {
    ASSERT_TRUE(log.beginRun());
    EXPECT_TRUE(files.directories.contains(kFolder));
    // 100 MB of banner, in the pieces a pipe gives.
    const std::string piece(64 * 1024, 'B');
    const std::int64_t total = 100 * 1000 * 1000;
    std::int64_t sent = 0;
    while (sent < total) {
        const auto n =
            std::min<std::int64_t>(static_cast<std::int64_t>(piece.size()), total - sent);
        log.take(std::string_view(piece).substr(0, static_cast<std::size_t>(n)));
        sent += n;
        ASSERT_LE(file().size(), static_cast<std::size_t>(TunnelLog::kLongestFile));
    }
    log.take("");
    const std::string expectedLine = "\nmev: пропущено " + std::to_string(total - kMiB) +
                                     " байт вывода клиента SSH: больше 1048576 байт за один "
                                     "запуск не записывается\n";
    ASSERT_EQ(file().size(), static_cast<std::size_t>(kMiB) + expectedLine.size());
    EXPECT_EQ(file().substr(static_cast<std::size_t>(kMiB)), expectedLine);
    EXPECT_EQ(file().find_first_not_of('B'), static_cast<std::size_t>(kMiB));
}

TEST_F(TunnelLogTest, ManyRunsKeepTheFileUnderItsBoundAtAllTimesAndTheNewestWhole) {
    for (int run = 0; run < 40; ++run) {
        ASSERT_TRUE(log.beginRun());
        // A run writes its whole MiB in lines, then more that is left out.
        for (int i = 0; i < 1024; ++i) log.take(line(1024, static_cast<char>('a' + run % 26)));
        log.take(line(100));
        log.take("");
        ASSERT_LE(largest(), static_cast<std::size_t>(TunnelLog::kLongestFile)) << run;
    }
    // The newest run is there whole, after whole lines of older ones.
    const std::string newest(1023, static_cast<char>('a' + 39 % 26));
    EXPECT_NE(file().find(newest + "\n"), std::string::npos);
    EXPECT_TRUE(
        file().ends_with("mev: пропущено 100 байт вывода клиента SSH: больше 1048576 "
                         "байт за один запуск не записывается\n"));
    // The file starts where a line starts: with a whole line of a run, or one of mev's.
    const std::string first = file().substr(0, file().find('\n'));
    EXPECT_TRUE(first.size() == 1023 || first.starts_with("mev: ")) << first.substr(0, 40);
}

TEST_F(TunnelLogTest, TheTailIsReadFromItsStartNotTheWholeFile) {
    ASSERT_TRUE(log.beginRun());
    for (int i = 0; i < 1000; ++i) log.take(line(100));
    log.take("Host key verification failed.\r\n");
    log.take("");
    const std::string tail = log.tail();
    EXPECT_EQ(tail.size(), TunnelLog::kTailBytes);
    EXPECT_TRUE(tail.ends_with("Host key verification failed.\r\n"));
    EXPECT_EQ(files.fullReads, 0);
}

TEST_F(TunnelLogTest, MevsOwnLinesStartOnALineOfTheirOwn) {
    ASSERT_TRUE(log.beginRun());
    log.take("half a li");
    log.note("не удалось запустить /usr/bin/ssh: Argument list too long");
    log.take("ne\n");
    log.take("");
    EXPECT_EQ(file(),
              "half a li\nmev: не удалось запустить /usr/bin/ssh: Argument list too long\nne\n");
    // Without a run too, as when the client could not be started at all.
    log.close();
    log.note("не удалось запустить /usr/bin/ssh: No such file or directory");
    EXPECT_TRUE(
        file().ends_with("ne\nmev: не удалось запустить /usr/bin/ssh: No such file or "
                         "directory\n"));
}

TEST_F(TunnelLogTest, ALogThatCannotBeOpenedDropsTheOutput) {
    files.failOpen = true;
    EXPECT_FALSE(log.beginRun());
    log.take("lost\n");
    log.take("");
    EXPECT_FALSE(log.isOpen());
    EXPECT_EQ(file(), "");
    // The next run opens it again.
    files.failOpen = false;
    ASSERT_TRUE(log.beginRun());
    log.take("kept\n");
    EXPECT_EQ(file(), "kept\n");
}

}  // namespace
}  // namespace mev::fake
