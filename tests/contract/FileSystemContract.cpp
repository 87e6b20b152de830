// SPDX-License-Identifier: GPL-3.0-or-later
// The file system: the fake's in-memory one and the Linux one on disk behave alike.

#include <latch>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Worlds.hpp"

namespace mev::contract {
namespace {

// Puts the FileSystem of two worlds, FakeWorld and LinuxWorld, through one set of tests, so that
// what one of them does is demanded of the other too. GoogleTest builds a new fixture, and with it
// a new world, for each test, and the tests work inside the folder which that world hands out.
// Most of them talk to the FileSystem reference alone; the watch test also has the world bind
// sockets and turn the main loop. Refused calls are checked along with successful ones, often
// together with what must still be on disk, or not be there, afterwards.
template <class W>
class FileSystemContract : public ::testing::Test {
protected:
    FileSystemContract() : files(world.files()), dir(world.folder()) {}

    // A failed read comes back as text with the reason in it, so a comparison that fails shows
    // why. The fallback text is built on every call, and it sees the description because
    // readFile() is evaluated before the argument of value_or().
    std::string read(const std::string& path) {
        PlatformError error;
        return files.readFile(path, error).value_or("<unreadable: " + error.description + ">");
    }

    // Must stay the first member: members are initialised in the order of their declaration, and
    // both files and dir are taken from the world.
    W world;
    FileSystem& files;
    const std::string dir;
};

using Worlds = ::testing::Types<FakeWorld, LinuxWorld>;
// One TYPED_TEST body becomes a test for each world in the list. The fixture is a dependent base
// class there, which is why its members have to be reached through this->.
TYPED_TEST_SUITE(FileSystemContract, Worlds, WorldNames);

TYPED_TEST(FileSystemContract, FoldersAreMadeWithOrWithoutTheirParents) {
    FileSystem& files = this->files;
    const std::string deep = this->dir + "/a/b/c";
    EXPECT_FALSE(files.createDirectory(deep, false)) << "made missing parents";
    // The refused call must not leave part of the path behind, so even the topmost folder has to
    // be missing.
    EXPECT_FALSE(files.fileExists(this->dir + "/a"));
    EXPECT_TRUE(files.createDirectory(deep, true));
    EXPECT_TRUE(files.fileExists(deep));
    EXPECT_TRUE(files.fileExists(this->dir + "/a"));
    EXPECT_TRUE(files.createDirectory(deep, true)) << "an existing folder is fine with parents";
    EXPECT_FALSE(files.createDirectory(deep, false)) << "but not alone";
    // Needs no parents flag, because the call that made a/b/c has already made a.
    EXPECT_TRUE(files.createDirectory(this->dir + "/a/d", false));

    // With parents asked for, an existing folder counts as success but an existing file does not.
    // The file must be there for the two refusals below to mean anything, hence the ASSERT.
    ASSERT_TRUE(files.createFile(this->dir + "/plain"));
    EXPECT_FALSE(files.createDirectory(this->dir + "/plain", true)) << "a file in the way";
    EXPECT_FALSE(files.createDirectory(this->dir + "/plain/sub", true)) << "a file in the way";
}

TYPED_TEST(FileSystemContract, CreateFileMakesAnEmptyFileAndNeverTouchesAnExistingOne) {
    FileSystem& files = this->files;
    const std::string log = this->dir + "/connection.log";
    EXPECT_FALSE(files.fileExists(log));
    EXPECT_TRUE(files.createFile(log));
    EXPECT_TRUE(files.fileExists(log));
    EXPECT_EQ(this->read(log), "");

    PlatformError error;
    // The file gets contents before the second createFile(), since truncating an empty file would
    // go unnoticed.
    ASSERT_TRUE(files.writeAtomically(log, "kept", error)) << error.description;
    EXPECT_FALSE(files.createFile(log));
    EXPECT_EQ(this->read(log), "kept");
    EXPECT_FALSE(files.createFile(this->dir)) << "a folder is there";
    EXPECT_FALSE(files.createFile(this->dir + "/missing/connection.log"));
    EXPECT_FALSE(files.fileExists(this->dir + "/missing"));
}

TYPED_TEST(FileSystemContract, OpenForWritingNeedsAFileAndAClosedHandleTakesNoMoreCalls) {
    FileSystem& files = this->files;
    const std::string log = this->dir + "/connection.log";
    // The log has not been created yet, so the first path is missing and the second is a folder.
    // Both must give a null handle and a description.
    for (const std::string& path : {log, this->dir}) {
        SCOPED_TRACE(path);
        PlatformError error;
        EXPECT_EQ(files.openForWriting(path, error), nullptr);
        EXPECT_FALSE(error.description.empty());
    }

    ASSERT_TRUE(files.createFile(log));
    PlatformError error;
    auto handle = files.openForWriting(log, error);
    ASSERT_TRUE(handle) << error.description;
    EXPECT_TRUE(handle->seekToEnd());
    EXPECT_TRUE(handle->close());
    // Closing is not repeatable: the second close() reports failure instead of passing silently,
    // and so does a seek on the closed handle.
    EXPECT_FALSE(handle->close());
    EXPECT_FALSE(handle->seekToEnd());
}

TYPED_TEST(FileSystemContract, AnAtomicWriteReplacesAllOrLeavesThingsAsTheyWere) {
    FileSystem& files = this->files;
    const std::string path = this->dir + "/settings.json";
    // The length is given because the string holds a NUL: without it only "a" would be taken. The
    // five bytes are a, NUL, b, 0xff and a newline, so a write or read that treats them as text
    // would change them.
    const std::string bytes("a\0b\xff\n", 5);
    PlatformError error;
    ASSERT_TRUE(files.writeAtomically(path, bytes, error)) << error.description;
    EXPECT_EQ(this->read(path), bytes);
    ASSERT_TRUE(files.writeAtomically(path, "second", error)) << error.description;
    EXPECT_EQ(this->read(path), "second");

    const std::string folder = this->dir + "/folder";
    ASSERT_TRUE(files.createDirectory(folder, false));
    const std::string missing = this->dir + "/missing/settings.json";
    // One target has no parent folder, the other is itself a folder; neither may be written.
    for (const std::string& refused : {missing, folder}) {
        SCOPED_TRACE(refused);
        PlatformError failure;
        EXPECT_FALSE(files.writeAtomically(refused, "x", failure));
        EXPECT_FALSE(failure.description.empty());
    }
    EXPECT_FALSE(files.fileExists(missing));
    // fileExists() is true for files and folders alike, so it could not tell whether the folder
    // had been replaced. Making it again with parents can: that succeeds on a folder and fails on
    // a file.
    EXPECT_TRUE(files.createDirectory(folder, true)) << "the folder is still a folder";

    for (const std::string& unreadable : {folder, this->dir + "/none"}) {
        SCOPED_TRACE(unreadable);
        PlatformError failure;
        EXPECT_FALSE(files.readFile(unreadable, failure));
        EXPECT_FALSE(failure.description.empty());
    }
}

TYPED_TEST(FileSystemContract, WorkersReadAndWriteAtTheSameTime) {
    FileSystem& files = this->files;
    constexpr int kWorkers = 4;
    constexpr int kRounds = 100;
    // Each worker changes only its own element, so no lock is needed; the main thread reads them
    // after the joins.
    std::vector<int> wrong(kWorkers, 0);
    std::latch start(kWorkers);
    std::vector<std::thread> workers;
    for (int w = 0; w < kWorkers; ++w) {
        workers.emplace_back([&, w] {
            // Holds each worker until all four have started, so that their rounds overlap.
            start.arrive_and_wait();
            for (int round = 0; round < kRounds; ++round) {
                // A new file each time, so that the writers also add entries side by side.
                const std::string text = std::to_string(w) + "-" + std::to_string(round);
                const std::string path = this->dir + "/worker-" + text;
                PlatformError error;
                const bool written = files.writeAtomically(path, text, error);
                // A failed read yields an empty optional, which is unequal to any text and so
                // counts as wrong too.
                if (!written || files.readFile(path, error) != text) ++wrong[w];
            }
        });
    }
    for (auto& worker : workers) worker.join();
    EXPECT_EQ(wrong, std::vector<int>(kWorkers, 0));
}

TYPED_TEST(FileSystemContract, AWatchTellsTheSocketsBoundAfterItWasMadeWhileItLives) {
    FileSystem& files = this->files;
    this->world.bindSocket(this->dir + "/stale");
    std::vector<std::string> seen;
    auto watch =
        files.watchFolder(this->dir, [&](const std::string& name) { seen.push_back(name); });
    ASSERT_NE(watch, nullptr);
    this->world.runFor(0.2);
    // The message is evaluated only when the check fails, and then seen has a first element.
    EXPECT_TRUE(seen.empty()) << "told of what was there before the watch: " << seen.front();

    this->world.bindSocket(this->dir + "/forward");
    EXPECT_TRUE(seen.empty()) << "told inside the bind, not on the main loop";
    ASSERT_TRUE(this->world.runUntil([&] { return !seen.empty(); }, 5));
    EXPECT_EQ(seen, std::vector<std::string>{"forward"});

    // A socket bound again over a stale one, as the SSH client does: told again.
    this->world.bindSocket(this->dir + "/stale");
    ASSERT_TRUE(this->world.runUntil([&] { return seen.size() == 2; }, 5));
    EXPECT_EQ(seen.back(), "stale");

    // Bound just before the watch goes: nothing arrives afterwards.
    this->world.bindSocket(this->dir + "/late");
    // The loop has not turned since the bind, so a report may still be waiting; letting go of the
    // watch has to drop it as well.
    watch.reset();
    this->world.runFor(0.3);
    EXPECT_EQ(seen.size(), 2u);
}

}  // namespace
}  // namespace mev::contract
