// The one owner of a GObject reference: unrefs it when the owner goes.
//
//   auto view = adopt(WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, nullptr)));  // takes the floating ref
//   webkit_web_view_load_uri(view.get(), uri);
#pragma once

#include <glib-object.h>

#include <memory>

namespace dm {

struct GObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};

template <typename T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

// Takes over a reference the caller owns; a floating reference (a fresh widget) is sunk first.
template <typename T>
GObjectPtr<T> adopt(T* object) {
    if (object && g_object_is_floating(object)) g_object_ref_sink(object);
    return GObjectPtr<T>(object);
}

// Adds a reference of our own to an object someone else owns.
template <typename T>
GObjectPtr<T> retain(T* object) {
    return GObjectPtr<T>(object ? static_cast<T*>(g_object_ref(object)) : nullptr);
}

}  // namespace dm
