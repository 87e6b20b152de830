// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/MainQueue.hpp"
#include "platform/WebView.hpp"
#include "tests/fake/CallLog.hpp"

namespace mev::fake {

// "http://127.0.0.1:18787/x" split the way a URL parser would; for building test inputs.
Url parseUrl(const std::string& text);

// The trusted web client's origin, and other senders, for script-message tests.
SecurityOrigin origin(const std::string& protocol, const std::string& host, int port);

class FakeWebView final : public WebView {
public:
    struct Load {
        bool html = false;
        std::string content;  // the HTML text, or the URL
        double timeoutSeconds = 0;
        CachePolicy cachePolicy = CachePolicy::ProtocolDefault;
    };
    struct PageEvent {
        std::string name;
        nlohmann::json detail;
    };

    // With a queue, a page from a string finishes on the queue's next turn, unless a newer load
    // replaced it by then or `holdStringPages` is set, as a local page does in the engine.
    FakeWebView(CallLog& log, WebViewConfiguration configuration, MainQueue* queue = nullptr)
        : configuration(std::move(configuration)), queue_(queue), log_(log) {}
    ~FakeWebView() override { log_.add("web.destroyed"); }

    void setUIDelegate(WebUIDelegate* delegate) override;
    void setNavigationDelegate(NavigationDelegate* delegate) override;
    void loadHTMLString(const std::string& html) override;
    void load(const UrlRequest& request) override;
    std::optional<Url> url() const override { return currentUrl; }
    void evaluateJavaScript(const std::string& script) override;

    // The page's side, for tests.
    // The document asked for last finishes.
    void finishLoading() { navigation->webViewDidFinish(currentUrl); }
    // A document that a newer load replaces finishes.
    void finishLoading(const std::string& document) {
        navigation->webViewDidFinish(parseUrl(document));
    }
    void failLoading(int code, bool provisional = true);
    void terminateContentProcess() { navigation->webViewWebContentProcessDidTerminate(); }
    // The decision (nothing while the controller has not answered) and how often it answered.
    struct Decision {
        std::optional<NavigationPolicy> policy;
        int answers = 0;
    };
    Decision decide(const std::optional<std::string>& url,
                    NavigationType type = NavigationType::LinkActivated);
    void post(const std::string& channel, nlohmann::json body, bool isMainFrame,
              SecurityOrigin from);
    // Posts as the trusted web client: main frame of http://127.0.0.1:18787.
    void postFromClient(const std::string& channel, nlohmann::json body);

    // Page events dispatched by evaluated scripts of the event form, in order.
    std::vector<PageEvent> events() const;
    std::vector<PageEvent> events(const std::string& name) const;

    WebViewConfiguration configuration;
    WebUIDelegate* ui = nullptr;
    NavigationDelegate* navigation = nullptr;
    std::vector<Load> loads;
    std::vector<std::string> scripts;
    std::optional<Url> currentUrl;
    bool holdStringPages = false;

private:
    MainQueue* queue_;
    CallLog& log_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace mev::fake
