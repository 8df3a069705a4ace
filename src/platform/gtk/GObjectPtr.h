// Owners of GObject references and signal connections.
#pragma once

#include <glib-object.h>

#include <functional>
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

// A signal handler given as a C++ callable, connected with a destroy-notify that frees it and
// disconnected when this owner goes (if the instance still exists).
class SignalConnection {
 public:
  SignalConnection() = default;
  template <class Callback>
  SignalConnection(gpointer instance, const char* signal, GCallback trampoline, Callback* data) : instance_(instance) {
    id_ = g_signal_connect_data(
        instance, signal, trampoline, data, [](gpointer d, GClosure*) { delete static_cast<Callback*>(d); },
        GConnectFlags(0));
    g_object_add_weak_pointer(G_OBJECT(instance_), &instance_);
  }
  ~SignalConnection() { Disconnect(); }
  SignalConnection(SignalConnection&& other) noexcept : instance_(nullptr), id_(std::exchange(other.id_, 0)) {
    Move(other);
  }
  SignalConnection& operator=(SignalConnection&& other) noexcept {
    if (this != &other) {
      Disconnect();
      id_ = std::exchange(other.id_, 0);
      Move(other);
    }
    return *this;
  }
  SignalConnection(const SignalConnection&) = delete;
  SignalConnection& operator=(const SignalConnection&) = delete;

  void Disconnect() {
    if (instance_) {
      g_object_remove_weak_pointer(G_OBJECT(instance_), &instance_);
      if (id_ && g_signal_handler_is_connected(instance_, id_)) g_signal_handler_disconnect(instance_, id_);
      instance_ = nullptr;
    }
    id_ = 0;
  }

 private:
  void Move(SignalConnection& other) {
    if (other.instance_) {
      g_object_remove_weak_pointer(G_OBJECT(other.instance_), &other.instance_);
      instance_ = std::exchange(other.instance_, nullptr);
      g_object_add_weak_pointer(G_OBJECT(instance_), &instance_);
    }
  }

  gpointer instance_ = nullptr;
  gulong id_ = 0;
};

}  // namespace vela::gtk
