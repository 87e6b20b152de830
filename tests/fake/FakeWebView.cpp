// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/fake/FakeWebView.hpp"

#include <stdexcept>

namespace mev::fake {

// Plays the web engine for the controller. Loads and scripts are recorded, and the test decides
// how a load ends, except that a page from a string can finish by itself through the queue. Policy
// questions and posted messages go straight to the navigation delegate or the registered handler,
// so their effects are there when the call returns. events() works backwards from the recorded
// scripts to the page events they would dispatch. The URL splitter serves test inputs and does not
// validate them.
Url parseUrl(const std::string& text) {
    Url url;
    url.text = text;
    const auto colon = text.find(':');
    // Without a colon only `text` is filled in; the other fields keep their defaults.
    if (colon == std::string::npos) return url;
    url.scheme = text.substr(0, colon);
    // "about:blank" and "mailto:" addresses end here, with a scheme but no host.
    if (text.compare(colon, 3, "://") != 0) return url;
    const auto authorityStart = colon + 3;
    const auto authorityEnd = text.find_first_of("/?#", authorityStart);
    std::string authority = text.substr(authorityStart, authorityEnd == std::string::npos
                                                            ? std::string::npos
                                                            : authorityEnd - authorityStart);
    if (const auto at = authority.rfind('@'); at != std::string::npos) authority.erase(0, at + 1);
    // A bracket means an IPv6 address, whose own colons must not be taken for the start of a port;
    // such an authority is kept whole.
    if (const auto portColon = authority.rfind(':');
        portColon != std::string::npos && authority.find(']') == std::string::npos) {
        const std::string port = authority.substr(portColon + 1);
        authority.erase(portColon);
        // A colon with nothing after it leaves the port unset; std::stoi would throw on the empty
        // text.
        if (!port.empty()) url.port = std::stoi(port);
    }
    url.host = authority;
    return url;
}

SecurityOrigin origin(const std::string& protocol, const std::string& host, int port) {
    return SecurityOrigin{protocol, host, port};
}

void FakeWebView::setUIDelegate(WebUIDelegate* delegate) {
    ui = delegate;
    log_.add("web.setUIDelegate");
}

void FakeWebView::setNavigationDelegate(NavigationDelegate* delegate) {
    navigation = delegate;
    log_.add("web.setNavigationDelegate");
}

void FakeWebView::loadHTMLString(const std::string& html) {
    Load entry;
    entry.html = true;
    entry.content = html;
    loads.push_back(std::move(entry));
    currentUrl = parseUrl("about:blank");
    log_.add("web.loadHTMLString");
    // Without a queue, or with pages held, the test has to call finishLoading() itself.
    if (!queue_ || holdStringPages) return;
    // The index is the number of loads including this one, so it marks this load: if it is the
    // third, a fourth makes the size 4 and the callback below gives up.
    queue_->async([this, alive = std::weak_ptr<int>(alive_), index = loads.size()] {
        // `alive` has to be tested first. It expires with the view, and the other conditions
        // already read members through `this`.
        if (alive.expired() || loads.size() != index || holdStringPages || !navigation) return;
        navigation->webViewDidFinish(parseUrl("about:blank"));
    });
}

// Unlike a page from a string, this one is not finished through the queue; the test ends it with
// finishLoading() or failLoading().
void FakeWebView::load(const UrlRequest& request) {
    Load entry;
    entry.content = request.url;
    entry.timeoutSeconds = request.timeoutSeconds;
    entry.cachePolicy = request.cachePolicy;
    loads.push_back(std::move(entry));
    currentUrl = parseUrl(request.url);
    log_.add("web.load " + request.url);
}

void FakeWebView::evaluateJavaScript(const std::string& script) {
    scripts.push_back(script);
    log_.add("web.evaluateJavaScript");
}

// `provisional` picks the delegate call: true for a failure before the document was committed,
// false for one after that. `currentUrl` and `loads` stay as they are.
void FakeWebView::failLoading(int code, bool provisional) {
    NavigationError error{code, "test", "failed"};
    if (provisional) {
        navigation->webViewDidFailProvisionalNavigation(error);
    } else {
        navigation->webViewDidFail(error);
    }
}

FakeWebView::Decision FakeWebView::decide(const std::optional<std::string>& url,
                                          NavigationType type) {
    NavigationAction action;
    if (url) action.url = parseUrl(*url);
    action.type = type;
    Decision decision;
    // The answer is written to a local by reference, so the delegate has to give it before this
    // call returns. No answer leaves `policy` empty and `answers` at 0; with several, the last
    // policy stays and the count shows the repetition.
    navigation->webViewDecidePolicyFor(action, [&decision](NavigationPolicy policy) {
        decision.policy = policy;
        ++decision.answers;
    });
    return decision;
}

void FakeWebView::post(const std::string& channel, nlohmann::json body, bool isMainFrame,
                       SecurityOrigin from) {
    ScriptMessage message{channel, std::move(body), isMainFrame, std::move(from)};
    for (const auto& [name, handler] : configuration.scriptMessageHandlers) {
        if (name == channel) {
            handler->userContentControllerDidReceive(message);
            return;
        }
    }
    // Throws so that a mistyped channel is not mistaken for a message the controller ignored.
    throw std::logic_error("no handler for channel " + channel);
}

void FakeWebView::postFromClient(const std::string& channel, nlohmann::json body) {
    post(channel, std::move(body), true, origin("http", "127.0.0.1", 18787));
}

std::vector<FakeWebView::PageEvent> FakeWebView::events() const {
    static const std::string prefix = "(()=>{const e=";
    static const std::string suffix =
        ";window.dispatchEvent(new CustomEvent(e.name,{detail:e.detail}));})()";
    std::vector<PageEvent> out;
    for (const auto& script : scripts) {
        // Keeps prefix and suffix from overlapping in a short script, and the length computed
        // below from wrapping below zero.
        if (script.size() < prefix.size() + suffix.size()) continue;
        if (script.compare(0, prefix.size(), prefix) != 0) continue;
        if (script.compare(script.size() - suffix.size(), suffix.size(), suffix) != 0) continue;
        const auto text =
            script.substr(prefix.size(), script.size() - prefix.size() - suffix.size());
        // What lies between is the event as JSON: {"name":"x","detail":1} gives the event x with
        // the detail 1. Text that is not JSON throws.
        const auto envelope = nlohmann::json::parse(text);
        out.push_back(PageEvent{envelope.at("name").get<std::string>(), envelope.at("detail")});
    }
    return out;
}

std::vector<FakeWebView::PageEvent> FakeWebView::events(const std::string& name) const {
    std::vector<PageEvent> out;
    for (auto& e : events()) {
        // Moving is fine here: events() returned a fresh list that lives until the loop ends.
        if (e.name == name) out.push_back(std::move(e));
    }
    return out;
}

}  // namespace mev::fake
