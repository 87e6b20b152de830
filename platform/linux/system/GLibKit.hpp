// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The one kit for owning GObject and GLib values and for crossing into C callbacks, shared by
// every Linux backend (system and ui alike).

#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include <glib-object.h>
#include <glib.h>

namespace mev::glib {

struct ObjectUnref {
    void operator()(gpointer object) const {
        if (object) g_object_unref(object);
    }
};
template <class T>
using ObjectPtr = std::unique_ptr<T, ObjectUnref>;

// Takes a reference the caller already owns (a *_new or transfer-full result).
template <class T>
ObjectPtr<T> adopt(T* object) {
    return ObjectPtr<T>(object);
}
// Adds a reference of our own to an object someone else holds.
template <class T>
ObjectPtr<T> retain(T* object) {
    return ObjectPtr<T>(object ? static_cast<T*>(g_object_ref(object)) : nullptr);
}
// Takes a floating reference (a new widget, say) as ours, or adds one to a normal object.
template <class T>
ObjectPtr<T> retainSinking(T* object) {
    return ObjectPtr<T>(object ? static_cast<T*>(g_object_ref_sink(object)) : nullptr);
}

struct FreeDeleter {
    void operator()(gpointer p) const { g_free(p); }
};
using CharPtr = std::unique_ptr<gchar, FreeDeleter>;

struct ErrorDeleter {
    void operator()(GError* e) const {
        if (e) g_error_free(e);
    }
};
using ErrorPtr = std::unique_ptr<GError, ErrorDeleter>;

struct StrvFree {
    void operator()(char** strv) const { g_strfreev(strv); }
};
using StrvPtr = std::unique_ptr<char*, StrvFree>;

struct VariantUnref {
    void operator()(GVariant* v) const {
        if (v) g_variant_unref(v);
    }
};
using VariantPtr = std::unique_ptr<GVariant, VariantUnref>;

struct SourceUnref {
    void operator()(GSource* s) const {
        if (s) g_source_unref(s);
    }
};
using SourcePtr = std::unique_ptr<GSource, SourceUnref>;

struct BytesUnref {
    void operator()(GBytes* b) const {
        if (b) g_bytes_unref(b);
    }
};
using BytesPtr = std::unique_ptr<GBytes, BytesUnref>;

// Collects a GError out-parameter into an owning pointer.
class ErrorSlot {
public:
    GError** out() { return &error_; }
    ErrorPtr take() { return ErrorPtr(std::exchange(error_, nullptr)); }
    explicit operator bool() const { return error_ != nullptr; }
    const GError* get() const { return error_; }
    ~ErrorSlot() {
        if (error_) g_error_free(error_);
    }

private:
    GError* error_ = nullptr;
};

// Moves a value into heap storage that a C callback receives as its user data, and back.
template <class T>
gpointer box(T value) {
    return std::make_unique<T>(std::move(value)).release();
}
template <class T>
std::unique_ptr<T> unbox(gpointer data) {
    return std::unique_ptr<T>(static_cast<T*>(data));
}
template <class T>
void destroyBox(gpointer data) {
    unbox<T>(data);
}

// Runs `task` on a later dispatch of the default main context, at default priority.
// Safe from any thread. Exceptions thrown by the task stop at this boundary.
void runOnMainLoop(std::function<void()> task);

// Logs an exception that stopped at a C boundary; `what` may be null.
void reportSwallowed(const char* what) noexcept;

// Calls `body` from a C callback: nothing may unwind into C code, so an exception ends only
// this callback, and is logged.
template <class F>
void guarded(F&& body) noexcept {
    try {
        std::forward<F>(body)();
    } catch (const std::exception& error) {
        reportSwallowed(error.what());
    } catch (...) {
        reportSwallowed(nullptr);
    }
}

// A signal handler that is disconnected when this goes away, unless the instance went first.
class SignalConnection {
public:
    SignalConnection() { g_weak_ref_init(&instance_, nullptr); }
    SignalConnection(gpointer instance, gulong id) : id_(id) {
        g_weak_ref_init(&instance_, instance);
    }
    ~SignalConnection() {
        reset();
        g_weak_ref_clear(&instance_);
    }
    SignalConnection(SignalConnection&& other) noexcept : SignalConnection() {
        *this = std::move(other);
    }
    SignalConnection& operator=(SignalConnection&& other) noexcept {
        if (this != &other) {
            reset();
            gpointer instance = g_weak_ref_get(&other.instance_);
            g_weak_ref_set(&instance_, instance);
            if (instance) g_object_unref(instance);
            id_ = std::exchange(other.id_, 0);
            g_weak_ref_set(&other.instance_, nullptr);
        }
        return *this;
    }
    SignalConnection(const SignalConnection&) = delete;
    SignalConnection& operator=(const SignalConnection&) = delete;

    void reset() {
        if (id_ != 0) {
            if (gpointer instance = g_weak_ref_get(&instance_)) {
                g_signal_handler_disconnect(instance, id_);
                g_object_unref(instance);
            }
            id_ = 0;
        }
        g_weak_ref_set(&instance_, nullptr);
    }

private:
    GWeakRef instance_;
    gulong id_ = 0;
};

template <typename Instance, typename Callback>
SignalConnection connectSignal(Instance* instance, const char* signal, Callback callback,
                               gpointer data) {
    return SignalConnection(instance,
                            g_signal_connect(instance, signal, G_CALLBACK(callback), data));
}

// A main-loop source that is removed when this goes away.
class SourceId {
public:
    SourceId() = default;
    explicit SourceId(guint id) : id_(id) {}
    ~SourceId() { reset(); }
    SourceId(SourceId&& other) noexcept : id_(std::exchange(other.id_, 0)) {}
    SourceId& operator=(SourceId&& other) noexcept {
        if (this != &other) {
            reset();
            id_ = std::exchange(other.id_, 0);
        }
        return *this;
    }
    SourceId(const SourceId&) = delete;
    SourceId& operator=(const SourceId&) = delete;

    explicit operator bool() const { return id_ != 0; }
    void reset() {
        if (id_ != 0) g_source_remove(id_);
        id_ = 0;
    }
    // The source has removed itself (its callback returned G_SOURCE_REMOVE).
    void forget() { id_ = 0; }

private:
    guint id_ = 0;
};

// The text of a GError, or `fallback` when there is none.
std::string messageOf(const GError* error, const std::string& fallback = {});

}  // namespace mev::glib
