// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace mev {

class Window;

struct SavePanelOptions {
    std::string title;
    std::string suggestedName;
    bool canCreateDirectories = true;
};

struct OpenPanelOptions {
    bool allowsMultipleSelection = false;
    bool canChooseDirectories = false;
    bool canChooseFiles = true;
};

// A small dialog that asks for one line of text.
struct TextPrompt {
    std::string title;
    std::string explanation;
    std::string placeholder;
    std::string initialText;
    std::string confirmTitle;
    std::string cancelTitle;
    // The confirm button is enabled only for text this accepts.
    std::function<bool(const std::string&)> acceptable;
};

// One part of a dialog's text. Literal text (a fingerprint, a key, a command) is shown in a
// fixed-width face and can be selected; with a copy title it has a button that puts it on
// the clipboard.
struct DialogBlock {
    std::string text;
    bool literal = false;
    std::string copyTitle;
};

// A dialog that explains: a heading, its blocks in order, and buttons from left to right.
struct ExplainDialog {
    std::string title;
    std::string heading;
    bool warning = false;  // shown as a warning rather than as information
    std::vector<DialogBlock> blocks;
    std::vector<std::string> buttons;
    std::size_t defaultButton = 0;
};

// Alert and file dialogs, modal to the main window. Completions run on the main thread.
class Panels {
public:
    virtual ~Panels() = default;

    // One default button that dismisses it; nothing is reported back.
    virtual void showAlert(Window& window, const std::string& messageText,
                           const std::string& informativeText) = 0;

    virtual void runSavePanel(
        Window& window, const SavePanelOptions& options,
        std::function<void(bool confirmed, std::optional<std::string> path)> completion) = 0;

    // Nothing when cancelled; otherwise text that `acceptable` took.
    virtual void askForText(Window& window, const TextPrompt& prompt,
                            std::function<void(std::optional<std::string> text)> completion) = 0;

    // The index of the button pressed; nothing when the dialog was closed otherwise.
    virtual void showExplanation(
        Window& window, const ExplainDialog& dialog,
        std::function<void(std::optional<std::size_t> button)> completion) = 0;

    virtual void runOpenPanel(
        Window& window, const OpenPanelOptions& options,
        std::function<void(bool confirmed, std::vector<std::string> paths)> completion) = 0;
};

}  // namespace mev
