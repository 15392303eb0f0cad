// The desktop's light or dark preference, from what the GTK host reads.
#include "platform/color_scheme.hpp"

#include <atomic>
#include <cctype>
#include <string>

namespace lumora::platform {

namespace {
// Atomic, so it can be set on one thread and read on another without a lock.
std::atomic<bool> g_desktop_dark{false};
}  // namespace

bool desktop_prefers_dark() { return g_desktop_dark.load(); }
void set_desktop_prefers_dark(bool dark) { g_desktop_dark.store(dark); }

bool desktop_scheme_is_dark(std::optional<std::uint32_t> portal_color_scheme, bool gtk_prefer_dark,
                            std::string_view theme_name) {
  if (portal_color_scheme == 1u) return true;
  // An explicit light preference ends the search here, even with a dark GTK setting or theme name.
  if (portal_color_scheme == 2u) return false;
  if (gtk_prefer_dark) return true;
  // Keeps the subtraction below from wrapping around. "Adwaita-Dark" has 12 characters, so the
  // tail starts at 7 and lowers to "-dark".
  if (theme_name.size() < 5) return false;
  std::string tail(theme_name.substr(theme_name.size() - 5));
  for (char& c : tail) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return tail == "-dark" || tail == ":dark";
}

}  // namespace lumora::platform
