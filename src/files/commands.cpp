#include "files/commands.hpp"

#include <filesystem>

#include "base/base64.hpp"
#include "base/utf8.hpp"
#include "files/download.hpp"
#include "files/file_info.hpp"
#include "files/own_names.hpp"
#include "files/staged_pieces.hpp"
#include "files/watcher.hpp"
#include "platform/plugins.hpp"
#include "platform/runtime.hpp"

namespace lumora::files {

namespace fs = std::filesystem;

void register_file_processor_commands(dispatch::CommandRegistry& reg) {
  using dispatch::Mode;
  using dispatch::arg;
  using dispatch::opt;
  reg.add(Mode::Sync, "watch_dir", [](const std::string& path) { return watch_dir(path); }, arg<std::string>("path"));
  reg.add(Mode::Sync, "stop_watching", [](const std::string& path) { stop_watching(path); }, arg<std::string>("path"));
  reg.add(Mode::Sync, "pause_watching", [](const std::string& path) { pause_watcher(path); }, arg<std::string>("path"));
  reg.add(Mode::Sync, "resume_watching", [](const std::string& path) { resume_watcher(path); }, arg<std::string>("path"));
  reg.add(Mode::Sync, "check_fs_changes", [](const std::string& path) { return check_fs_changes(path); },
          arg<std::string>("path"));
  reg.add(Mode::Sync, "add_import_ignore_paths", [](const std::vector<std::string>& paths) { add_import_ignore_paths(paths); },
          arg<std::vector<std::string>>("paths"));
  reg.add(Mode::Sync, "remove_import_ignore_paths",
          [](const std::vector<std::string>& paths) { remove_import_ignore_paths(paths); },
          arg<std::vector<std::string>>("paths"));
  reg.add(Mode::Sync, "get_file_metadata", [](const std::string& path) { return get_file_metadata(path); },
          arg<std::string>("path"));
  // The names the interface writes files under for something from outside
  // (a dropped or pasted file): each one's outside_file_name, in order.
  reg.add(
      Mode::Sync, "outside_file_names",
      [](const std::vector<std::string>& names) {
        std::vector<std::string> out;
        out.reserve(names.size());
        for (const auto& n : names) out.push_back(outside_file_name(n));
        return out;
      },
      arg<std::vector<std::string>>("names"));
  reg.add(
      Mode::Sync, "scan_directory",
      [](const std::string& path, const std::optional<std::vector<std::string>>& types, const std::optional<bool>& skip) {
        return scan_directory(path, types, skip.value_or(false));
      },
      arg<std::string>("path"), opt<std::vector<std::string>>("allowedTypes"), opt<bool>("skipDimensions"));
  reg.add(
      Mode::Async, "get_image_data_url",
      [](const std::string& path) -> Result<dispatch::RawJson> {
        auto r = platform::run_blocking([path] { return read_file_bytes(path); });
        if (!r) return err("read " + path + ": " + r.error());
        if (!r.value()) return err(std::move(r.value()).error());
        const auto& bytes = r.value().value();
        std::string out;
        out.reserve(bytes.size() * 4 + 2);
        out.push_back('[');
        for (std::size_t i = 0; i < bytes.size(); ++i) {
          if (i) out.push_back(',');
          out += std::to_string(bytes[i]);
        }
        out.push_back(']');
        return dispatch::RawJson{std::move(out)};
      },
      arg<std::string>("path"));
  reg.add(
      Mode::Async, "download_url_to_temp",
      [](platform::App& app, const std::string& url, const std::optional<std::string>& referer) -> Result<std::string> {
        auto folder = platform::run_blocking([] { return download_folder(system_temp_dir()); });
        if (!folder) return err("Failed to create temp dir: " + folder.error());
        if (!folder.value()) return err(std::move(folder.value()).error());
        const fs::path dir = folder.value().value();
        auto saved = download_image(url, referer, dir);
        if (!saved) return err(std::move(saved).error());
        // Granted as a dropped file is, so the staging screen can show it.
        platform::grant_user_path(app, dir / saved.value());
        return decode_utf8_lossy((dir / saved.value()).native());
      },
      dispatch::app(), arg<std::string>("url"), opt<std::string>("refererUrl"));
  // A browser tab's dropped and pasted files arrive as bytes; they are staged
  // beside the downloads and imported from there like any dropped file.
  reg.add(
      Mode::Async, "stage_file_bytes",
      [](platform::App& app, const std::string& name, const std::string& data) -> Result<std::string> {
        auto saved = platform::run_blocking([&]() -> Result<std::string> {
          auto folder = download_folder(system_temp_dir());
          if (!folder) return err(std::move(folder).error());
          auto written = stage_file_bytes(folder.value(), name, data);
          if (!written) return err(std::move(written).error());
          return decode_utf8_lossy((folder.value() / written.value()).native());
        });
        if (!saved) return err("stage " + name + ": " + saved.error());
        if (!saved.value()) return err("stage " + name + ": " + saved.value().error());
        // Granted as a dropped file is, so the staging screen can show it.
        platform::grant_user_path(app, fs::path(saved.value().value()));
        return std::move(saved.value()).value();
      },
      dispatch::app(), arg<std::string>("name"), arg<std::string>("data"));
  // The same, a piece at a time, for a file of any size (staged_pieces.hpp).
  // A piece's offset and data are read here, so that one refused for its
  // arguments drops the file as every other failed step does.
  reg.add(
      Mode::Async, "stage_file_begin",
      [](const std::string& name) -> Result<std::string> {
        auto id = platform::run_blocking([&]() -> Result<std::string> {
          auto folder = download_folder(system_temp_dir());
          if (!folder) return err(std::move(folder).error());
          return staged_pieces().begin(folder.value(), name);
        });
        if (!id) return err("stage " + name + ": " + id.error());
        if (!id.value()) return err("stage " + name + ": " + id.value().error());
        return std::move(id.value()).value();
      },
      arg<std::string>("name"));
  reg.add(
      Mode::Async, "stage_file_piece",
      [](const std::string& id, const std::optional<nlohmann::json>& offset,
         const std::optional<nlohmann::json>& data) -> Status {
        auto refuse = [&](std::string text) -> Status {
          (void)staged_pieces().drop(id);
          return err(std::move(text));
        };
        if (!offset || !offset->is_number_unsigned())
          return refuse("invalid args `offset` for command `stage_file_piece`: expected a whole number");
        if (!data || !data->is_string())
          return refuse("invalid args `data` for command `stage_file_piece`: expected a string");
        auto bytes = base64_decode_string(data->get_ref<const std::string&>());
        if (!bytes) return refuse("Failed to decode base64: Invalid input");
        auto added = platform::run_blocking(
            [&, at = offset->get<std::uint64_t>()] { return staged_pieces().append(id, at, *bytes); });
        if (!added) return refuse(added.error());
        return std::move(added).value();
      },
      arg<std::string>("id"), opt<nlohmann::json>("offset"), opt<nlohmann::json>("data"));
  reg.add(
      Mode::Async, "stage_file_commit",
      [](platform::App& app, const std::string& id) -> Result<std::string> {
        auto saved = platform::run_blocking([&]() -> Result<std::string> {
          auto written = staged_pieces().commit(id);
          if (!written) return err(std::move(written).error());
          return decode_utf8_lossy(written->native());
        });
        if (!saved) return err("stage: " + saved.error());
        if (!saved.value()) return err("stage: " + saved.value().error());
        platform::grant_user_path(app, fs::path(saved.value().value()));
        return std::move(saved.value()).value();
      },
      dispatch::app(), arg<std::string>("id"));
  reg.add(Mode::Sync, "stage_file_abort", [](const std::string& id) { return staged_pieces().drop(id); },
          arg<std::string>("id"));
}

}  // namespace lumora::files
