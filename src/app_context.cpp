/*
 * Fills in the fixed identity, version, tray icon and single 1280 by 800 window, labelled "main".
 */
#include "app_context.hpp"

namespace lumora {

AppContext build_generated_context() {
  AppContext c;
  c.product_name = "lumora";
  c.version = LUMORA_VERSION;
  c.identifier = "com.lumoraapp.lumora";
  c.windows.push_back({"main", "lumora", 1280, 800});
  c.tray_icon = "image-x-generic";
  return c;
}

}  // namespace lumora
