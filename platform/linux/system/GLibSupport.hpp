#pragma once

// Small RAII and callback helpers shared by the GLib-based backends.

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
// Adds a reference of our own.
template <class T>
ObjectPtr<T> retain(T* object) {
    return ObjectPtr<T>(object ? static_cast<T*>(g_object_ref(object)) : nullptr);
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

// Calls `body`, swallowing any exception: nothing may unwind into C code.
template <class F>
void guarded(F&& body) noexcept {
    try {
        std::forward<F>(body)();
    } catch (...) {
    }
}

// The text of a GError, or `fallback` when there is none.
std::string messageOf(const GError* error, const std::string& fallback = {});

}  // namespace mev::glib
