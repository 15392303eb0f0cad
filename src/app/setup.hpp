// The setup step: runs once on the main thread after the windows exist and
// before the first command; registers the managed states, checks and writes
// the session marker, builds the tray and prepares the main window.
#pragma once
#include <filesystem>

#include "platform/app.hpp"
#include "base/result.hpp"

namespace lumora::app {

// The user preference closeToTray, read straight from save.sqlite without
// creating it; false whenever it cannot be read.
bool read_close_to_tray_pref(const std::filesystem::path& app_data_dir);
// The first profile's theme ("light", "dark" or "system"; "light" when there
// is none): the interface's colours before its first paint, in every run
// (the interface's own stored choice does not outlive a run).
std::string read_start_theme(const std::filesystem::path& app_data_dir);

// An error stops start-up ("Failed to setup app: <error>").
Status setup_app(platform::App& app);

}  // namespace lumora::app
