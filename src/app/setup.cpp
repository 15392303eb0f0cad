/*
 * Brings the started App into working order and reads what it needs from the profile database.
 * setup_app clears leftovers, puts the shared states in place, starts the idle unloader, checks
 * and rewrites the session marker, builds the tray, readies the main window and finally starts the
 * extension server. One ProfileDbState is shared by the state table and the folder callbacks, so
 * these follow the profile and workspace that are open when they run. run() asks read_start_theme
 * before setup_app, so the preference readers open the database file themselves and need no state.
 */
#include "app/setup.hpp"

#include <sqlite3.h>

#include <set>
#include <system_error>

#include <nlohmann/json.hpp>

#include "ai/ai_state.hpp"
#include "ai/download.hpp"
#include "ai/experts/loaders.hpp"
#include "ai/resident.hpp"
#include "ai_tagging/encoder_state.hpp"
#include "legacy/json_migration_state.hpp"
#include "backup/command_support.hpp"
#include "backup/relocate.hpp"
#include "backup/relocate_gate.hpp"
#include "local_server/mod.hpp"
#include "local_server/queue.hpp"
#include "local_server/wire.hpp"
#include "files/download.hpp"
#include "files/watcher.hpp"
#include "platform/pending_imports.hpp"
#include "thumbnail/crop.hpp"
#include "files/file_info.hpp"
#include "thumbnail/orientation.hpp"
#include "db/commands/duplicates.hpp"
#include "db/commands/roots.hpp"
#include "db/commands/workspace.hpp"
#include "db/states.hpp"
#include "thumbnail/route.hpp"
#include "thumbnail/commands.hpp"
#include "pipeline/admission.hpp"
#include "pipeline/state.hpp"
#include "base/open_writes.hpp"
#include "base/log.hpp"
#include "intake/clipboard_command.hpp"
#include "intake/drop_handler.hpp"
#include "platform/plugins.hpp"
#include "platform/process_info.hpp"
#include "platform/test_drops.hpp"
#include "app/session_marker.hpp"
#include "app/shell.hpp"
#include "repair/group_dedupe_recovery.hpp"

namespace lumora::app {

// The first profile's preferences, read straight from the profile database
// without creating it; an empty object on any failure.
nlohmann::json read_first_user_preferences(const std::filesystem::path& app_data_dir) {
  const auto path = app_data_dir / "save.sqlite";
  std::error_code ec;
  (void)std::filesystem::symlink_status(path, ec);
  if (ec) return nlohmann::json::object();  // never create the file here
  sqlite3* db = nullptr;
  nlohmann::json result = nlohmann::json::object();
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr) == SQLITE_OK) {
    // Waits up to five seconds for a lock held by another connection instead of failing at once.
    sqlite3_busy_timeout(db, 5000);
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT preferences FROM entities WHERE kind = 'user' AND deletedAt IS NULL LIMIT 1",
                           -1, &st, nullptr) == SQLITE_OK &&
        sqlite3_step(st) == SQLITE_ROW && sqlite3_column_type(st, 0) == SQLITE_TEXT) {
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
      // The last argument turns off exceptions: broken JSON gives a discarded value, which the
      // object test below refuses, as it does an array or a number.
      auto prefs = nlohmann::json::parse(text, text + sqlite3_column_bytes(st, 0), nullptr, false);
      if (prefs.is_object()) result = std::move(prefs);
    }
    // Has to come before the close, since sqlite3_close refuses a connection with an open
    // statement. After a failed prepare the pointer is null, which finalize accepts.
    sqlite3_finalize(st);
  }
  sqlite3_close(db);  // also after a failed open, which still allocates a handle
  return result;
}

bool read_close_to_tray_pref(const std::filesystem::path& app_data_dir) {
  auto prefs = read_first_user_preferences(app_data_dir);
  auto it = prefs.find("closeToTray");
  // Only a JSON true counts; a missing key, the number 1 or the string "true" reads as false.
  return it != prefs.end() && it->is_boolean() && it->get<bool>();
}

// Returns one of three fixed words, "system", "dark" or "light". run() pastes the result unescaped
// into a script string, so a stored value must not be passed on as it is.
std::string read_start_theme(const std::filesystem::path& app_data_dir) {
  auto prefs = read_first_user_preferences(app_data_dir);
  auto it = prefs.find("theme");
  // No profile yet (or one that never chose): the profile default, "system".
  if (it == prefs.end()) return "system";
  // A theme was stored but is not text: this gives "light", not the default for a missing key. An
  // unknown name such as "sepia" ends up as "light" on the last line too.
  if (!it->is_string()) return "light";
  const auto theme = it->get<std::string>();
  return theme == "dark" || theme == "system" ? theme : "light";
}

namespace {

// The open workspace's roots and data folder (dataPath, else the first
// root); none while no workspace is open.
std::vector<std::filesystem::path> open_workspace_folders(db::ProfileDbState& profile_state) {
  std::optional<std::string> id;
  {
    // Each lock is held only long enough to copy its value, so the two are never held together and
    // the queries below run without either. A poisoned lock counts as nothing open.
    auto g = db::commands::current_workspace_id().lock();
    if (g.poisoned() || !*g) return {};
    id = *g;
  }
  db::WorkspaceDbHandle profile;
  {
    auto g = profile_state.cell->lock();
    if (g.poisoned() || !*g) return {};
    profile = *g;
  }
  std::vector<std::filesystem::path> out;
  if (auto roots = db::commands::read_workspace_roots(*profile, *id))
    for (const auto& r : *roots) out.emplace_back(r.path);
  // Pushed after the roots because workspace_data_folder takes the last entry. With roots /a and
  // /b, /a being the first, and no dataPath, the list is /a, /b, /a; the repeat is intended to be
  // there for that caller.
  if (auto data = db::commands::read_workspace_data_path(*profile, *id); data && *data && !(*data)->empty())
    out.emplace_back(**data);
  else if (auto root = db::commands::read_workspace_root_path(*profile, *id); root && !root->empty())
    out.emplace_back(*root);
  return out;
}

// The rootPath and dataPath of every live workspace of the open profile:
// the file scope answers whether they are there before one is opened.
std::vector<std::filesystem::path> listed_workspace_folders(db::ProfileDbState& profile_state) {
  db::WorkspaceDbHandle profile;
  {
    auto g = profile_state.cell->lock();
    if (g.poisoned() || !*g) return {};
    profile = *g;
  }
  std::vector<std::filesystem::path> out;
  auto r = profile->checkout_reader();
  if (!r) return out;
  auto st = (*r)->prepare("SELECT rootPath, dataPath FROM entities WHERE kind = 'workspace' AND deletedAt IS NULL");
  if (!st) return out;
  for (;;) {
    auto row = st->step();
    // An error ends the loop just as the last row does, so the folders gathered so far are still
    // returned.
    if (!row || !*row) break;
    for (int col : {0, 1}) {
      auto folder = st->get_optional_text(col);
      // Three tests in turn: the column could be read, it is not NULL, and its text is not empty.
      if (folder && *folder && !(*folder)->empty()) out.emplace_back(std::string(**folder));
    }
  }
  return out;
}

std::vector<std::filesystem::path> workspace_data_folder(db::ProfileDbState& profile_state) {
  auto all = open_workspace_folders(profile_state);
  // back() on an empty vector is undefined, so the case of no open workspace has to leave here.
  if (all.empty()) return {};
  return {all.back()};
}

void register_plugin_services(platform::App& app, const std::filesystem::path& data_dir,
                              std::shared_ptr<db::ProfileDbState> profile_state) {
  auto services = std::make_shared<platform::PluginServices>();
  services->app = &app;
  std::vector<std::filesystem::path> own = {data_dir};
  std::error_code ec;
  // The temporary folder joins the program's own folders only if the system could name it;
  // otherwise the data folder stands alone.
  if (auto tmp = std::filesystem::temp_directory_path(ec); !ec) own.push_back(tmp);
  // The scope gets two callbacks instead of fixed lists, so a workspace opened later is seen
  // without building the scope again. They hold the profile state by shared pointer and keep it
  // alive.
  services->scope = std::make_shared<platform::FileScope>(
      own, [profile_state] { return open_workspace_folders(*profile_state); },
      [profile_state] { return listed_workspace_folders(*profile_state); });
  services->dialogs = app.host().dialogs();
  if (!services->dialogs) {
    // Without a display only a test harness answers dialogs.
    if (const char* canned = std::getenv(platform::TEST_DIALOGS_ENV); canned && *canned) {
      // dialogs is a plain pointer, so owned_dialogs must hold the object for as long as the
      // services are in use.
      services->owned_dialogs = platform::make_canned_dialogs(canned);
      services->dialogs = services->owned_dialogs.get();
    }
  }
  services->launcher = platform::make_system_launcher();
  std::filesystem::path log_dir = data_dir / "logs";
  if (auto l = app.app_log_dir()) log_dir = *l;
  // The workspace's folder is looked up at each call, while the data and log folders are fixed
  // when the services are made.
  services->openable_data_folders = [data_dir, log_dir, profile_state] {
    auto out = workspace_data_folder(*profile_state);
    out.push_back(data_dir);
    out.push_back(log_dir);
    return out;
  };
  // Posts the quit to the host's loop, so it does not run inside the operation that asked for it.
  services->quit = [&app] { app.host().post([&app] { quit_app(app); }); };
  services->arm_restart = platform::restart_after_exit;
  app.states().manage(services);
}

// The main window drains the queue through its own origin (plug-in
// operations), never through the extension server's port.
void install_pending_import_source(const std::filesystem::path& dir) {
  platform::PendingImportSource source;
  source.list = [dir](const std::string& workspace_id) -> Result<nlohmann::ordered_json, std::string> {
    // The queue is read afresh at each call and narrowed to one workspace; items of other
    // workspaces stay in the queue.
    auto queue = local_server::read_import_queue(dir);
    if (!queue) return err(queue.error());
    std::vector<local_server::ImportQueueItem> kept;
    for (auto& item : *queue)
      if (item.workspaceId == workspace_id) kept.push_back(std::move(item));
    return local_server::pending_imports_json(kept);
  };
  source.clear = [dir](const std::vector<std::string>& ids, const std::vector<std::string>& paths) -> Status {
    // If the queue could not be changed the error goes back at once, and the paths are not added
    // to the ignore list. The set drops repeated ids.
    if (auto r = local_server::remove_from_import_queue(dir, std::set<std::string>(ids.begin(), ids.end())); !r) return r;
    files::add_import_ignore_paths(paths);
    return {};
  };
  platform::set_pending_import_source(std::move(source));
}

}  // namespace

Status setup_app(platform::App& app) {
  intake::link_clipboard_app(app);
  auto data_dir = app.app_data_dir();
  if (!data_dir) {
    log::error("lumora_lib", "Failed to get app data dir");
    return err("Failed to get app data dir");
  }
  const std::filesystem::path dir = *data_dir;

  // Leftovers of the previous run.
  thumbnail::purge_crop_backups(dir);
  backup::staging_gc(dir);
  // Temporary files of ended runs, wherever they were written, and the
  // downloads and drops they staged; never what a running one still uses.
  open_run_write_list(dir);
  files::sweep_download_folder(files::system_temp_dir());
  // An image whose orientation cannot be read yields nullopt, not a made-up default.
  files::set_orientation_reader([](const std::filesystem::path& p) -> std::optional<std::uint16_t> {
    auto o = thumbnail::read_exif_orientation(p);
    if (!o) return std::nullopt;
    return static_cast<std::uint16_t>(*o);
  });
  // Before any database opens: the repairs that finish V11 and V16.
  repair::install_post_migration_repairs();

  auto app_state = std::make_shared<AppState>();
  // Read straight from the file, since no profile state exists yet at this point.
  app_state->closeToTray.store(read_close_to_tray_pref(dir));
  app.states().manage(app_state);
  app.states().manage(std::make_shared<legacy::JsonMigrationState>(legacy::new_json_migration_state()));
  // One object for all: the state table, the thumbnail code and the plug-in services share it, so
  // a profile opened through one is seen by the others.
  auto profile_state = std::make_shared<db::ProfileDbState>();
  app.states().manage(profile_state);
  thumbnail::manage_thumbnail_states(app, profile_state);
  thumbnail::set_thumb_folder_provider([profile_state] { return db::commands::registered_thumbnail_folders(*profile_state); });
  app.states().manage(std::make_shared<db::WorkspaceDbState>());
  // The local pointer is kept because the extension server at the end gets a reference to this
  // same gate.
  auto relocate_gate = std::make_shared<backup::RelocateGate>();
  app.states().manage(relocate_gate);
  app.states().emplace<backup::RelocateCancelState>();
  register_plugin_services(app, dir, profile_state);
  app.states().manage(std::make_shared<pipeline::ProgressState>());
  app.states().manage(std::make_shared<pipeline::AdmissionState>());
  app.states().manage(std::make_shared<db::commands::DuplicateState>());
  app.states().manage(std::make_shared<ai::DownloadState>());
  app.states().manage(std::make_shared<ai::AiState>());
  app.states().manage(std::make_shared<ai_tagging::EncoderState>());
  app.states().manage(std::make_shared<ai::ResidentState>());
  ai::experts::register_expert_loaders();

  // The idle unloader of resident models: detached, for the life of the process.
  if (!ai::start_resident_idle_unloader(*app.states().get<ai::ResidentState>())) {
    log::error("lumora_lib", "failed to spawn thread");
    return err("failed to spawn thread");
  }

  // Must run before write_session_marker below, which replaces the old marker; after it the check
  // would find this live process and report nothing.
  auto previous = check_previous_session(dir);
  if (previous) log::warn("lumora_lib", "[STARTUP] Previous session (pid={}) ended unexpectedly", previous->pid);
  auto prev_state = std::make_shared<PreviousSessionState>();
  *prev_state->info.lock() = previous;
  app.states().manage(prev_state);
  auto dir_state = std::make_shared<AppDataDirState>();
  *dir_state->dir.lock() = dir;
  app.states().manage(dir_state);

  // A failure is only logged and the setup goes on without a new marker.
  if (auto w = write_session_marker(dir, platform::current_pid()); !w)
    log::warn("lumora_lib", "[STARTUP] Failed to write session marker: {}", w.error());

  platform::TrayConfig tray;
  // The first string of each pair is the item's id, the second its label.
  tray.items = {{"show", "Show"}, {"quit", "Quit"}};
  tray.icon_name = app.context().tray_icon;
  tray.on_menu = [&app](const std::string& id) { on_tray_menu_event(app, id); };
  tray.on_icon = [&app](const platform::TrayIconEvent& e) { on_tray_icon_event(app, e); };
  if (auto t = app.host().build_tray(std::move(tray)); !t) return t;

  // run() creates its windows before calling setup_app, and none with --serve, so there the
  // pointer is null and the other branch is tried.
  if (platform::Window* main = app.host().window("main")) {
    (void)main->set_decorations(false);
    auto handle = main->native_handle();
    // A main window without a native handle ends the setup, before the drop target is installed.
    if (!handle) return err("Failed to get HWND");
    intake::install_drop_target(app, "main", std::nullopt);
  } else if (platform::test_drops_enabled()) {
    // A browser tab: only the drops a test harness injects reach it.
    intake::install_drop_target(app, "main", std::nullopt);
  }

  install_pending_import_source(dir);

  // Last: the extension server. Binding takes no time worth a task of its
  // own; it serves on its own thread, and a failure leaves the program running.
  auto started = local_server::start_local_server(&app, dir, dir / "save.sqlite", *relocate_gate);
  if (started) {
    // The port is logged before the next line moves the server into the states, where run() finds
    // it again to stop it at the end.
    log::info("lumora_lib", "[SERVER] Started on port {}", (*started)->port());
    app.states().manage(std::move(started).value());
  } else {
    log::error("lumora_lib", "[SERVER] Failed to start: {}", started.error());
  }
  return {};
}

}  // namespace lumora::app
