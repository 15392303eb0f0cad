// The application's fixed configuration, made once at start: identity,
// version and the windows it opens.
#pragma once
#include <string>
#include <vector>

namespace lumora {

struct WindowSettings {
  std::string label;
  std::string title;
  int width = 0;
  int height = 0;
};

struct AppContext {
  std::string product_name;   // "lumora"
  std::string version;        // "0.1.0"
  std::string identifier;     // "com.lumoraapp.lumora"
  std::vector<WindowSettings> windows;
  std::string tray_icon;      // themed icon name of the default window icon
};

AppContext build_generated_context();

}  // namespace lumora
