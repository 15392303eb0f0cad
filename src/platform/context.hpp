// The application's fixed configuration as the host sees it: identity,
// version, the windows that open at start, the enabled capabilities and the
// updater's settings. The program's top fills it in once at start.
#pragma once
#include <string>
#include <vector>

namespace lumora::platform {

struct WindowSettings {
  std::string label;
  std::string title;
  int width = 0;
  int height = 0;
  std::string page = "index.html";  // the embedded entry page
  bool transparent = false;         // the page paints its own background
  bool decorations = true;
  bool resizable = true;
  bool visible = true;
  bool focus = true;
  bool drag_drop = true;      // native file drops reach the back end
  bool zoom_hotkeys = false;  // the interface zooms by itself
};

struct UpdaterSettings {
  // Build settings of the release channel; empty: updates are off.
  std::vector<std::string> endpoints;  // ".../latest.json"
  std::string pubkey;                  // minisign public key, base64 of its two-line text
};

struct AppContext {
  std::string product_name;   // "lumora"
  std::string version;        // the package version
  std::string identifier;     // "com.lumoraapp.lumora"
  std::string description;
  std::string package_name;
  std::vector<WindowSettings> windows;
  std::vector<std::string> capabilities;  // enabled, by identifier
  UpdaterSettings updater;
  std::string tray_icon;      // themed icon name of the default window icon
};

}  // namespace lumora::platform
