/*
 * Builds the AppContext by plain assignments: identity strings, one window labelled "main", an
 * entry for each platform capability and the updater settings, which come from build macros.
 */
#include "app/app_context.hpp"

#include "platform/grants.hpp"

#ifndef LUMORA_UPDATER_ENDPOINT
#define LUMORA_UPDATER_ENDPOINT ""
#endif
#ifndef LUMORA_UPDATER_PUBKEY
#define LUMORA_UPDATER_PUBKEY ""
#endif

namespace lumora::app {

platform::AppContext build_generated_context() {
  platform::AppContext c;
  c.product_name = "lumora";
  c.version = LUMORA_VERSION;
  c.identifier = "com.lumoraapp.lumora";
  c.description = "lumora. \xE2\x80\x94 visual reference manager";
  c.package_name = "lumora";

  platform::WindowSettings main;
  main.label = "main";
  main.title = "lumora.";
  main.width = 1280;
  main.height = 800;
  main.transparent = true;
  // The local is moved from here, so its settings have to be assigned above this line.
  c.windows.push_back(std::move(main));

  for (const auto& cap : platform::capabilities()) c.capabilities.emplace_back(cap.identifier);

  if (std::string_view(LUMORA_UPDATER_ENDPOINT).size() > 0) c.updater.endpoints.emplace_back(LUMORA_UPDATER_ENDPOINT);
  c.updater.pubkey = LUMORA_UPDATER_PUBKEY;
  c.tray_icon = "image-x-generic";
  return c;
}

}  // namespace lumora::app
