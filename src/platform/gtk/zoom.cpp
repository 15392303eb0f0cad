#include "platform/gtk/zoom.hpp"

#include <webkit2/webkit2.h>

#include <map>

#include "platform/plugins.hpp"

namespace lumora::platform::gtk {

namespace {

// Main thread only: the plug-in runs set_zoom there.
std::map<std::string, WebKitWebView*>& views() {
  static std::map<std::string, WebKitWebView*> v;
  return v;
}

void on_view_gone(gpointer data, GObject* was) {
  auto* label = static_cast<std::string*>(data);
  auto it = views().find(*label);
  // A window opened again under the same label keeps its newer view.
  if (it != views().end() && static_cast<void*>(it->second) == static_cast<void*>(was)) views().erase(it);
  delete label;
}

Status zoom(const std::string& label, double factor) {
  auto it = views().find(label);
  if (it == views().end()) return err("window not found: " + label);
  webkit_web_view_set_zoom_level(it->second, factor);
  return {};
}

}  // namespace

void track_webview_zoom(const std::string& label, WebKitWebView* view) {
  static const bool installed = [] {
    set_webview_zoom(&zoom);
    return true;
  }();
  (void)installed;
  views()[label] = view;
  g_object_weak_ref(G_OBJECT(view), &on_view_gone, new std::string(label));
}

}  // namespace lumora::platform::gtk
