/*
 * Connects the component commands to the catalogue and the downloader. Downloading claims the
 * record for the id first, then hands the long work to the blocking pool and returns at once, so
 * its outcome is seen through ai_get_downloads and not in the command's reply. Deleting runs
 * within the command itself.
 */
#include "ai/commands.hpp"

#include "ai/ai_state.hpp"
#include "ai/catalogue.hpp"
#include "ai/download.hpp"
#include "platform/runtime.hpp"

namespace lumora::ai {

namespace {

using dispatch::Mode;

Result<nlohmann::ordered_json> ai_get_status(platform::App& app) {
  auto dir = app_data_dir_or_error(app);
  if (!dir) return err(dir.error());
  return to_json(read_ai_status(*dir));
}

Status ai_download_component(platform::App& app, DownloadState& state, const std::string& id) {
  auto component = find_component(id);
  if (!component) return err("unknown component: " + id);
  auto generation = begin_download(state, id);
  // No generation means that a download of this id is under way or that the lock is poisoned.
  // Either way the request ends as a success without starting a second task.
  if (!generation) return {};
  auto dir = app_data_dir_or_error(app);
  if (!dir) {
    // Left "downloading", the record would refuse every later request.
    mark_download_failed(state, id, *generation, dir.error());
    return err(dir.error());
  }
  // The task holds its own handles to both maps.
  auto handles = std::make_shared<DownloadState>(state);
  const bool spawned = platform::blocking_pool().spawn(
      [component = *component, dir = *dir, handles, gen = *generation] {
        download_component(component, dir, *handles, gen);
      });
  // A task that was not accepted will never update its record, so the record is closed here. The
  // command still reports success, and the text shows in the download list.
  if (!spawned) mark_download_failed(state, id, *generation, "the app is shutting down");
  return {};
}

nlohmann::ordered_json ai_get_downloads(DownloadState& state) {
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const auto& r : list_downloads(state)) out.push_back(to_json(r));
  return out;
}

void ai_cancel_download(DownloadState& state, const std::string& id) { cancel_download(state, id); }

Status ai_delete_component(platform::App& app, AiState& ai, DownloadState& downloads,
                                           const std::string& id) {
  if (ai.running->load()) return err("stop tagging before deleting models");
  if (id == "runtime") return err("the tagging engine can't be removed while the app is running");
  if (!find_component(id)) return err("unknown component: " + id);
  auto dir = app_data_dir_or_error(app);
  if (!dir) return err(dir.error());
  // The record is forgotten only after the files are gone, so a failed removal leaves it in the
  // list.
  if (auto removed = remove_component_files(*dir, id); !removed) return err(removed.error());
  forget_download(downloads, id);
  return {};
}

}  // namespace

void register_ai_model_commands(dispatch::CommandRegistry& reg) {
  using dispatch::arg;
  using dispatch::inject;
  // The descriptors after each handler follow the order of its parameters.
  reg.add(Mode::Async, "ai_get_status", ai_get_status, dispatch::app());
  reg.add(Mode::Async, "ai_download_component", ai_download_component, dispatch::app(),
          inject<DownloadState>("state"), arg<std::string>("componentId"));
  reg.add(Mode::Async, "ai_get_downloads", ai_get_downloads, inject<DownloadState>("state"));
  reg.add(Mode::Async, "ai_cancel_download", ai_cancel_download, inject<DownloadState>("state"),
          arg<std::string>("componentId"));
  reg.add(Mode::Async, "ai_delete_component", ai_delete_component, dispatch::app(), inject<AiState>("aiState"),
          inject<DownloadState>("downloadState"), arg<std::string>("componentId"));
}

}  // namespace lumora::ai
