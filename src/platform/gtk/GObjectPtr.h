// The owner of GObject references. Signal handlers are connected with the object that
// handles them as their data and disconnected together, in its destructor, with
// g_signal_handlers_disconnect_by_data: no owner per connection is needed.
#pragma once

#include <glib-object.h>

#include <utility>

namespace vela::gtk {

// Move-only owner of one GObject reference.
template <class T>
class GObjectPtr {
 public:
  GObjectPtr() = default;
  ~GObjectPtr() { reset(); }
  GObjectPtr(GObjectPtr&& other) noexcept : ptr_(std::exchange(other.ptr_, nullptr)) {}
  GObjectPtr& operator=(GObjectPtr&& other) noexcept {
    if (this != &other) {
      reset();
      ptr_ = std::exchange(other.ptr_, nullptr);
    }
    return *this;
  }
  GObjectPtr(const GObjectPtr&) = delete;
  GObjectPtr& operator=(const GObjectPtr&) = delete;

  // Takes over a full reference (a *_new() result of a non-floating object); sinks a floating
  // one (a new GtkWidget) so that this owner holds a full reference either way.
  static GObjectPtr Adopt(T* object) {
    GObjectPtr result;
    if (object) {
      if (g_object_is_floating(object)) g_object_ref_sink(object);
      result.ptr_ = object;
    }
    return result;
  }
  // Adds a reference to an object owned elsewhere.
  static GObjectPtr Retain(T* object) {
    GObjectPtr result;
    if (object) result.ptr_ = static_cast<T*>(g_object_ref(object));
    return result;
  }

  T* get() const { return ptr_; }
  explicit operator bool() const { return ptr_ != nullptr; }
  void reset() {
    if (ptr_) g_object_unref(std::exchange(ptr_, nullptr));
  }

 private:
  T* ptr_ = nullptr;
};

}  // namespace vela::gtk
