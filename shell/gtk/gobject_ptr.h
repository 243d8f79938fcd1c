// Owning holders for GLib objects, so every reference the host takes is let go
// on each road out of a function, and for callback data handed to the main loop.
#pragma once

#include <glib-object.h>

#include <memory>
#include <utility>

namespace skelvane::shell::gtk {

template <auto Release>
struct GlibRelease {
  template <class T>
  void operator()(T* p) const {
    Release(p);
  }
};

// One reference to a GObject (or any type whose release is g_object_unref).
template <class T>
using GObjectPtr = std::unique_ptr<T, GlibRelease<g_object_unref>>;
using GBytesPtr = std::unique_ptr<GBytes, GlibRelease<g_bytes_unref>>;
using GCharPtr = std::unique_ptr<gchar, GlibRelease<g_free>>;
using GStrvPtr = std::unique_ptr<gchar*, GlibRelease<g_strfreev>>;

// Takes a new reference to `object` (null stays null).
template <class T>
GObjectPtr<T> add_ref(T* object) {
  return GObjectPtr<T>(object ? static_cast<T*>(g_object_ref(object)) : nullptr);
}

// A GError a call may set through out(); freed with the holder.
class GErrorPtr {
 public:
  GErrorPtr() = default;
  explicit GErrorPtr(GError* error) : error_(error) {}
  GErrorPtr(const GErrorPtr&) = delete;
  GErrorPtr& operator=(const GErrorPtr&) = delete;
  ~GErrorPtr() {
    if (error_) g_error_free(error_);
  }
  GError** out() { return &error_; }
  GError* get() const { return error_; }
  explicit operator bool() const { return error_ != nullptr; }
  const char* message() const { return error_ ? error_->message : ""; }

 private:
  GError* error_ = nullptr;
};

// Runs `fn` once from the default main context at `priority`; the context
// owns it until then, and frees it also when the source is removed unrun.
// Safe to call from any thread.
template <class F>
void run_idle(F fn, int priority = G_PRIORITY_DEFAULT_IDLE) {
  auto owned = std::make_unique<F>(std::move(fn));
  g_idle_add_full(
      priority,
      [](gpointer data) -> gboolean {
        (*static_cast<F*>(data))();
        return G_SOURCE_REMOVE;
      },
      owned.release(), [](gpointer data) { delete static_cast<F*>(data); });
}

// Calls `fn` every `interval_ms` from the default main context until it
// returns false; the context owns it and frees it with the source.
template <class F>
void run_every(unsigned interval_ms, F fn) {
  auto owned = std::make_unique<F>(std::move(fn));
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, interval_ms,
      [](gpointer data) -> gboolean { return (*static_cast<F*>(data))() ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE; },
      owned.release(), [](gpointer data) { delete static_cast<F*>(data); });
}

}  // namespace skelvane::shell::gtk
