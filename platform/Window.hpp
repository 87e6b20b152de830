// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <functional>
#include <vector>

#include <string>

#include "platform/Types.hpp"

namespace mev {

class WebView;

struct WindowBarAction {
    std::string title;
    std::function<void()> action;
};

class WindowDelegate {
public:
    virtual ~WindowDelegate() = default;
    // The user asked to close the window; false keeps the window object.
    virtual bool windowShouldClose() = 0;
};

// The main window: titled, closable, miniaturisable and resizable.
class Window {
public:
    virtual ~Window() = default;

    virtual void setTitle(const std::string& title) = 0;
    virtual void setDelegate(WindowDelegate* delegate) = 0;
    virtual void setMinSize(Size size) = 0;
    virtual void setBackgroundColor(Color color) = 0;
    virtual void setContentView(WebView& view) = 0;
    // Restores the frame saved under `name` and saves later changes under it.
    virtual void setFrameAutosaveName(const std::string& name) = 0;
    virtual void center() = 0;

    virtual void orderOut() = 0;
    virtual void deminiaturize() = 0;
    virtual void makeKeyAndOrderFront() = 0;
    virtual bool isVisible() const = 0;
    virtual bool isMiniaturized() const = 0;

    // A one-sentence message above the content, part of the window rather than of the page,
    // with buttons; replaces the one shown. Actions run on the main thread.
    virtual void showBar(const std::string& text, std::vector<WindowBarAction> actions) = 0;
    virtual void hideBar() = 0;
};

}  // namespace mev
