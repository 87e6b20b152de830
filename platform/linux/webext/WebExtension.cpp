// SPDX-License-Identifier: GPL-3.0-or-later
// The web process side of mev's script-message channels, and of the scripts the UI process
// has evaluated in the page.
//
// The UI process cannot tell which frame posted a message through the engine's own message
// handlers, so mev defines window.webkit.messageHandlers itself: in every frame, before any of
// the frame's scripts run, each channel gets a postMessage that is a native function bound to
// that frame. The function reads the frame's main-frame flag and origin itself, where page
// script cannot reach them, and sends them with the body to the web view.
//
// The UI process's scripts (page events) are evaluated here rather than by the engine's own
// evaluation call, which would start a JavaScript engine in the UI process as well.

#include <glib-object.h>
#include <gmodule.h>
#include <jsc/jsc.h>
#include <webkit2/webkit-web-extension.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/linux/webext/ScriptMessageWire.hpp"

namespace {

struct GObjectUnref {
    void operator()(gpointer object) const {
        if (object) g_object_unref(object);
    }
};
template <typename T>
using Owned = std::unique_ptr<T, GObjectUnref>;

struct GFree {
    void operator()(gpointer memory) const { g_free(memory); }
};
using OwnedString = std::unique_ptr<char, GFree>;

std::vector<std::string>& channels() {
    static std::vector<std::string> names;
    return names;
}

// A world of mev's own: page script cannot patch its globals, so `self.origin` read there is
// the frame's real origin.
WebKitScriptWorld* privateWorld() {
    static WebKitScriptWorld* world = webkit_script_world_new();
    return world;
}

// What one postMessage function is bound to. The page and frame are held weakly: page script
// may keep the function after its frame is gone.
struct Binding {
    std::string channel;
    GWeakRef page;
    GWeakRef frame;

    Binding(std::string name, WebKitWebPage* webPage, WebKitFrame* webFrame)
        : channel(std::move(name)) {
        g_weak_ref_init(&page, webPage);
        g_weak_ref_init(&frame, webFrame);
    }
    ~Binding() {
        g_weak_ref_clear(&page);
        g_weak_ref_clear(&frame);
    }
    Binding(const Binding&) = delete;
    Binding& operator=(const Binding&) = delete;
};

// The JavaScript function owns its binding and drops it here when it is collected.
void destroyBinding(gpointer data) {
    std::unique_ptr<Binding> owned(static_cast<Binding*>(data));
}

std::string frameOrigin(WebKitFrame* frame) {
    Owned<JSCContext> context(webkit_frame_get_js_context_for_script_world(frame, privateWorld()));
    if (!context) return "null";
    Owned<JSCValue> value(jsc_context_evaluate(context.get(), "self.origin", -1));
    if (jsc_context_get_exception(context.get())) {
        jsc_context_clear_exception(context.get());
        return "null";
    }
    if (!value || !jsc_value_is_string(value.get())) return "null";
    OwnedString text(jsc_value_to_string(value.get()));
    return text ? std::string(text.get()) : std::string("null");
}

// postMessage(body): serialise, then send with the frame's facts. Anything that cannot be
// written as JSON (cycles, BigInt, a throwing toJSON, undefined) is dropped.
void postMessage(JSCValue* body, gpointer data) {
    auto* binding = static_cast<Binding*>(data);
    Owned<WebKitWebPage> page(static_cast<WebKitWebPage*>(g_weak_ref_get(&binding->page)));
    Owned<WebKitFrame> frame(static_cast<WebKitFrame*>(g_weak_ref_get(&binding->frame)));
    if (!page || !frame || !body) return;

    JSCContext* context = jsc_value_get_context(body);
    OwnedString json(jsc_value_to_json(body, 0));
    if (jsc_context_get_exception(context)) {
        jsc_context_clear_exception(context);
        return;
    }
    if (!json) return;

    std::string origin = frameOrigin(frame.get());
    gboolean mainFrame = webkit_frame_is_main_frame(frame.get());
    WebKitUserMessage* message = webkit_user_message_new(
        mev::webext::kScriptMessageName,
        g_variant_new(mev::webext::kScriptMessageType, binding->channel.c_str(), json.get(),
                      mainFrame, origin.c_str()));
    webkit_web_page_send_message_to_view(page.get(), message, nullptr, nullptr, nullptr);
}

constexpr auto kFixed = static_cast<JSCValuePropertyFlags>(JSC_VALUE_PROPERTY_ENUMERABLE);

void windowObjectCleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame,
                         gpointer) {
    Owned<JSCContext> context(webkit_frame_get_js_context_for_script_world(frame, world));
    if (!context) return;
    // Taken before any script of this document has run, so it is the real one.
    Owned<JSCValue> freeze(jsc_context_evaluate(context.get(), "Object.freeze", -1));
    auto frozen = [&](JSCValue* object) {
        Owned<JSCValue> ignored(
            jsc_value_function_call(freeze.get(), JSC_TYPE_VALUE, object, G_TYPE_NONE));
    };

    Owned<JSCValue> handlers(jsc_value_new_object(context.get(), nullptr, nullptr));
    for (const std::string& channel : channels()) {
        auto binding = std::make_unique<Binding>(channel, page, frame);
        Owned<JSCValue> function(jsc_value_new_function(
            context.get(), "postMessage", G_CALLBACK(postMessage), binding.release(),
            destroyBinding, G_TYPE_NONE, 1, JSC_TYPE_VALUE));
        Owned<JSCValue> handler(jsc_value_new_object(context.get(), nullptr, nullptr));
        jsc_value_object_define_property_data(handler.get(), "postMessage", kFixed, function.get());
        frozen(function.get());
        frozen(handler.get());
        jsc_value_object_define_property_data(handlers.get(), channel.c_str(), kFixed,
                                              handler.get());
    }
    frozen(handlers.get());

    Owned<JSCValue> webkit(jsc_value_new_object(context.get(), nullptr, nullptr));
    jsc_value_object_define_property_data(webkit.get(), "messageHandlers", kFixed, handlers.get());
    frozen(webkit.get());

    Owned<JSCValue> global(jsc_context_get_global_object(context.get()));
    jsc_value_object_define_property_data(global.get(), "webkit", kFixed, webkit.get());
    if (jsc_context_get_exception(context.get())) jsc_context_clear_exception(context.get());
}

// A script from the UI process: evaluated in the main frame, in the page's own world, so that
// the page's listeners see what it dispatches. Only the UI process sends page messages; the
// page has no say in what runs or where. The result and any exception are dropped.
gboolean pageMessageReceived(WebKitWebPage* page, WebKitUserMessage* message, gpointer) {
    const char* name = webkit_user_message_get_name(message);
    if (!name || std::strcmp(name, mev::webext::kEvaluateName) != 0) return FALSE;
    GVariant* parameters = webkit_user_message_get_parameters(message);
    if (!parameters ||
        !g_variant_is_of_type(parameters, G_VARIANT_TYPE(mev::webext::kEvaluateType))) {
        return TRUE;
    }
    gsize length = 0;
    const char* script = g_variant_get_string(parameters, &length);
    // Deprecated with a view to site isolation, where the main frame may live in another
    // process; mev's web context isolates no sites, and the engine offers nothing in its place.
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    WebKitFrame* frame = webkit_web_page_get_main_frame(page);
    G_GNUC_END_IGNORE_DEPRECATIONS
    if (!frame) return TRUE;
    Owned<JSCContext> context(webkit_frame_get_js_context(frame));
    if (!context) return TRUE;
    Owned<JSCValue> ignored(
        jsc_context_evaluate(context.get(), script, static_cast<gssize>(length)));
    if (jsc_context_get_exception(context.get())) jsc_context_clear_exception(context.get());
    return TRUE;
}

void pageCreated(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
    g_signal_connect(page, "user-message-received", G_CALLBACK(pageMessageReceived), nullptr);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize_with_user_data(
    WebKitWebExtension* extension, const GVariant* userData) {
    g_signal_connect(extension, "page-created", G_CALLBACK(pageCreated), nullptr);

    auto* data = const_cast<GVariant*>(userData);
    if (data && g_variant_is_of_type(data, G_VARIANT_TYPE(mev::webext::kInitializationType))) {
        GVariantIter iter;
        g_variant_iter_init(&iter, data);
        const char* name = nullptr;
        while (g_variant_iter_next(&iter, "&s", &name)) channels().emplace_back(name);
    }
    if (channels().empty()) return;
    privateWorld();
    g_signal_connect(webkit_script_world_get_default(), "window-object-cleared",
                     G_CALLBACK(windowObjectCleared), nullptr);
}
