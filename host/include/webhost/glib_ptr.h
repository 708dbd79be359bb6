// Owners for GObject references and GLib allocations, so no path forgets an unref or a free.
#pragma once

#include <glib-object.h>

#include <memory>

namespace webhost {

template <auto Release>
struct ReleaseWith {
  template <class T>
  void operator()(T* p) const {
    if (p) Release(p);
  }
};

// A GObject reference held once (`adopt` a new or transferred reference, `share` another).
template <class T>
using GRef = std::unique_ptr<T, ReleaseWith<g_object_unref>>;
template <class T>
GRef<T> adopt(T* p) { return GRef<T>(p); }
template <class T>
GRef<T> share(T* p) { return GRef<T>(p ? static_cast<T*>(g_object_ref(p)) : nullptr); }

using GChars = std::unique_ptr<gchar, ReleaseWith<g_free>>;
using GCharsList = std::unique_ptr<gchar*, ReleaseWith<g_strfreev>>;
using GBytesRef = std::unique_ptr<GBytes, ReleaseWith<g_bytes_unref>>;
using GVariantRef = std::unique_ptr<GVariant, ReleaseWith<g_variant_unref>>;
using GErrorRef = std::unique_ptr<GError, ReleaseWith<g_error_free>>;
using GMainContextRef = std::unique_ptr<GMainContext, ReleaseWith<g_main_context_unref>>;
using GMainLoopRef = std::unique_ptr<GMainLoop, ReleaseWith<g_main_loop_unref>>;

// An error out-parameter that frees what it receives: `call(..., err.out())`.
class GErrorHolder {
 public:
  GErrorHolder() = default;
  GErrorHolder(const GErrorHolder&) = delete;
  GErrorHolder& operator=(const GErrorHolder&) = delete;
  ~GErrorHolder() { g_clear_error(&error_); }
  GError** out() {
    g_clear_error(&error_);
    return &error_;
  }
  explicit operator bool() const { return error_ != nullptr; }
  const char* message(const char* otherwise = "unknown error") const { return error_ ? error_->message : otherwise; }

 private:
  GError* error_ = nullptr;
};

}  // namespace webhost
