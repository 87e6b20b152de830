// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/linux/ui/LinuxWebView.hpp"

#include <algorithm>
#include <cmath>
#include <memory>
#include <string_view>
#include <utility>

#include "core/Json.hpp"
#include "platform/linux/system/GLibKit.hpp"
#include "platform/linux/ui/ContextMenu.hpp"
#include "platform/linux/ui/UrlParsing.hpp"
#include "platform/linux/ui/WebContext.hpp"
#include "platform/linux/webext/ScriptMessageWire.hpp"

namespace mev {

namespace {

// The address of the documents loaded from a string: of a scheme that inherits nothing.
constexpr std::string_view kStringPageAddress = "mev-page:string";

NavigationType navigationType(WebKitNavigationType type) {
    switch (type) {
        case WEBKIT_NAVIGATION_TYPE_LINK_CLICKED:
            return NavigationType::LinkActivated;
        case WEBKIT_NAVIGATION_TYPE_FORM_SUBMITTED:
            return NavigationType::FormSubmitted;
        case WEBKIT_NAVIGATION_TYPE_BACK_FORWARD:
            return NavigationType::BackForward;
        case WEBKIT_NAVIGATION_TYPE_RELOAD:
            return NavigationType::Reload;
        case WEBKIT_NAVIGATION_TYPE_FORM_RESUBMITTED:
            return NavigationType::FormResubmitted;
        case WEBKIT_NAVIGATION_TYPE_OTHER:
        default:
            return NavigationType::Other;
    }
}

// A navigation waiting for the delegate's answer. The engine needs exactly one answer; one
// that never comes is taken as "cancel" when the handler is dropped.
class PendingDecision {
public:
    explicit PendingDecision(WebKitPolicyDecision* decision)
        : decision_(glib::retainSinking(decision)) {}
    ~PendingDecision() {
        if (decision_) webkit_policy_decision_ignore(decision_.get());
    }
    PendingDecision(const PendingDecision&) = delete;
    PendingDecision& operator=(const PendingDecision&) = delete;

    void decide(NavigationPolicy policy) {
        if (!decision_) return;
        glib::ObjectPtr<WebKitPolicyDecision> decision = std::move(decision_);
        if (policy == NavigationPolicy::Allow) {
            webkit_policy_decision_use(decision.get());
        } else {
            webkit_policy_decision_ignore(decision.get());
        }
    }

private:
    glib::ObjectPtr<WebKitPolicyDecision> decision_;
};

// A file chooser waiting for the user. Answered exactly once; dropped unanswered, it cancels.
class PendingChooser {
public:
    explicit PendingChooser(WebKitFileChooserRequest* request)
        : request_(glib::retainSinking(request)) {}
    ~PendingChooser() {
        if (request_) webkit_file_chooser_request_cancel(request_.get());
    }
    PendingChooser(const PendingChooser&) = delete;
    PendingChooser& operator=(const PendingChooser&) = delete;

    void answer(const std::optional<std::vector<std::string>>& paths) {
        if (!request_) return;
        glib::ObjectPtr<WebKitFileChooserRequest> request = std::move(request_);
        if (!paths || paths->empty()) {
            webkit_file_chooser_request_cancel(request.get());
            return;
        }
        std::vector<const char*> files;
        files.reserve(paths->size() + 1);
        for (const std::string& path : *paths) files.push_back(path.c_str());
        files.push_back(nullptr);
        webkit_file_chooser_request_select_files(request.get(), files.data());
    }

private:
    glib::ObjectPtr<WebKitFileChooserRequest> request_;
};

}  // namespace

LinuxWebView::LinuxWebView(ui::WebContext& context, const WebViewConfiguration& configuration)
    : contentManager_(glib::adopt(webkit_user_content_manager_new())),
      handlers_(configuration.scriptMessageHandlers) {
    // The channels are not registered with the content manager: that would make the engine
    // own window.webkit and hide the extension's frame-aware functions.
    std::vector<std::string> channels;
    for (const auto& [name, handler] : handlers_) channels.push_back(name);
    context.addChannels(channels);

    for (const UserScript& script : configuration.userScripts) {
        WebKitUserScript* userScript = webkit_user_script_new(
            script.source.c_str(),
            script.mainFrameOnly ? WEBKIT_USER_CONTENT_INJECT_TOP_FRAME
                                 : WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
            script.atDocumentStart ? WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START
                                   : WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END,
            nullptr, nullptr);
        webkit_user_content_manager_add_script(contentManager_.get(), userScript);
        webkit_user_script_unref(userScript);
    }

    glib::ObjectPtr<WebKitSettings> settings = context.makeSettings();
    view_ = glib::retainSinking(WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context.context(), "user-content-manager",
                     contentManager_.get(), "settings", settings.get(), nullptr)));

    WebKitWebView* view = view_.get();
    connections_.push_back(glib::connectSignal(view, "decide-policy", decidePolicy, this));
    connections_.push_back(glib::connectSignal(view, "load-changed", loadChanged, this));
    connections_.push_back(glib::connectSignal(view, "load-failed", loadFailed, this));
    connections_.push_back(
        glib::connectSignal(view, "web-process-terminated", webProcessTerminated, this));
    connections_.push_back(
        glib::connectSignal(view, "user-message-received", userMessageReceived, this));
    connections_.push_back(glib::connectSignal(view, "run-file-chooser", runFileChooser, this));
    connections_.push_back(glib::connectSignal(view, "context-menu", contextMenu, this));
    context.watchView(GTK_WIDGET(view));
}

LinuxWebView::~LinuxWebView() {
    connections_.clear();
    loadTimeout_.reset();
    askAgain_.reset();
}

void LinuxWebView::startedLoading() {
    loadTimeout_.reset();
    askAgain_.reset();
    timedOut_ = false;
}

void LinuxWebView::loadHTMLString(const std::string& html) {
    startedLoading();
    stringPageAsked_ = true;
    asked_.reset();
    // A document at "about:blank" takes the Content Security Policy of the one it replaces (a
    // client that sent itself to "about:blank", say), and that forbids the page's inline style
    // and script. The document's own address is therefore of a scheme that inherits nothing and
    // has an opaque origin, never loaded from anywhere; the view still reports "about:blank".
    webkit_web_view_load_alternate_html(view_.get(), html.c_str(), "about:blank",
                                        kStringPageAddress.data());
}

void LinuxWebView::load(const UrlRequest& request) {
    startedLoading();
    stringPageAsked_ = false;
    askedAgain_ = false;
    asked_ = request;
    glib::ObjectPtr<WebKitURIRequest> uriRequest =
        glib::adopt(webkit_uri_request_new(request.url.c_str()));
    webkit_web_view_load_request(view_.get(), uriRequest.get());
    if (request.timeoutSeconds > 0 && std::isfinite(request.timeoutSeconds)) {
        auto milliseconds = static_cast<guint>(std::min(request.timeoutSeconds * 1000.0, 1e9));
        loadTimeout_ = glib::SourceId(g_timeout_add(
            milliseconds,
            [](gpointer self) -> gboolean {
                auto* me = static_cast<LinuxWebView*>(self);
                me->loadTimeout_.forget();
                me->loadTimedOut();
                return G_SOURCE_REMOVE;
            },
            this));
    }
}

// The main resource did not arrive in time: stop it, and let the failure that the stop brings
// say "timed out" rather than "cancelled", so that it is not taken for a replaced load.
void LinuxWebView::loadTimedOut() {
    if (!webkit_web_view_is_loading(view_.get())) {
        // The engine dropped the load without a word (it can, as a page process starts
        // again): nothing else would ever tell of it.
        if (navigation_) {
            glib::guarded([&] { navigation_->webViewDidFailProvisionalNavigation(timedOut()); });
        }
        return;
    }
    timedOut_ = true;
    webkit_web_view_stop_loading(view_.get());
}

NavigationError LinuxWebView::timedOut() {
    NavigationError failure;
    failure.code = kTimedOutCode;
    failure.domain = kTimedOutDomain;
    failure.description = "The request timed out.";
    return failure;
}

std::optional<Url> LinuxWebView::url() const {
    return ui::parseUrl(webkit_web_view_get_uri(view_.get()));
}

// A string page's end while a load of an address is asked for: it is the page that load
// replaces, and says nothing of that load.
bool LinuxWebView::replacedStringPage() const {
    if (stringPageAsked_) return false;
    WebKitWebResource* resource = webkit_web_view_get_main_resource(view_.get());
    const char* address = resource ? webkit_web_resource_get_uri(resource) : nullptr;
    return address && std::string_view(address) == kStringPageAddress;
}

// A load of an address asked for while a string page loads in a page process that is just
// starting (after a crash) can be dropped by the engine without a word: the page's end is then
// reported under the page's own address again, and nothing is loading.
bool LinuxWebView::askedLoadDropped() const {
    if (!asked_ || askedAgain_ || !replacedStringPage()) return false;
    const char* address = webkit_web_view_get_uri(view_.get());
    return address && std::string_view(address) == "about:blank";
}

// The view's address is that of the newest load asked for from the moment it is asked for, so
// the end of a load it replaces is reported under the new address; the main resource is the
// document's own.
std::optional<Url> LinuxWebView::committedDocument() const {
    WebKitWebResource* resource = webkit_web_view_get_main_resource(view_.get());
    const char* address = resource ? webkit_web_resource_get_uri(resource) : nullptr;
    if (!address) return url();
    if (std::string_view(address) == kStringPageAddress) return ui::parseUrl("about:blank");
    return ui::parseUrl(address);
}

// The web process extension evaluates the script in the main frame. The engine's own
// evaluation would start a JavaScript engine in this process too, only to hold a result that
// no one reads; a user message is plain data, and without a callback no reply is asked for.
void LinuxWebView::evaluateJavaScript(const std::string& script) {
    // No document, no listener; and sending would start a web process just for the script.
    if (!hasDocument_) return;
    // A GVariant string is valid UTF-8 without NUL bytes; a script that is not would arrive
    // cut short or not at all, so it is not sent.
    if (!g_utf8_validate(script.data(), static_cast<gssize>(script.size()), nullptr)) return;
    webkit_web_view_send_message_to_page(
        view_.get(),
        webkit_user_message_new(webext::kEvaluateName, g_variant_new_string(script.c_str())),
        nullptr, nullptr, nullptr);
}

void LinuxWebView::setBackgroundColor(const Color& color) {
    GdkRGBA rgba{color.red, color.green, color.blue, color.alpha};
    webkit_web_view_set_background_color(view_.get(), &rgba);
}

gboolean LinuxWebView::decidePolicy(WebKitWebView*, WebKitPolicyDecision* decision,
                                    WebKitPolicyDecisionType type, gpointer self) {
    auto* me = static_cast<LinuxWebView*>(self);
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
        webkit_policy_decision_use(decision);
        return TRUE;
    }
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
        type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        return FALSE;
    }
    if (!me->navigation_) return FALSE;

    WebKitNavigationAction* navigationAction =
        webkit_navigation_policy_decision_get_navigation_action(
            WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    NavigationAction action;
    if (navigationAction) {
        WebKitURIRequest* request = webkit_navigation_action_get_request(navigationAction);
        if (request) action.url = ui::parseUrl(webkit_uri_request_get_uri(request));
        action.type =
            navigationType(webkit_navigation_action_get_navigation_type(navigationAction));
    }
    auto pending = std::make_shared<PendingDecision>(decision);
    glib::guarded([&] {
        me->navigation_->webViewDecidePolicyFor(
            action, [pending](NavigationPolicy policy) { pending->decide(policy); });
    });
    return TRUE;
}

void LinuxWebView::loadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
    auto* me = static_cast<LinuxWebView*>(self);
    switch (event) {
        case WEBKIT_LOAD_STARTED:
            me->failed_ = false;
            break;
        case WEBKIT_LOAD_COMMITTED:
            // The main resource has arrived; its deadline is met.
            if (!me->replacedStringPage()) me->loadTimeout_.reset();
            me->hasDocument_ = true;
            break;
        case WEBKIT_LOAD_FINISHED: {
            if (!me->replacedStringPage()) me->loadTimeout_.reset();
            // Asked for once more, with a deadline of its own, once the engine is done with
            // this event; a second drop waits out that deadline.
            if (me->askedLoadDropped()) {
                me->askAgain_ = glib::SourceId(g_idle_add(
                    [](gpointer self) -> gboolean {
                        auto* me = static_cast<LinuxWebView*>(self);
                        me->askAgain_.forget();
                        glib::guarded([&] {
                            UrlRequest request = *me->asked_;
                            me->load(request);
                            me->askedAgain_ = true;
                        });
                        return G_SOURCE_REMOVE;
                    },
                    me));
            }
            // The engine also finishes a load that failed; that one was reported already.
            if (!me->failed_ && me->navigation_) {
                const auto document = me->committedDocument();
                glib::guarded([&] { me->navigation_->webViewDidFinish(document); });
            }
            break;
        }
        default:
            break;
    }
}

gboolean LinuxWebView::loadFailed(WebKitWebView*, WebKitLoadEvent event, gchar* failingUri,
                                  GError* error, gpointer self) {
    auto* me = static_cast<LinuxWebView*>(self);
    me->failed_ = true;
    const bool stringPage = failingUri && std::string_view(failingUri) == kStringPageAddress;
    if (!(stringPage && !me->stringPageAsked_)) me->loadTimeout_.reset();
    NavigationError failure;
    if (me->timedOut_) {
        me->timedOut_ = false;
        failure = timedOut();
    } else if (error) {
        failure.code = error->code;
        failure.domain = g_quark_to_string(error->domain);
        failure.description = error->message ? error->message : "";
        if (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED)) {
            failure.code = kNavigationCancelledCode;
        }
    }
    if (me->navigation_) {
        glib::guarded([&] {
            if (event == WEBKIT_LOAD_COMMITTED) {
                me->navigation_->webViewDidFail(failure);
            } else {
                me->navigation_->webViewDidFailProvisionalNavigation(failure);
            }
        });
    }
    // Handled: the engine shows no error page of its own.
    return TRUE;
}

void LinuxWebView::webProcessTerminated(WebKitWebView*, WebKitWebProcessTerminationReason,
                                        gpointer self) {
    auto* me = static_cast<LinuxWebView*>(self);
    me->loadTimeout_.reset();
    me->timedOut_ = false;
    // Its document went with it; the next committed load brings a new one.
    me->hasDocument_ = false;
    if (me->navigation_) {
        glib::guarded([&] { me->navigation_->webViewWebContentProcessDidTerminate(); });
    }
}

gboolean LinuxWebView::userMessageReceived(WebKitWebView*, WebKitUserMessage* message,
                                           gpointer self) {
    const char* name = webkit_user_message_get_name(message);
    if (!name || std::string_view(name) != webext::kScriptMessageName) return FALSE;
    GVariant* parameters = webkit_user_message_get_parameters(message);
    if (!parameters ||
        !g_variant_is_of_type(parameters, G_VARIANT_TYPE(webext::kScriptMessageType))) {
        return TRUE;
    }
    const char* channel = nullptr;
    const char* json = nullptr;
    gboolean mainFrame = FALSE;
    const char* origin = nullptr;
    g_variant_get(parameters, "(&s&sb&s)", &channel, &json, &mainFrame, &origin);
    auto* me = static_cast<LinuxWebView*>(self);
    glib::guarded([&] { me->deliver(channel, json, mainFrame, origin); });
    return TRUE;
}

void LinuxWebView::deliver(const char* channel, const char* json, bool mainFrame,
                           const char* origin) {
    for (const auto& [name, handler] : handlers_) {
        if (name != channel || !handler) continue;
        ScriptMessage message;
        message.name = name;
        // The page can nest far deeper than any message mev knows; such a message is dropped
        // before anything copies it.
        auto body = json::parse(json);
        if (!body) return;
        message.body = std::move(*body);
        message.isMainFrame = mainFrame;
        message.origin = ui::parseOrigin(origin);
        handler->userContentControllerDidReceive(message);
        return;
    }
}

void LinuxWebView::setLinkOpener(std::function<void(const std::string&)> opener) {
    linkOpener_ = std::move(opener);
    if (!openLink_) {
        openLink_ = glib::adopt(g_simple_action_new("mev-open-link", G_VARIANT_TYPE_STRING));
        connections_.push_back(
            glib::connectSignal(openLink_.get(), "activate", openLinkActivated, this));
    }
}

gboolean LinuxWebView::contextMenu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*,
                                   WebKitHitTestResult* hit, gpointer self) {
    auto* me = static_cast<LinuxWebView*>(self);
    bool shown = false;
    glib::guarded([&] {
        shown = ui::rebuildContextMenu(menu, hit,
                                       me->linkOpener_ ? G_ACTION(me->openLink_.get()) : nullptr);
    });
    // Nothing left to offer: no menu at all.
    return !shown;
}

void LinuxWebView::openLinkActivated(GSimpleAction*, GVariant* parameter, gpointer self) {
    auto* me = static_cast<LinuxWebView*>(self);
    if (!parameter || !me->linkOpener_) return;
    std::string uri = g_variant_get_string(parameter, nullptr);
    // Checked again here: the action is reachable by name, not only from the menu.
    if (!ui::isWebLink(uri)) return;
    glib::guarded([&] { me->linkOpener_(uri); });
}

gboolean LinuxWebView::runFileChooser(WebKitWebView*, WebKitFileChooserRequest* request,
                                      gpointer self) {
    auto* me = static_cast<LinuxWebView*>(self);
    auto pending = std::make_shared<PendingChooser>(request);
    if (!me->ui_) return TRUE;  // no one to ask: the page learns that nothing was chosen
    OpenPanelParameters parameters;
    parameters.allowsMultipleSelection = webkit_file_chooser_request_get_select_multiple(request);
    glib::guarded([&] {
        me->ui_->webViewRunOpenPanel(
            parameters,
            [pending](std::optional<std::vector<std::string>> paths) { pending->answer(paths); });
    });
    return TRUE;
}

}  // namespace mev
