/*
 * Turns tray events, second launches and run events into actions on the main window, and answers
 * the shell's own commands. Two flags in AppState steer how the program closes: closeToTray, set
 * by a command, makes closing the main window hide it, and quitting, set by quit_app, lets the
 * exit request through. The final Exit event then flushes the interface state, checkpoints the two
 * databases and removes the session marker, in that order.
 */
#include "app/shell.hpp"

#include "db/states.hpp"

#include <nlohmann/json.hpp>

#include "base/json_write.hpp"
#include "base/log.hpp"
#include "intake/drop_handler.hpp"
#include "pipeline/state.hpp"
#include "platform/global_shortcuts.hpp"
#include "platform/interface_state.hpp"
#include "platform/plugins.hpp"
#include "platform/process_info.hpp"
#include "app/session_marker.hpp"

namespace lumora::app {

using dispatch::Mode;

void show_main_window(platform::App& app) {
  platform::Window* w = app.host().window("main");
  if (!w) return;
  (void)w->show();
  (void)w->unminimize();
  (void)w->set_focus();
}

void on_second_instance(platform::App& app) { show_main_window(app); }

void quit_app(platform::App& app) {
  // Set the flag before asking for the exit: on_run_event refuses an exit request while
  // closeToTray is on and quitting is still false, so the reverse order could leave the program in
  // the tray.
  if (auto* st = app.states().get<AppState>()) st->quitting.store(true);
  app.host().request_exit(0);
}

void on_tray_menu_event(platform::App& app, const std::string& item_id) {
  if (item_id == "quit") quit_app(app);
  else if (item_id == "show") show_main_window(app);
}

void on_tray_icon_event(platform::App& app, const platform::TrayIconEvent& event) {
  // Other buttons and event kinds do nothing here; the menu's choices arrive through
  // on_tray_menu_event.
  if (event.kind == platform::TrayIconEvent::Kind::Click && event.button == platform::MouseButton::Left)
    show_main_window(app);
}

namespace {
// Copies the handle out under the state's lock and checkpoints outside it.
template <class State>
void checkpoint_cell(platform::App& app, std::string_view which) {
  auto* state = app.states().get<State>();
  if (!state) return;
  db::WorkspaceDbHandle handle;
  {
    // The copied handle keeps the database object alive after the lock is released, so the
    // checkpoint's disk work does not hold up other users of the cell. A poisoned lock or an empty
    // cell skips the checkpoint, and a failed one only logs, so the exit goes on.
    auto g = state->cell->lock();
    if (g.poisoned()) return;
    handle = *g;
  }
  if (!handle) return;
  if (auto r = handle->checkpoint_wal_on_exit(); !r)
    log::warn("lumora_lib", "[SHUTDOWN] {} WAL checkpoint failed: {}", which, r.error().display());
}
}  // namespace

void on_run_event(platform::App& app, platform::RunEvent& event) {
  using Kind = platform::RunEvent::Kind;
  AppState* st = app.states().get<AppState>();
  // Without a managed AppState this is false, so closing and exiting go ahead as if the tray
  // option were off.
  const bool close_to_tray = st && st->closeToTray.load();
  switch (event.kind) {
    case Kind::ExitRequested:
      // With closeToTray on, an exit that did not come through quit_app is refused and the program
      // keeps running; after quit_app the same event passes.
      if (close_to_tray && !st->quitting.load()) event.prevent();
      break;
    case Kind::WindowCloseRequested:
      // The page hears of every close request (the main page stops the
      // pipeline on it).
      app.events().emit(std::string(platform::CLOSE_REQUESTED_EVENT), "null", event.window_label);
      // Flushed before the label is tested, so closing a secondary window saves the interface
      // state too.
      if (auto* state = app.states().get<platform::InterfaceState>()) state->flush();
      if (event.window_label != "main") break;
      if (close_to_tray) {
        event.prevent();
        if (auto* w = app.host().window("main")) (void)w->hide();
      } else if (auto* progress = app.states().get<pipeline::ProgressState>()) {
        // The window goes now, likely before its page hears the event: stop
        // the run here so it saves its place before the exit.
        pipeline::cancel_pipeline_run(*progress);
      }
      break;
    case Kind::WindowDestroyed:
      // Uses the label from the event, since the window itself is already gone.
      platform::release_window_shortcuts(app, event.window_label);
      // The main window forgets pop-outs that went without a word.
      app.events().emit(std::string(platform::WINDOW_DESTROYED_EVENT),
                        json_write::dump(nlohmann::json{{"label", event.window_label}}));
      break;
    case Kind::Exit:
      // The interface's state, then the open databases, workspace first; then the marker
      // goes, so the next start does not report a crash.
      if (auto* state = app.states().get<platform::InterfaceState>()) state->flush();
      // Must come before the marker is removed: if the process dies during a checkpoint, the
      // marker is still there for the next start to find.
      checkpoint_cell<db::WorkspaceDbState>(app, "workspace");
      checkpoint_cell<db::ProfileDbState>(app, "profile");
      if (auto* dir_state = app.states().get<AppDataDirState>()) {
        std::optional<std::filesystem::path> dir;
        {
          auto g = dir_state->dir.lock();
          if (!g.poisoned()) dir = *g;
        }
        // A poisoned lock leaves dir empty, and the marker then stays on disk.
        if (dir) remove_session_marker(*dir);
      }
      break;
  }
}

void to_json(nlohmann::ordered_json& j, const SystemInfo& info) {
  j = nlohmann::ordered_json::object();
  j["totalRamMb"] = info.totalRamMb;
  j["freeRamMb"] = info.freeRamMb;
  j["usedRamMb"] = info.usedRamMb;
  j["appVersion"] = info.appVersion;
}

// Converts bytes to whole MiB, dropping the fraction. Used memory is taken from the rounded
// figures, so free and used add up to the total: 8,589,934,592 total and 3,221,225,472 available
// give 8192, 3072 and 5120.
SystemInfo system_info_from(std::uint64_t total_bytes, std::uint64_t available_bytes, std::string version) {
  SystemInfo s;
  s.totalRamMb = total_bytes / 1'048'576;
  s.freeRamMb = available_bytes / 1'048'576;
  // The values are unsigned, so an available figure above the total would wrap to a huge number;
  // it gives 0 instead.
  s.usedRamMb = s.totalRamMb >= s.freeRamMb ? s.totalRamMb - s.freeRamMb : 0;
  s.appVersion = std::move(version);
  return s;
}

namespace {

SystemInfo get_system_info(platform::App& app) {
  auto mem = platform::read_memory_status();
  // If the memory status cannot be read, the three sizes are 0 and the version is still reported.
  return system_info_from(mem ? mem->total_bytes : 0, mem ? mem->available_bytes : 0, app.context().version);
}

Result<std::string> get_log_dir_path(platform::App& app) {
  auto dir = app.app_log_dir();
  if (!dir) return err("resolve log dir: " + dir.error());
  return dir->string();
}

void install_window_drop_handler(platform::App& app, const dispatch::WindowRef& window) {
  platform::Window* w = app.host().window(window.label);
  // A missing window becomes an error Result, so it shares the warning below with a window that
  // has no native handle. The handle is only tested here; the drop target is installed by label.
  auto handle = w ? w->native_handle() : Result<std::uintptr_t>(err("no such window"));
  if (!handle) {
    log::warn("lumora_lib", "[DropHandler] install_window_drop_handler: no HWND for {}: {}", window.label,
              handle.error());
    return;
  }
  intake::install_drop_target(app, window.label, window.label);
}

void set_close_to_tray(AppState& state, bool enabled) { state.closeToTray.store(enabled); }

std::optional<PreviousSessionInfo> get_previous_session_info(PreviousSessionState& state) {
  auto g = state.info.lock();
  // A poisoned lock gives the same answer as having no information.
  if (g.poisoned()) return std::nullopt;
  return *g;
}

void clear_session_marker(AppDataDirState& state) {
  std::optional<std::filesystem::path> dir;
  {
    auto g = state.dir.lock();
    if (g.poisoned()) return;
    // Copied out so that the file is removed after the lock is released.
    dir = *g;
  }
  if (dir) remove_session_marker(*dir);
}

}  // namespace

void register_shell_commands(dispatch::CommandRegistry& reg) {
  using namespace dispatch;
  // The entries after each handler supply its parameters in order, so a changed signature needs
  // the same change here.
  reg.add(Mode::Sync, "set_close_to_tray", set_close_to_tray, inject<AppState>("state"), arg<bool>("enabled"));
  reg.add(Mode::Sync, "install_window_drop_handler", install_window_drop_handler, dispatch::app(), dispatch::window());
  reg.add(Mode::Sync, "get_system_info", get_system_info, dispatch::app());
  reg.add(Mode::Sync, "get_log_dir_path", get_log_dir_path, dispatch::app());
  reg.add(Mode::Sync, "clear_session_marker", clear_session_marker, inject<AppDataDirState>("dirState"));
  reg.add(Mode::Sync, "get_previous_session_info", get_previous_session_info,
          inject<PreviousSessionState>("state"));
}

}  // namespace lumora::app
