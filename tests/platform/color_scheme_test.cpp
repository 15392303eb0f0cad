// The desktop's colour scheme: the portal decides when it has a preference,
// else GTK's setting, else the theme's name.
#include <gtest/gtest.h>

#include "platform/color_scheme.hpp"

#include <string>

namespace lumora::platform {
namespace {

TEST(ColorScheme, PortalThenGtkSettingThenThemeName) {
  struct Case {
    std::optional<std::uint32_t> portal;
    bool prefer_dark;
    const char* theme;
    bool dark;
  };
  const Case cases[] = {
      {1u, false, "Adwaita", true},
      {2u, true, "Adwaita-dark", false},  // the portal's light wins
      {0u, true, "Adwaita", true},        // no preference: GTK's setting
      {std::nullopt, false, "Adwaita-dark", true},
      {std::nullopt, false, "Adwaita:dark", true},  // GTK_THEME's variant
      {std::nullopt, false, "Yaru-DARK", true},
      {std::nullopt, false, "Adwaita", false},
      {std::nullopt, false, "dark", false},
      {std::nullopt, false, "", false},
      {7u, false, "Adwaita", false},  // an unknown value is no preference
  };
  for (const auto& c : cases)
    EXPECT_EQ(desktop_scheme_is_dark(c.portal, c.prefer_dark, c.theme), c.dark)
        << (c.portal ? std::to_string(*c.portal) : "none") << " " << c.prefer_dark << " " << c.theme;
}

}  // namespace
}  // namespace lumora::platform
