/*
 * Pairs GLib's release functions with unique_ptr, so that a reference, a string or an error is
 * given back on every path out of a scope. A GObjectPtr built from a raw pointer takes over a
 * reference already held; ref_object adds one first, for borrowed pointers.
 */
#pragma once
// Owning references to GObjects and GLib allocations.

#include <glib-object.h>

#include <memory>

namespace vellan::gtk {

struct GObjectUnref {
  void operator()(gpointer object) const {
    if (object != nullptr) {
      g_object_unref(object);
    }
  }
};

template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

// Takes a new reference of `object`.
template <class T>
GObjectPtr<T> ref_object(T* object) {
  return GObjectPtr<T>(object != nullptr ? static_cast<T*>(g_object_ref(object)) : nullptr);
}

struct GFree {
  void operator()(gpointer memory) const { g_free(memory); }
};
using GCharPtr = std::unique_ptr<char, GFree>;

struct GErrorFree {
  void operator()(GError* error) const {
    if (error != nullptr) {
      g_error_free(error);
    }
  }
};
using GErrorPtr = std::unique_ptr<GError, GErrorFree>;

}  // namespace vellan::gtk
