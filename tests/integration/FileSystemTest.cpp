// LinuxFileSystem on a real temporary folder.

#include <atomic>
#include <set>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <glib.h>
#include <gtest/gtest.h>

#include "TestSupport.hpp"
#include "platform/linux/system/LinuxFileHandle.hpp"
#include "platform/linux/system/LinuxFileSystem.hpp"

namespace mev {
namespace {

TEST(FileSystemTest, CreatesFoldersWithOrWithoutIntermediates) {
    testing::TempDir dir;
    LinuxFileSystem files;
    const auto deep = dir.file("a/b/Kalvo");
    EXPECT_FALSE(files.createDirectory(deep, false)) << "made missing parents";
    EXPECT_TRUE(files.createDirectory(deep, true));
    EXPECT_TRUE(files.fileExists(deep));
    EXPECT_TRUE(files.createDirectory(deep, true)) << "an existing folder is fine";

    testing::writeText(dir.file("plain"), "x");
    EXPECT_FALSE(files.createDirectory(dir.file("plain/sub"), true));
}

TEST(FileSystemTest, CreateFileNeverTouchesAnExistingFile) {
    testing::TempDir dir;
    LinuxFileSystem files;
    const auto log = dir.file("connection.log");
    EXPECT_FALSE(files.fileExists(log));
    EXPECT_TRUE(files.createFile(log));
    EXPECT_TRUE(files.fileExists(log));
    EXPECT_EQ(testing::readText(log), "");

    testing::writeText(log, "kept\n");
    EXPECT_FALSE(files.createFile(log));
    EXPECT_EQ(testing::readText(log), "kept\n");
}

TEST(FileSystemTest, WriteHandleAppendsAndClosesOnce) {
    testing::TempDir dir;
    LinuxFileSystem files;
    const auto log = dir.file("connection.log");
    testing::writeText(log, "first\n");
    PlatformError error;
    auto handle = files.openForWriting(log, error);
    ASSERT_TRUE(handle) << error.description;
    EXPECT_TRUE(handle->seekToEnd());
    const int fd = static_cast<LinuxFileHandle*>(handle.get())->fd();
    ASSERT_EQ(::write(fd, "second\n", 7), 7);
    // Another writer in between: appending never overwrites it.
    {
        auto other = files.openForWriting(log, error);
        ASSERT_TRUE(other);
        ASSERT_EQ(::write(static_cast<LinuxFileHandle*>(other.get())->fd(), "third\n", 6), 6);
    }
    ASSERT_EQ(::write(fd, "fourth\n", 7), 7);
    EXPECT_TRUE(handle->close());
    EXPECT_FALSE(handle->close());
    EXPECT_FALSE(handle->seekToEnd());
    EXPECT_EQ(testing::readText(log), "first\nsecond\nthird\nfourth\n");

    PlatformError missing;
    EXPECT_FALSE(files.openForWriting(dir.file("absent.log"), missing));
    EXPECT_EQ(missing.domain, kFileErrorDomain);
    EXPECT_EQ(missing.description.rfind("Не удалось открыть файл для записи: ", 0), 0u)
        << missing.description;
}

TEST(FileSystemTest, AtomicWriteReplacesWholeOrReportsAndLeavesTheDestination) {
    testing::TempDir dir;
    LinuxFileSystem files;
    const auto path = dir.file("saved.bin");
    testing::writeText(path, "old contents");
    PlatformError error;
    const std::string bytes("new\0contents", 12);
    ASSERT_TRUE(files.writeAtomically(path, bytes, error)) << error.description;
    const auto read = files.readFile(path, error);
    ASSERT_TRUE(read);
    EXPECT_EQ(*read, bytes);

    // A folder in place of the file: the write fails and the folder is untouched.
    const auto folder = dir.file("taken");
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    PlatformError failed;
    EXPECT_FALSE(files.writeAtomically(folder, "x", failed));
    EXPECT_EQ(failed.domain, kFileErrorDomain);
    EXPECT_EQ(failed.description.rfind("Не удалось записать файл: ", 0), 0u) << failed.description;
    EXPECT_TRUE(g_file_test(folder.c_str(), G_FILE_TEST_IS_DIR));

    PlatformError unread;
    EXPECT_FALSE(files.readFile(dir.file("absent"), unread));
    EXPECT_EQ(unread.code, ENOENT);
    EXPECT_EQ(unread.description.rfind("Не удалось прочитать файл: ", 0), 0u);
}

TEST(FileSystemTest, ConcurrentWritersAndReadersSeeOnlyWholeContents) {
    testing::TempDir dir;
    LinuxFileSystem files;
    const auto path = dir.file("shared.bin");
    std::vector<std::string> versions;
    for (char c : {'a', 'b', 'c', 'd'}) versions.push_back(std::string(256 * 1024, c));
    PlatformError error;
    ASSERT_TRUE(files.writeAtomically(path, versions[0], error));

    std::atomic<int> torn{0};
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int w = 0; w < 4; ++w) {
        threads.emplace_back([&, w] {
            for (int i = 0; i < 30; ++i) {
                PlatformError e;
                if (!files.writeAtomically(path, versions[w], e)) ++failures;
            }
        });
    }
    for (int r = 0; r < 4; ++r) {
        threads.emplace_back([&] {
            const std::set<std::string> whole(versions.begin(), versions.end());
            for (int i = 0; i < 60; ++i) {
                PlatformError e;
                const auto read = files.readFile(path, e);
                if (!read) {
                    ++failures;
                } else if (!whole.count(*read)) {
                    ++torn;
                }
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(torn.load(), 0);
    EXPECT_EQ(failures.load(), 0);
}

}  // namespace
}  // namespace mev
