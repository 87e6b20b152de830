// SPDX-License-Identifier: GPL-3.0-or-later
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/unit/bridge/BridgeHarness.hpp"

namespace mev::fake {
namespace {

// Plays the page's request for files against a fake open dialog. Calling open runs the web view's
// panel handler, the test answers the dialog, and the handler's callback stores what the page
// would receive in answers. A confirmed dialog yields the paths, a cancelled one an empty
// optional.
class FileChooser : public BridgeHarness {
protected:
    using Answer = std::optional<std::vector<std::string>>;

    // Opens the chooser for the page; the answers the page got are collected.
    void open(bool multiple, bool directories = false) {
        OpenPanelParameters parameters;
        parameters.allowsMultipleSelection = multiple;
        parameters.allowsDirectories = directories;
        web().ui->webViewRunOpenPanel(
            parameters, [this](Answer paths) { answers.push_back(std::move(paths)); });
    }

    std::vector<Answer> answers;
};

TEST_F(FileChooser, TheDialogFollowsThePagesMultipleSelectionAndTakesFilesOnly) {
    struct Case {
        bool multiple;
        bool directories;
    };
    // All four combinations are tried because only the first flag may reach the dialog: folders
    // stay refused even when the page allows them.
    for (const Case c :
         {Case{false, false}, Case{true, false}, Case{false, true}, Case{true, true}}) {
        SCOPED_TRACE(testing::Message()
                     << "multiple " << c.multiple << " folders " << c.directories);
        open(c.multiple, c.directories);
        ASSERT_EQ(platform.fakePanels.openPanels.size(), 1u);
        const auto& options = platform.fakePanels.openPanels[0].options;
        EXPECT_EQ(options.allowsMultipleSelection, c.multiple);
        EXPECT_FALSE(options.canChooseDirectories);
        EXPECT_TRUE(options.canChooseFiles);
        EXPECT_TRUE(answers.empty());  // the page waits for the user
        // Answering removes the dialog, so the next round again finds exactly one. The cancel's
        // own answer is then dropped.
        platform.fakePanels.answerOpen(false, {});
        answers.clear();
    }
}

TEST_F(FileChooser, ConfirmingHandsOverEveryFileInOrder) {
    open(true);
    // The paths are deliberately not in alphabetical order, so sorting them would fail; one has
    // Cyrillic letters and a space.
    const std::vector<std::string> chosen{"/home/user/b.png", "/home/user/a.txt",
                                          "/home/user/Фото/с пробелом.jpg"};
    platform.fakePanels.answerOpen(true, chosen);
    runUntilIdle();
    ASSERT_EQ(answers.size(), 1u);
    ASSERT_TRUE(answers[0]);
    EXPECT_EQ(*answers[0], chosen);

    open(false);
    platform.fakePanels.answerOpen(true, {"/home/user/one.pdf"});
    runUntilIdle();
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[1], (std::vector<std::string>{"/home/user/one.pdf"}));
}

TEST_F(FileChooser, CancellingAnswersWithNoFiles) {
    open(true);
    // A path comes with the cancel to show that the missing confirmation decides.
    platform.fakePanels.answerOpen(false, {"/home/user/ignored.txt"});
    runUntilIdle();
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_FALSE(answers[0]);
}

}  // namespace
}  // namespace mev::fake
