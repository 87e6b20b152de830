// SPDX-License-Identifier: GPL-3.0-or-later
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

mode_t modeOf(const std::string& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return 0;
    return info.st_mode & 07777;
}

TEST(FileSystemTest, FoldersAndFilesAreMadeForTheUserAlone) {
    testing::TempDir dir;
    LinuxFileSystem files;
    const mode_t previous = ::umask(0);
    EXPECT_TRUE(files.createDirectory(dir.file("state/Kalvo"), true));
    EXPECT_TRUE(files.createDirectory(dir.file("single"), false));
    EXPECT_TRUE(files.createFile(dir.file("state/Kalvo/connection.log")));
    ::umask(previous);
    EXPECT_EQ(modeOf(dir.file("state")), 0700u);
    EXPECT_EQ(modeOf(dir.file("state/Kalvo")), 0700u);
    EXPECT_EQ(modeOf(dir.file("single")), 0700u);
    EXPECT_EQ(modeOf(dir.file("state/Kalvo/connection.log")), 0600u);
}

TEST(FileSystemTest, APrivateFolderIsTheUsersAloneOrRefused) {
    testing::TempDir dir;
    LinuxFileSystem files;
    const mode_t previous = ::umask(0);
    EXPECT_TRUE(files.createPrivateDirectory(dir.file("runtime/mev/tunnel")));
    ::umask(previous);
    EXPECT_EQ(modeOf(dir.file("runtime/mev/tunnel")), 0700u);
    EXPECT_TRUE(files.createPrivateDirectory(dir.file("runtime/mev/tunnel"))) << "made before";

    ASSERT_EQ(::chmod(dir.file("runtime/mev/tunnel").c_str(), 0777), 0);
    EXPECT_TRUE(files.createPrivateDirectory(dir.file("runtime/mev/tunnel")));
    EXPECT_EQ(modeOf(dir.file("runtime/mev/tunnel")), 0700u) << "narrowed to the user";

    // A link to a folder of the user's is refused all the same: what it leads to can change.
    ASSERT_EQ(::symlink(dir.file("runtime/mev/tunnel").c_str(), dir.file("link").c_str()), 0);
    EXPECT_FALSE(files.createPrivateDirectory(dir.file("link")));
    testing::writeText(dir.file("plain"), "x");
    EXPECT_FALSE(files.createPrivateDirectory(dir.file("plain")));
    if (::geteuid() == 0) {
        ASSERT_EQ(::mkdir(dir.file("theirs").c_str(), 0700), 0);
        ASSERT_EQ(::chown(dir.file("theirs").c_str(), 65534, 65534), 0);
        EXPECT_FALSE(files.createPrivateDirectory(dir.file("theirs")));
    }
}

TEST(FileSystemTest, LinksAndFilesNotTheUsersAreNeverWrittenThrough) {
    testing::TempDir dir;
    LinuxFileSystem files;
    const auto target = dir.file("target");
    const std::string kept = "the user's own file\n" + std::string(5 * 1024 * 1024, 'x') + "\n";
    testing::writeText(target, kept);
    ASSERT_EQ(::mkdir(dir.file("other").c_str(), 0700), 0);
    testing::writeText(dir.file("other/connection.log"), "elsewhere\n");

    ASSERT_EQ(::symlink(target.c_str(), dir.file("link.log").c_str()), 0);
    ASSERT_EQ(::symlink(dir.file("nowhere").c_str(), dir.file("dangling.log").c_str()), 0);
    ASSERT_EQ(::symlink(dir.file("other").c_str(), dir.file("linked-folder").c_str()), 0);
    ASSERT_EQ(::link(target.c_str(), dir.file("second-name.log").c_str()), 0);
    ASSERT_EQ(::mkfifo(dir.file("fifo.log").c_str(), 0600), 0);
    ASSERT_EQ(::mkdir(dir.file("folder.log").c_str(), 0700), 0);
    struct Case {
        std::string path;
        int code;
    };
    std::vector<Case> cases = {
        {dir.file("link.log"), ELOOP},
        {dir.file("dangling.log"), ELOOP},
        {dir.file("linked-folder/connection.log"), ENOTDIR},
        {dir.file("second-name.log"), EPERM},
        {dir.file("fifo.log"), ENXIO},  // no reader: refused at once, never waited on
        {dir.file("folder.log"), EISDIR},
    };
    if (::geteuid() == 0) {
        testing::writeText(dir.file("foreign.log"), "another user's\n");
        ASSERT_EQ(::chown(dir.file("foreign.log").c_str(), 65534, 65534), 0);
        cases.push_back({dir.file("foreign.log"), EPERM});
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        PlatformError error;
        EXPECT_FALSE(files.openForWriting(c.path, error));
        EXPECT_EQ(error.code, c.code) << error.description;
        EXPECT_EQ(error.description.rfind("Не удалось открыть файл для записи: ", 0), 0u);
        EXPECT_FALSE(files.createFile(c.path));
        EXPECT_FALSE(files.trimLog(c.path, 1024, 512));
    }
    // Reading and replacing refuse the same, without waiting on the FIFO; a download's chosen
    // place may lie in a folder reached through a link, since the user chose it there.
    testing::writeText(dir.file("body"), "new");
    for (const auto& c : cases) {
        if (c.code == ENOTDIR) continue;
        SCOPED_TRACE(c.path);
        PlatformError error;
        EXPECT_FALSE(files.readFile(c.path, error));
        EXPECT_FALSE(files.writeAtomically(c.path, "new", error));
        EXPECT_EQ(files.placeAtomically(dir.file("body"), c.path, 100, -1, error),
                  PlaceResult::Failed);
        EXPECT_FALSE(error.description.empty());
    }
    EXPECT_EQ(testing::readText(target), kept);
    EXPECT_EQ(testing::readText(dir.file("other/connection.log")), "elsewhere\n");
    EXPECT_FALSE(g_file_test(dir.file("nowhere").c_str(), G_FILE_TEST_EXISTS));
    struct stat info {};
    ASSERT_EQ(::lstat(dir.file("link.log").c_str(), &info), 0);
    EXPECT_TRUE(S_ISLNK(info.st_mode)) << "the link was replaced by a file";
}

TEST(FileSystemTest, TrimmedLogKeepsItsLastWholeLines) {
    testing::TempDir dir;
    LinuxFileSystem files;
    const auto log = dir.file("connection.log");
    struct Case {
        std::string text;
        std::int64_t maxBytes;
        std::int64_t keepBytes;
        std::string expected;
    };
    const Case cases[] = {
        {"line1\nline2\nline3\n", 18, 8, "line1\nline2\nline3\n"},  // not over the limit
        {"line1\nline2\nline3\n", 10, 8, "line3\n"},                // a cut line left out
        {"line1\nline2\nline3\n", 10, 12, "line2\nline3\n"},        // cut at a line start
        {"line1\nline2\nline3\n", 10, 100, "line1\nline2\nline3\n"},
        {"line1\nline2\npartial", 10, 9, "partial"},
        {std::string(30, 'x'), 10, 5, ""},  // one line longer than what is kept
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 20));
        testing::writeText(log, c.text);
        EXPECT_TRUE(files.trimLog(log, c.maxBytes, c.keepBytes));
        EXPECT_EQ(testing::readText(log), c.expected);
    }

    // As the tunnel keeps its log: over 4 MiB, the last 1 MiB from a line start.
    std::string text;
    for (int i = 0; text.size() <= 5 * 1024 * 1024; ++i) {
        text += "debug1: line " + std::to_string(i) + " of the client's messages\n";
    }
    testing::writeText(log, text);
    ASSERT_EQ(::chmod(log.c_str(), 0644), 0);
    constexpr std::int64_t kMax = 4 * 1024 * 1024;
    constexpr std::int64_t kKeep = 1024 * 1024;
    EXPECT_TRUE(files.trimLog(log, kMax, kKeep));
    const std::string trimmed = testing::readText(log);
    EXPECT_LE(trimmed.size(), static_cast<std::size_t>(kKeep));
    EXPECT_GT(trimmed.size(), static_cast<std::size_t>(kKeep) - 100);
    EXPECT_EQ(trimmed.rfind("debug1: line ", 0), 0u) << trimmed.substr(0, 40);
    EXPECT_EQ(text.substr(text.size() - trimmed.size()), trimmed);
    EXPECT_EQ(text[text.size() - trimmed.size() - 1], '\n');
    EXPECT_EQ(modeOf(log), 0600u);
    EXPECT_TRUE(files.trimLog(log, kMax, kKeep));
    EXPECT_EQ(testing::readText(log), trimmed) << "a log within the limit is left as it is";

    EXPECT_TRUE(files.trimLog(dir.file("absent.log"), kMax, kKeep));
    EXPECT_FALSE(files.fileExists(dir.file("absent.log")));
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

// The names in `folder`, sorted.
std::set<std::string> namesIn(const std::string& folder) {
    std::set<std::string> names;
    GDir* dir = g_dir_open(folder.c_str(), 0, nullptr);
    if (!dir) return names;
    while (const gchar* name = g_dir_read_name(dir)) names.insert(name);
    g_dir_close(dir);
    return names;
}

TEST(FileSystemTest, PlacingCopiesWholeWithinBoundsOrLeavesTheDestination) {
    testing::TempDir dir;
    LinuxFileSystem files;
    const auto source = dir.file("body.tmp");
    const auto destination = dir.file("saved.bin");
    // Longer than one copy chunk, with bytes that text handling would lose.
    std::string body;
    for (int i = 0; i < 300 * 1024 + 7; ++i) body.push_back(static_cast<char>(i * 31 % 256));
    ASSERT_TRUE(g_file_set_contents(source.c_str(), body.data(), static_cast<gssize>(body.size()),
                                    nullptr));
    const auto size = static_cast<std::int64_t>(body.size());

    struct Case {
        const char* what;
        std::int64_t maxBytes;
        std::int64_t expectedBytes;
        PlaceResult result;
    };
    const Case cases[] = {
        {"too long", size - 1, -1, PlaceResult::WrongSize},
        {"shorter than announced", size, size + 1, PlaceResult::WrongSize},
        {"longer than announced", size, size - 1, PlaceResult::WrongSize},
        {"exactly the bound, as announced", size, size, PlaceResult::Placed},
        {"within the bound, not announced", size + 1, -1, PlaceResult::Placed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        testing::writeText(destination, "old contents");
        PlatformError error;
        EXPECT_EQ(files.placeAtomically(source, destination, c.maxBytes, c.expectedBytes, error),
                  c.result)
            << error.description;
        EXPECT_EQ(testing::readText(destination),
                  c.result == PlaceResult::Placed ? body : "old contents");
        EXPECT_EQ(testing::readText(source), body) << "the source is the caller's";
        EXPECT_EQ(namesIn(dir.path()), (std::set<std::string>{"body.tmp", "saved.bin"}));
    }

    // Into a new file, with the default mode for new files.
    const auto fresh = dir.file("fresh.bin");
    PlatformError error;
    ASSERT_EQ(files.placeAtomically(source, fresh, size, -1, error), PlaceResult::Placed);
    EXPECT_EQ(testing::readText(fresh), body);
    struct stat status {};
    ASSERT_EQ(::stat(fresh.c_str(), &status), 0);
    const mode_t mask = ::umask(0);
    ::umask(mask);
    EXPECT_EQ(status.st_mode & 0777, 0666 & ~mask);

    PlatformError missing;
    EXPECT_EQ(files.placeAtomically(dir.file("absent"), destination, size, -1, missing),
              PlaceResult::Failed);
    EXPECT_EQ(missing.code, ENOENT);
    EXPECT_EQ(missing.description.rfind("Не удалось прочитать файл: ", 0), 0u);

    // A folder in place of the file, or no folder at all: nothing changes, nothing is left.
    const auto folder = dir.file("taken");
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    for (const auto& target : {folder, dir.file("gone/saved.bin")}) {
        SCOPED_TRACE(target);
        PlatformError failed;
        EXPECT_EQ(files.placeAtomically(source, target, size, -1, failed), PlaceResult::Failed);
        EXPECT_EQ(failed.domain, kFileErrorDomain);
        EXPECT_EQ(failed.description.rfind("Не удалось записать файл: ", 0), 0u)
            << failed.description;
    }
    EXPECT_TRUE(g_file_test(folder.c_str(), G_FILE_TEST_IS_DIR));
    EXPECT_TRUE(namesIn(folder).empty());
    EXPECT_EQ(namesIn(dir.path()),
              (std::set<std::string>{"body.tmp", "saved.bin", "fresh.bin", "taken"}));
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
