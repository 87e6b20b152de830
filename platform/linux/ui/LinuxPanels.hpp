// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <gtk/gtk.h>

#include "platform/Panels.hpp"

namespace mev {

class LinuxApplication;

// Alerts and file dialogs, modal to the given window.
class LinuxPanels final : public Panels {
public:
    explicit LinuxPanels(LinuxApplication& application) : application_(application) {}

    void showAlert(Window& window, const std::string& messageText,
                   const std::string& informativeText) override;
    void runSavePanel(
        Window& window, const SavePanelOptions& options,
        std::function<void(bool confirmed, std::optional<std::string> path)> completion) override;
    void runOpenPanel(
        Window& window, const OpenPanelOptions& options,
        std::function<void(bool confirmed, std::vector<std::string> paths)> completion) override;
    void askForText(Window& window, const TextPrompt& prompt,
                    std::function<void(std::optional<std::string> text)> completion) override;
    void showExplanation(Window& window, const ExplainDialog& dialog,
                         std::function<void(std::optional<std::size_t>)> completion) override;

    // The label of an alert's one button.
    static constexpr const char* kAlertButton = "OK";

private:
    LinuxApplication& application_;
};

}  // namespace mev
