// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/Application.hpp"
#include "platform/Menu.hpp"
#include "platform/Panels.hpp"
#include "platform/StatusItem.hpp"
#include "platform/Window.hpp"
#include "tests/fake/CallLog.hpp"

namespace mev::fake {

// Implements the platform's user interface classes in memory, so that controller code can run
// without a display. Apart from the menu classes, the objects hold a CallLog by reference; it must
// outlive them, because destroying a window or a status item is logged too. State is public: tests
// read what the controller has set, and change fields such as loginItemWritable to prepare a case.
// Methods that play the user or the system call into the delegate or completion the controller
// gave, so that has to be there first.
class FakeApplication final : public Application {
public:
    explicit FakeApplication(CallLog& log) : log_(log) {}

    // Kept as a plain pointer without ownership and without a log line. The delegate must live as
    // long as calls go through it.
    void setDelegate(ApplicationDelegate* delegate) override { delegate_ = delegate; }
    void run() override;
    void setActivationPolicyRegular() override {
        log_.add("application.setActivationPolicyRegular");
    }
    void setMainMenu(std::shared_ptr<Menu> menu) override;
    // Hiding and unhiding are only logged; neither changes `active`.
    void unhide() override { log_.add("application.unhide"); }
    void hide() override { log_.add("application.hide"); }
    void activateIgnoringOtherApps() override;
    bool isActive() const override { return active; }
    bool startsAtLogin() const override { return loginItem; }
    bool setStartsAtLogin(bool enabled) override;
    void terminate() override;

    // The platform's side, for tests.
    void finishLaunching() { delegate_->applicationDidFinishLaunching(); }
    void becomeActive();
    // Hands back the delegate's own answer for the test to check; the fake itself does not act on
    // it.
    bool reopen(bool hasVisibleWindows) {
        return delegate_->applicationShouldHandleReopen(hasVisibleWindows);
    }
    ApplicationDelegate* delegate() const { return delegate_; }

    // Starts true, and no method here clears it: a test that needs an inactive application sets it
    // to false itself.
    bool active = true;
    bool terminated = false;
    // run() sets this and returns at once. There is no event loop, so the code after it goes on.
    bool ran = false;
    std::shared_ptr<Menu> mainMenu;
    // The login item, and whether the system takes changes to it.
    bool loginItem = false;
    bool loginItemWritable = true;

private:
    CallLog& log_;
    ApplicationDelegate* delegate_ = nullptr;
};

class FakeMenuItem final : public MenuItem {
public:
    explicit FakeMenuItem(std::string title) : title_(std::move(title)) {}
    void setTitle(const std::string& title) override { title_ = title; }
    std::string title() const override { return title_; }
    // The first call turns a plain entry into a check entry, even with false: `checked` goes from
    // empty to false, and the two mean different things.
    void setChecked(bool value) override { checked = value; }

    // Set once the entry is a check entry.
    std::optional<bool> checked;

private:
    std::string title_;
};

class FakeMenu final : public Menu {
public:
    // One row of the menu in one of three forms: a separator, a command with its action and key,
    // or a title that opens a submenu.
    struct Entry {
        bool separator = false;
        // Null for a separator, so code that walks `entries` must test for that before it reads a
        // title.
        std::shared_ptr<FakeMenuItem> item;
        MenuCommand command = MenuCommand::None;
        std::function<void()> action;
        std::string key;
        // Null unless the row came from addSubmenu(). Shared with the caller, so entries added to
        // that menu later show here as well.
        std::shared_ptr<Menu> submenu;
    };

    explicit FakeMenu(std::string title) : title(std::move(title)) {}

    std::shared_ptr<MenuItem> addItem(const std::string& title, MenuCommand command,
                                      std::function<void()> action,
                                      const std::string& key) override;
    void addSeparator() override {
        Entry entry;
        entry.separator = true;
        entries.push_back(std::move(entry));
    }
    std::shared_ptr<MenuItem> addSubmenu(const std::string& title,
                                         std::shared_ptr<Menu> submenu) override;

    // The entry with this title (nullptr when none), and a click on it.
    const Entry* find(const std::string& title) const;
    void click(const std::string& title) const;
    // Titles in order, separators as "---".
    std::vector<std::string> titles() const;
    FakeMenu* submenuAt(std::size_t index) const;

    std::string title;
    std::vector<Entry> entries;
};

class FakeStatusItem final : public StatusItem {
public:
    // `withButton` decides only what hasButton() answers. setButtonTitle() stores its title either
    // way, so a test can see whether the controller asked first.
    FakeStatusItem(CallLog& log, bool withButton) : button(withButton), log_(log) {}
    // Logged so that a test can see that the item was released, and when in relation to other
    // calls.
    ~FakeStatusItem() override { log_.add("statusItem.destroyed"); }

    bool hasButton() const override { return button; }
    void setButtonTitle(const std::string& title) override;
    // This, the accessibility label, the badge count and the primary action are stored without a
    // log line; tests can check their values but not their order.
    void setButtonBoldFont(double points) override { boldFontPoints = points; }
    void setAccessibilityLabel(const std::string& label) override { accessibilityLabel = label; }
    void setToolTip(const std::string& text) override;
    void setMenu(std::shared_ptr<Menu> m) override;
    void setBadgeCount(std::int64_t count) override { badgeCount = count; }
    void setPrimaryAction(std::function<void()> action) override {
        primaryAction = std::move(action);
    }
    bool isShown() const override { return shown; }

    // Needs an earlier setMenu() with a FakeMenu, since the pointer is dereferenced and cast
    // without a check.
    FakeMenu& fakeMenu() const { return static_cast<FakeMenu&>(*menu); }

    bool button;
    // Empty until the first setButtonTitle(), so a title that was not set differs from an empty
    // one.
    std::optional<std::string> buttonTitle;
    std::optional<std::string> toolTip;
    std::string accessibilityLabel;
    double boldFontPoints = 0;
    std::shared_ptr<Menu> menu;
    // Starts at 0, so reading 0 does not tell whether setBadgeCount() was called.
    std::int64_t badgeCount = 0;
    // The fake does not run it; a test calls it to play the click. Calling it before
    // setPrimaryAction() throws std::bad_function_call.
    std::function<void()> primaryAction;
    // A status host shows the item.
    bool shown = true;

private:
    CallLog& log_;
};

class FakeWindow final : public Window {
public:
    // The size is what the creator asked for; no method changes it afterwards.
    FakeWindow(CallLog& log, Size contentSize) : contentSize(contentSize), log_(log) {}
    ~FakeWindow() override { log_.add("window.destroyed"); }

    void setTitle(const std::string& t) override;
    void setDelegate(WindowDelegate* d) override;
    void setMinSize(Size size) override;
    void setBackgroundColor(Color color) override;
    void setContentView(WebView& view) override;
    void setFrameAutosaveName(const std::string& name) override;
    // The fake has no position, so the log line is the only trace of the call.
    void center() override { log_.add("window.center"); }
    void orderOut() override;
    void deminiaturize() override;
    void makeKeyAndOrderFront() override;
    bool isVisible() const override { return visible; }
    // Independent of isVisible(): makeKeyAndOrderFront() leaves the flag alone, so a minimised
    // window that is brought to the front still reports itself minimised until deminiaturize() is
    // called.
    bool isMiniaturized() const override { return miniaturized; }

    void showBar(const std::string& text, std::vector<WindowBarAction> actions) override;
    void hideBar() override;

    // The user clicks the close button: what the delegate answered.
    bool userCloses() { return delegate->windowShouldClose(); }
    // The user clicks the bar's button with this title; false when there is none.
    bool clickBar(const std::string& title);

    Size contentSize;
    std::string title;
    Size minSize;
    Color background;
    WebView* content = nullptr;
    std::string autosaveName;
    // Not owned, and must be set before userCloses(), which calls straight through it.
    WindowDelegate* delegate = nullptr;
    // Of the methods, only orderOut() and makeKeyAndOrderFront() change it. userCloses() just
    // returns the delegate's answer, so after a close the window counts as visible unless the
    // delegate hid it.
    bool visible = false;
    bool miniaturized = false;
    std::optional<std::string> barText;  // the bar shown, if any
    // May be empty while a bar is shown, since a bar can have no buttons; `barText` tells whether
    // there is one.
    std::vector<WindowBarAction> barActions;

private:
    CallLog& log_;
};

// Dialogs of one kind are answered first in, first out, while the kinds do not affect each other:
// an open save panel does not hold up answerOpen().
class FakePanels final : public Panels {
public:
    // An alert has no completion, so nothing waits for it and no answer method removes it; the
    // list keeps them in the order shown.
    struct Alert {
        std::string message;
        std::string informative;
    };
    struct SavePanel {
        // A copy, so a test can inspect it after the caller's options are gone.
        SavePanelOptions options;
        std::function<void(bool, std::optional<std::string>)> completion;
    };
    struct OpenPanel {
        OpenPanelOptions options;
        std::function<void(bool, std::vector<std::string>)> completion;
    };

    explicit FakePanels(CallLog& log) : log_(log) {}

    void showAlert(Window& window, const std::string& messageText,
                   const std::string& informativeText) override;
    void runSavePanel(Window& window, const SavePanelOptions& options,
                      std::function<void(bool, std::optional<std::string>)> completion) override;
    void runOpenPanel(Window& window, const OpenPanelOptions& options,
                      std::function<void(bool, std::vector<std::string>)> completion) override;

    void askForText(Window& window, const TextPrompt& prompt,
                    std::function<void(std::optional<std::string>)> completion) override;

    // The user answers the oldest open dialog of that kind.
    void answerSave(bool confirmed, std::optional<std::string> path);
    void answerOpen(bool confirmed, std::vector<std::string> paths);

    std::vector<Alert> alerts;
    std::vector<SavePanel> savePanels;  // open ones
    std::vector<OpenPanel> openPanels;  // open ones
    struct Prompt {
        TextPrompt prompt;
        std::function<void(std::optional<std::string>)> completion;
    };
    std::vector<Prompt> prompts;  // open ones
    // The user types `text` into the oldest prompt and confirms (when the prompt accepts it:
    // false otherwise, and the prompt stays), or cancels it with nothing.
    bool answerPrompt(std::optional<std::string> text);
    // Counts requests and does not go down with an answer: after two panels and one answer it is
    // 2, while savePanels.size() is 1.
    int savePanelsShown = 0;
    int openPanelsShown = 0;

    void showExplanation(Window& window, const ExplainDialog& dialog,
                         std::function<void(std::optional<std::size_t>)> completion) override;
    struct Explanation {
        ExplainDialog dialog;
        // Gets the index of the pressed button in `dialog.buttons`, or nothing when the dialog was
        // closed.
        std::function<void(std::optional<std::size_t>)> completion;
    };
    std::vector<Explanation> explanations;  // open ones
    int explanationsShown = 0;
    // The user presses the button titled `title` in the oldest explanation (false when it has
    // none such), or closes it with nothing.
    bool answerExplanation(std::optional<std::string> title);

private:
    CallLog& log_;
};

}  // namespace mev::fake
