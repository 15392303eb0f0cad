// The application shell: close-to-tray and quitting, the tray handlers, the
// run-event handler, bringing the main window forward, and the shell's own
// commands.
#pragma once
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <string>

#include <nlohmann/json_fwd.hpp>
#include <fmt/format.h>

#include "dispatch/registry.hpp"
#include "platform/app.hpp"
#include "platform/host.hpp"
#include "base/result.hpp"

namespace lumora::app {

struct AppState {
  static constexpr const char* state_name = "AppState";
  std::atomic<bool> closeToTray{false};
  std::atomic<bool> quitting{false};
};

// Shows, un-minimises and focuses the window "main"; failures are ignored.
void show_main_window(platform::App& app);
void on_second_instance(platform::App& app);

void on_tray_menu_event(platform::App& app, const std::string& item_id);
void on_tray_icon_event(platform::App& app, const platform::TrayIconEvent& event);
// The final way out for "Quit" and for SIGTERM, SIGINT and SIGHUP.
void quit_app(platform::App& app);

void on_run_event(platform::App& app, platform::RunEvent& event);

struct SystemInfo {
  std::uint64_t totalRamMb = 0;
  std::uint64_t freeRamMb = 0;
  std::uint64_t usedRamMb = 0;
  std::string appVersion;
};
void to_json(nlohmann::ordered_json& j, const SystemInfo& info);
SystemInfo system_info_from(std::uint64_t total_bytes, std::uint64_t available_bytes, std::string version);

void register_shell_commands(dispatch::CommandRegistry& reg);

}  // namespace lumora::app
