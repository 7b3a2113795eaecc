// Owning pointers for GLib objects and errors, so no path that returns early forgets an unref or a free.
#pragma once

#include <glib-object.h>

#include <memory>
#include <string>
#include <string_view>

namespace quorval::platform {

struct GObjectUnref {
  void operator()(gpointer object) const {
    if (object) g_object_unref(object);
  }
};

template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

// Takes a new reference to `object` (for objects we do not own, such as a signal's argument).
template <class T>
GObjectPtr<T> ref_object(T* object) {
  return GObjectPtr<T>(static_cast<T*>(g_object_ref(object)));
}

struct GFreeDeleter {
  void operator()(gpointer p) const { g_free(p); }
};
using GCharPtr = std::unique_ptr<gchar, GFreeDeleter>;

// The owner of the GError a GLib call may set: hand `out()` to the call, and the error, if any, is freed with
// the owner.
class GErrorOwner {
 public:
  GErrorOwner() = default;
  ~GErrorOwner() {
    if (error_) g_error_free(error_);
  }
  GErrorOwner(const GErrorOwner&) = delete;
  GErrorOwner& operator=(const GErrorOwner&) = delete;

  GError** out() { return &error_; }
  explicit operator bool() const { return error_ != nullptr; }
  // The error's message, or `fallback` when the call set none.
  std::string message_or(std::string_view fallback) const {
    return error_ ? std::string(error_->message) : std::string(fallback);
  }

 private:
  GError* error_ = nullptr;
};

}  // namespace quorval::platform
