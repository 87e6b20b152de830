// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/fake/FakeUi.hpp"

#include <algorithm>

#include <sstream>
#include <stdexcept>

namespace mev::fake {

// Records what the controller asks of the application, menus, status item, window and panels, and
// lets a test play the user or the system in return. Calls are kept in public fields, and many
// also leave a line in the shared call log, which shows their order across objects. Dialogs do not
// block: a request that expects an answer is queued with its completion, and the matching answer
// method later takes the oldest one off and calls it. The test therefore decides when, and
// whether, an answer comes.
void FakeApplication::run() {
    ran = true;
    log_.add("application.run");
}

void FakeApplication::setMainMenu(std::shared_ptr<Menu> menu) {
    mainMenu = std::move(menu);
    log_.add("application.setMainMenu");
}

void FakeApplication::activateIgnoringOtherApps() {
    active = true;
    log_.add("application.activateIgnoringOtherApps");
}

bool FakeApplication::setStartsAtLogin(bool enabled) {
    log_.add(std::string("application.setStartsAtLogin ") + (enabled ? "on" : "off"));
    // A refused change has been logged by now, but loginItem keeps its old value: with it off,
    // setStartsAtLogin(true) returns false and startsAtLogin() still says false.
    if (!loginItemWritable) return false;
    loginItem = enabled;
    return true;
}

void FakeApplication::terminate() {
    log_.add("application.terminate");
    if (terminated) return;
    // Set before the delegate is told, so a delegate that calls terminate() again from
    // applicationWillTerminate() returns above instead of recursing. Repeated calls are logged but
    // reach the delegate once.
    terminated = true;
    if (delegate_) delegate_->applicationWillTerminate();
}

// Needs a delegate, like finishLaunching() and reopen(); of the calls that reach it, only
// terminate() works without one.
void FakeApplication::becomeActive() {
    active = true;
    delegate_->applicationDidBecomeActive();
}

// The caller gets the same item the entry holds, so a later setTitle() or setChecked() through it
// shows in find(), titles() and `entries`.
std::shared_ptr<MenuItem> FakeMenu::addItem(const std::string& title, MenuCommand command,
                                            std::function<void()> action, const std::string& key) {
    auto item = std::make_shared<FakeMenuItem>(title);
    Entry entry;
    entry.item = item;
    entry.command = command;
    entry.action = std::move(action);
    entry.key = key;
    entries.push_back(std::move(entry));
    return item;
}

// The command stays None and the action empty, so a click() on such an entry does nothing.
std::shared_ptr<MenuItem> FakeMenu::addSubmenu(const std::string& title,
                                               std::shared_ptr<Menu> submenu) {
    auto item = std::make_shared<FakeMenuItem>(title);
    Entry entry;
    entry.item = item;
    entry.submenu = std::move(submenu);
    entries.push_back(std::move(entry));
    return item;
}

// Looks in this menu only, not in its submenus, and gives the first match when titles repeat. The
// pointer leads into `entries`, so it must not be kept across adding another entry.
const FakeMenu::Entry* FakeMenu::find(const std::string& title) const {
    for (const auto& e : entries) {
        if (e.item && e.item->title() == title) return &e;
    }
    return nullptr;
}

void FakeMenu::click(const std::string& title) const {
    const auto* entry = find(title);
    // Throws so that a wrong title fails the test instead of passing as a click without effect.
    if (!entry) throw std::logic_error("no menu entry " + title);
    // Entries with another command are the platform's to carry out, so their action is not run
    // even if one was given.
    if (entry->command == MenuCommand::Controller && entry->action) entry->action();
}

std::vector<std::string> FakeMenu::titles() const {
    std::vector<std::string> out;
    // The separator is tested first because its item is null.
    for (const auto& e : entries) out.push_back(e.separator ? "---" : e.item->title());
    return out;
}

// The index counts separators too, as titles() does. Past the end `at` throws std::out_of_range,
// and an entry without a submenu gives nullptr. The cast holds only for menus built as FakeMenu.
FakeMenu* FakeMenu::submenuAt(std::size_t index) const {
    return static_cast<FakeMenu*>(entries.at(index).submenu.get());
}

void FakeStatusItem::setButtonTitle(const std::string& title) {
    buttonTitle = title;
    log_.add("statusItem.setButtonTitle " + title);
}

// Stored but not logged, unlike the button's title, so it does not show up in checks of the call
// order.
void FakeStatusItem::setToolTip(const std::string& text) {
    toolTip = text;
}

void FakeStatusItem::setMenu(std::shared_ptr<Menu> m) {
    menu = std::move(m);
    log_.add("statusItem.setMenu");
}

void FakeWindow::setTitle(const std::string& t) {
    title = t;
    log_.add("window.setTitle " + t);
}

void FakeWindow::setDelegate(WindowDelegate* d) {
    delegate = d;
    log_.add("window.setDelegate");
}

void FakeWindow::setMinSize(Size size) {
    minSize = size;
    std::ostringstream entry;
    // The stream writes whole sizes without decimals: 760 by 560 becomes "window.setMinSize
    // 760x560".
    entry << "window.setMinSize " << size.width << "x" << size.height;
    log_.add(entry.str());
}

void FakeWindow::setBackgroundColor(Color color) {
    background = color;
    log_.add("window.setBackgroundColor");
}

// Only the address is kept. The window does not own the view, which must live as long as `content`
// is used.
void FakeWindow::setContentView(WebView& view) {
    content = &view;
    log_.add("window.setContentView");
}

void FakeWindow::setFrameAutosaveName(const std::string& name) {
    autosaveName = name;
    log_.add("window.setFrameAutosaveName " + name);
}

void FakeWindow::orderOut() {
    visible = false;
    log_.add("window.orderOut");
}

void FakeWindow::deminiaturize() {
    miniaturized = false;
    log_.add("window.deminiaturize");
}

void FakeWindow::makeKeyAndOrderFront() {
    visible = true;
    log_.add("window.makeKeyAndOrderFront");
}

void FakeWindow::showBar(const std::string& text, std::vector<WindowBarAction> actions) {
    log_.add("window.showBar " + text);
    barText = text;
    barActions = std::move(actions);
}

void FakeWindow::hideBar() {
    // Hiding is logged only when a bar is up, so two calls in a row leave one line.
    if (barText) log_.add("window.hideBar");
    barText.reset();
    barActions.clear();
}

bool FakeWindow::clickBar(const std::string& title) {
    for (const auto& action : barActions) {
        if (action.title == title) {
            // The bar may be replaced by what the action does.
            auto run = action.action;
            run();
            // Returns at once: the action may have called showBar() or hideBar(), after which the
            // loop's iterators are no longer valid.
            return true;
        }
    }
    return false;
}

void FakePanels::askForText(Window&, const TextPrompt& prompt,
                            std::function<void(std::optional<std::string>)> completion) {
    log_.add("panels.askForText " + prompt.title);
    prompts.push_back({prompt, std::move(completion)});
}

void FakePanels::showExplanation(Window&, const ExplainDialog& dialog,
                                 std::function<void(std::optional<std::size_t>)> completion) {
    log_.add("panels.showExplanation " + dialog.heading);
    ++explanationsShown;
    explanations.push_back({dialog, std::move(completion)});
}

// Turns the title into the index the completion expects: with the buttons "A" and "B", the title
// "B" gives 1, and no title gives an empty optional. The first of equal titles wins.
bool FakePanels::answerExplanation(std::optional<std::string> title) {
    if (explanations.empty()) return false;
    std::optional<std::size_t> button;
    if (title) {
        const auto& buttons = explanations.front().dialog.buttons;
        auto found = std::find(buttons.begin(), buttons.end(), *title);
        // Returns before anything is removed, so the explanation stays open for another answer.
        if (found == buttons.end()) return false;
        button = static_cast<std::size_t>(found - buttons.begin());
    }
    auto completion = std::move(explanations.front().completion);
    // Removed before the completion runs, so a completion that opens another explanation appends
    // to a settled list, and a nested answer meets the next one, not this one again.
    explanations.erase(explanations.begin());
    completion(button);
    return true;
}

bool FakePanels::answerPrompt(std::optional<std::string> text) {
    if (prompts.empty()) return false;
    // A cancel skips the check, and a prompt without `acceptable` takes any text.
    if (text && prompts.front().prompt.acceptable && !prompts.front().prompt.acceptable(*text)) {
        return false;
    }
    auto completion = std::move(prompts.front().completion);
    // Off the list before the call, for the same reason as in answerExplanation().
    prompts.erase(prompts.begin());
    completion(std::move(text));
    return true;
}

void FakePanels::showAlert(Window&, const std::string& messageText,
                           const std::string& informativeText) {
    alerts.push_back(Alert{messageText, informativeText});
    log_.add("panels.showAlert " + messageText);
}

void FakePanels::runSavePanel(Window&, const SavePanelOptions& options,
                              std::function<void(bool, std::optional<std::string>)> completion) {
    ++savePanelsShown;
    savePanels.push_back(SavePanel{options, std::move(completion)});
    log_.add("panels.runSavePanel");
}

void FakePanels::runOpenPanel(Window&, const OpenPanelOptions& options,
                              std::function<void(bool, std::vector<std::string>)> completion) {
    ++openPanelsShown;
    openPanels.push_back(OpenPanel{options, std::move(completion)});
    log_.add("panels.runOpenPanel");
}

// Throws when nothing is open, where answerPrompt() returns false. The path is handed on whatever
// `confirmed` says, so a test can also try a confirmed panel without a path.
void FakePanels::answerSave(bool confirmed, std::optional<std::string> path) {
    if (savePanels.empty()) throw std::logic_error("no save panel is open");
    auto panel = std::move(savePanels.front());
    savePanels.erase(savePanels.begin());
    panel.completion(confirmed, std::move(path));
}

void FakePanels::answerOpen(bool confirmed, std::vector<std::string> paths) {
    if (openPanels.empty()) throw std::logic_error("no open panel is open");
    auto panel = std::move(openPanels.front());
    // The panel was moved to a local, so erasing its slot leaves the completion alive for the call
    // below.
    openPanels.erase(openPanels.begin());
    panel.completion(confirmed, std::move(paths));
}

}  // namespace mev::fake
