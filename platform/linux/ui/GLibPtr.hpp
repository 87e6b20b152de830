/*
 * Ties GLib resources to C++ scope: each owner here releases what it holds through the matching
 * GLib call. The pointer aliases pair unique_ptr with a small deleter, and retain and adopt differ
 * in whether a reference is taken. SignalConnection and SourceId do the same for handler and
 * source ids, with 0 meaning nothing is held; both can be moved but not copied, so an id has one
 * owner. The callback's data is not kept alive by them, so it must outlast the connection or
 * source.
 */
#pragma once

#include <glib-object.h>

#include <memory>
#include <utility>

namespace mev::ui {

// Owning pointers for GLib resources, so that every early return releases them.
struct GObjectUnref {
    void operator()(gpointer object) const {
        if (object) g_object_unref(object);
    }
};
template <typename T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

// Takes a new strong reference (sinking a floating one) and owns it.
template <typename T>
GObjectPtr<T> retain(T* object) {
    // A fresh floating widget stays at count 1; an object already owned elsewhere goes from 1 to
    // 2, and that owner still releases its own.
    return GObjectPtr<T>(object ? static_cast<T*>(g_object_ref_sink(object)) : nullptr);
}

// Owns a reference the caller already holds (transfer full).
template <typename T>
GObjectPtr<T> adopt(T* object) {
    // The count is not touched, so a merely borrowed pointer passed here would be released once
    // too often.
    return GObjectPtr<T>(object);
}

struct GFree {
    void operator()(gpointer memory) const { g_free(memory); }
};
using GCharPtr = std::unique_ptr<char, GFree>;

struct GErrorFree {
    void operator()(GError* error) const {
        if (error) g_error_free(error);
    }
};
using GErrorPtr = std::unique_ptr<GError, GErrorFree>;

struct GStrvFree {
    void operator()(char** strv) const { g_strfreev(strv); }
};
using GStrvPtr = std::unique_ptr<char*, GStrvFree>;

struct GVariantUnref {
    void operator()(GVariant* variant) const {
        if (variant) g_variant_unref(variant);
    }
};
using GVariantPtr = std::unique_ptr<GVariant, GVariantUnref>;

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
    // The weak reference must be initialised before the assignment's reset touches it, hence the
    // delegation.
    SignalConnection(SignalConnection&& other) noexcept : SignalConnection() {
        *this = std::move(other);
    }
    SignalConnection& operator=(SignalConnection&& other) noexcept {
        if (this != &other) {
            reset();
            // GLib keeps track of where a weak reference lives, so it is set anew here rather than
            // copied as bytes. The strong reference from the get is given back at once.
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
            // The get yields a strong reference or null, so the instance cannot vanish before the
            // disconnect. Null means it went first and took its handlers along.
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
    // G_CALLBACK drops the callback's type: the compiler does not check that its parameters fit
    // the signal.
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
        // GLib complains about an id that is already gone, so a callback returning G_SOURCE_REMOVE
        // must call forget() first.
        if (id_ != 0) g_source_remove(id_);
        id_ = 0;
    }
    // The source has removed itself (its callback returned G_SOURCE_REMOVE).
    void forget() { id_ = 0; }

private:
    guint id_ = 0;
};

}  // namespace mev::ui
