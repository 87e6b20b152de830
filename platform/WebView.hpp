// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/HttpSession.hpp"
#include "platform/Types.hpp"

namespace mev {

// The error code the controller treats as "this load was cancelled, not failed". Each backend
// maps its own cancellation error onto it.
inline constexpr int kNavigationCancelledCode = -999;

struct NavigationError {
    int code = 0;
    std::string domain;
    std::string description;
};

enum class NavigationType {
    LinkActivated,
    FormSubmitted,
    BackForward,
    Reload,
    FormResubmitted,
    Other,
};

struct NavigationAction {
    std::optional<Url> url;
    NavigationType type = NavigationType::Other;
};

enum class NavigationPolicy { Allow, Cancel };

struct SecurityOrigin {
    std::string protocol;
    std::string host;
    int port = 0;
};

// One postMessage() from the page, with the frame that posted it.
struct ScriptMessage {
    std::string name;
    nlohmann::json body;
    bool isMainFrame = false;
    SecurityOrigin origin;
};

struct OpenPanelParameters {
    bool allowsMultipleSelection = false;
    bool allowsDirectories = false;
};

class ScriptMessageHandler {
public:
    virtual ~ScriptMessageHandler() = default;
    virtual void userContentControllerDidReceive(const ScriptMessage& message) = 0;
};

class NavigationDelegate {
public:
    virtual ~NavigationDelegate() = default;
    // `decisionHandler` is called exactly once.
    virtual void webViewDecidePolicyFor(const NavigationAction& action,
                                        std::function<void(NavigationPolicy)> decisionHandler) = 0;
    // The main frame's document finished loading. `document` is its address ("about:blank" for
    // a page from a string): not always url(), which is already that of a load asked for since.
    virtual void webViewDidFinish(const std::optional<Url>& document) = 0;
    virtual void webViewDidFailProvisionalNavigation(const NavigationError& error) = 0;
    virtual void webViewDidFail(const NavigationError& error) = 0;
    virtual void webViewWebContentProcessDidTerminate() = 0;
};

class WebUIDelegate {
public:
    virtual ~WebUIDelegate() = default;
    // `completion` gets the chosen file paths, or nothing when the user chose none.
    virtual void webViewRunOpenPanel(
        const OpenPanelParameters& parameters,
        std::function<void(std::optional<std::vector<std::string>>)> completion) = 0;
};

struct UserScript {
    std::string source;
    bool atDocumentStart = true;
    bool mainFrameOnly = true;
};

struct WebViewConfiguration {
    // Channel names in registration order, each delivered to its handler (held weakly).
    std::vector<std::pair<std::string, ScriptMessageHandler*>> scriptMessageHandlers;
    std::vector<UserScript> userScripts;

    void addScriptMessageHandler(ScriptMessageHandler* handler, const std::string& name) {
        scriptMessageHandlers.emplace_back(name, handler);
    }
    void addUserScript(UserScript script) { userScripts.push_back(std::move(script)); }
};

// A page load of the web view. Reuses the HTTP request's shape; only url, timeout and cache
// policy are read.
using UrlRequest = HttpRequest;

class WebView {
public:
    virtual ~WebView() = default;

    virtual void setUIDelegate(WebUIDelegate* delegate) = 0;
    virtual void setNavigationDelegate(NavigationDelegate* delegate) = 0;

    // Loads HTML from a string with no base URL: the page reports "about:blank".
    virtual void loadHTMLString(const std::string& html) = 0;
    virtual void load(const UrlRequest& request) = 0;
    virtual std::optional<Url> url() const = 0;
    // Evaluates in the main frame; the result is not reported.
    virtual void evaluateJavaScript(const std::string& script) = 0;
};

}  // namespace mev
