// Page zoom in the desktop windows: the window plug-in's set_zoom reaches the
// web view of the calling window through this.
#pragma once
#include <string>

typedef struct _WebKitWebView WebKitWebView;

namespace lumora::platform::gtk {

// Makes `view` the web view that zooms for `label` until it is finalised.
// Main thread only.
void track_webview_zoom(const std::string& label, WebKitWebView* view);

}  // namespace lumora::platform::gtk
