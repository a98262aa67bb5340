#pragma once

// Owning handles for GLib, GTK and WebKit objects, so no path forgets an
// unref and nothing is unref'd twice.
#include <gdk/gdk.h>
#include <glib-object.h>

#include <memory>
#include <utility>

namespace kinora::platform {

// Holds one reference of a GObject; `adopt` takes a reference the caller owns
// (a constructor's result), `share` adds one.
template <typename T>
class GObjectPtr {
 public:
  GObjectPtr() = default;
  static GObjectPtr adopt(T* object) { return GObjectPtr(object); }
  static GObjectPtr share(T* object) {
    if (object) g_object_ref(object);
    return GObjectPtr(object);
  }
  ~GObjectPtr() { reset(); }
  GObjectPtr(GObjectPtr&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  GObjectPtr& operator=(GObjectPtr&& other) noexcept {
    if (this != &other) {
      reset();
      object_ = std::exchange(other.object_, nullptr);
    }
    return *this;
  }
  GObjectPtr(const GObjectPtr&) = delete;
  GObjectPtr& operator=(const GObjectPtr&) = delete;

  T* get() const { return object_; }
  explicit operator bool() const { return object_ != nullptr; }
  void reset() {
    if (object_) g_object_unref(std::exchange(object_, nullptr));
  }
  // Gives the reference up to a call that takes it over.
  T* release() { return std::exchange(object_, nullptr); }

 private:
  explicit GObjectPtr(T* object) : object_(object) {}
  T* object_ = nullptr;
};

// A value GLib frees or unrefs with its own function rather than as a GObject.
template <auto Free>
struct GFree {
  template <typename T>
  void operator()(T* p) const {
    Free(p);
  }
};
template <typename T, auto Free>
using GPtr = std::unique_ptr<T, GFree<Free>>;

using GCharPtr = GPtr<char, g_free>;
using GErrorPtr = GPtr<GError, g_error_free>;
using GBytesPtr = GPtr<GBytes, g_bytes_unref>;
using GUriPtr = GPtr<GUri, g_uri_unref>;
using GVariantPtr = GPtr<GVariant, g_variant_unref>;
using GSourcePtr = GPtr<GSource, g_source_unref>;
using GMainContextPtr = GPtr<GMainContext, g_main_context_unref>;
using GMainLoopPtr = GPtr<GMainLoop, g_main_loop_unref>;
using GdkEventPtr = GPtr<GdkEvent, gdk_event_free>;

// An out-parameter that hands what the call stored to an owner once the
// statement ends: `g_file_load_contents(..., out(error))`.
template <typename Owner>
class OutPtr {
 public:
  explicit OutPtr(Owner& owner) : owner_(owner) {}
  ~OutPtr() { owner_.reset(raw_); }
  OutPtr(const OutPtr&) = delete;
  OutPtr& operator=(const OutPtr&) = delete;
  operator typename Owner::pointer *() { return &raw_; }

 private:
  Owner& owner_;
  typename Owner::pointer raw_ = nullptr;
};

template <typename Owner>
OutPtr<Owner> out(Owner& owner) {
  return OutPtr<Owner>(owner);
}

}  // namespace kinora::platform
