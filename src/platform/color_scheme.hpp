// The desktop's light or dark preference, for the window's first frame
// before the page paints ("system" theme).
#pragma once
#include <cstdint>
#include <optional>
#include <string_view>

namespace lumora::platform {

// The desktop's colour scheme from what it tells: the settings portal's
// "color-scheme" (1 dark, 2 light, 0 or none: no preference) decides when it
// has one; else GTK's prefer-dark setting, else a theme name ending "-dark"
// (or the ":dark" variant of GTK_THEME), in any case.
bool desktop_scheme_is_dark(std::optional<std::uint32_t> portal_color_scheme, bool gtk_prefer_dark,
                            std::string_view theme_name);

// What the desktop host resolved at its start; false without a display.
bool desktop_prefers_dark();
void set_desktop_prefers_dark(bool dark);

}  // namespace lumora::platform
