/*
 * Takes a picture of the monitor under the pointer, saves it as a new file in a given folder and,
 * when asked, queues it for import. The registered command reads importParams before it calls
 * capture, so bad parameters fail before the screen is touched. capture then checks folder and
 * name, grabs the pixels, encodes them by the name's extension and stores them with
 * write_new_file. The import queue is touched only once the file exists, and a failed append is
 * logged while the capture still counts as done.
 */
#include "intake/screenshot_command.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>

#include <fmt/format.h>

#include "base/log.hpp"
#include "base/utf8.hpp"
#include "base/uuid.hpp"
#include "files/own_names.hpp"
#include "files/watcher.hpp"
#include "local_server/queue.hpp"
#include "local_server/routes.hpp"
#include "platform/app.hpp"
#include "platform/desktop_facilities.hpp"
#include "intake/png_encode.hpp"
#include "thumbnail/encoders.hpp"
#include "thumbnail/raster.hpp"

namespace lumora::intake {

namespace fs = std::filesystem;

namespace {

constexpr const char* kShotLog = "lumora_lib::screenshot_command";

std::string capture_arg_error(std::string_view detail) {
  return dispatch::invalid_args("importParams", "capture", detail);
}

// Two layers of absence: the Result fails on a wrong type, while a null gives a successful, empty
// optional.
Result<std::optional<std::string>> optional_text(const nlohmann::json& v, std::string_view key) {
  if (v.is_null()) return std::optional<std::string>{};
  if (!v.is_string()) return err(capture_arg_error(fmt::format("invalid type for `{}`: expected a string", key)));
  return std::optional<std::string>(v.get<std::string>());
}

// A null pointer stands for a missing key. A JSON null is present but not a string, so it is
// refused as a wrong type.
Result<std::string> required_text(const nlohmann::json* v, std::string_view key) {
  if (!v) return err(capture_arg_error(fmt::format("missing field `{}`", key)));
  if (!v->is_string()) return err(capture_arg_error(fmt::format("invalid type for `{}`: expected a string", key)));
  return v->get<std::string>();
}

// Local time to the second, so two calls within one second give the same name; capture deals with
// that. The stamp takes 15 characters and a terminator of the 32.
std::string default_file_name() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d_%H%M%S", &local);
  return fmt::format("screenshot_{}.png", stamp);
}

std::string lower_extension(const std::string& name) {
  const std::size_t dot = name.rfind('.');
  // A leading dot marks a hidden file, not an extension: ".png" gives nothing, "a.b.PNG" gives
  // "png".
  if (dot == std::string::npos || dot == 0) return {};
  return ascii_lower(name.substr(dot + 1));
}

// The extension alone picks the format, and an unknown one fails here, before any file is created.
Result<std::vector<std::uint8_t>> encode_for(const std::string& name, const platform::CapturedImage& shot) {
  thumbnail::Raster r;
  r.width = shot.width;
  r.height = shot.height;
  r.layout = thumbnail::PixelLayout::Rgba8;
  r.data = shot.rgba;
  const std::string ext = lower_extension(name);
  if (ext == "png") return encode_png_bytes(r, 1);
  // JPEG has no alpha channel, so the pixels are reduced to RGB first.
  if (ext == "jpg" || ext == "jpeg") return thumbnail::encode_jpeg_bytes(thumbnail::to_rgb8(r), 92);
  if (ext == "webp") return thumbnail::encode_webp_bytes(r, 100.0f);
  return err(ext.empty() ? "The image format could not be determined from the file name " + decode_utf8_lossy(name)
                         : "The image format \"" + decode_utf8_lossy(ext) + "\" is not supported");
}

// Writes the bytes to a hidden sibling and renames it into place without
// replacing anything: a capture killed halfway leaves no torn image under
// the final name, and an existing file is never overwritten.
Status write_new_file(const fs::path& target, const std::vector<std::uint8_t>& bytes) {
  // Placed in the same folder because a rename cannot cross file systems; the random part keeps
  // parallel captures apart.
  const fs::path tmp = target.parent_path() / ("." + target.filename().string() + "." + new_uuid_v4() + ".tmp");
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return err(fmt::format("Cannot write {}: {}", decode_utf8_lossy(target.native()), std::strerror(errno)));
  std::size_t done = 0;
  int code = 0;
  // write may take only part of the data, so the loop continues from done. An interrupted call is
  // repeated, and a return of 0 becomes EIO so that it cannot loop forever.
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      code = n < 0 ? errno : EIO;
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  // Data is flushed before the rename, so that a crash does not leave the final name on a file
  // whose content never reached the disk. Each step keeps the first error and skips what depends
  // on it.
  if (!code && ::fsync(fd) != 0) code = errno;
  if (::close(fd) != 0 && !code) code = errno;
  // With RENAME_NOREPLACE the kernel checks and renames in one step and reports EEXIST for a taken
  // name; a separate check beforehand would leave a gap.
  if (!code && ::renameat2(AT_FDCWD, tmp.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) != 0) code = errno;
  if (code) {
    ::unlink(tmp.c_str());
    return err(fmt::format("Cannot write {}: {}", decode_utf8_lossy(target.native()), std::strerror(code)));
  }
  return {};
}

}  // namespace

// nlohmann finds this by its name and namespace when a CaptureResult is turned into JSON.
void to_json(nlohmann::ordered_json& j, const CaptureResult& r) {
  j = nlohmann::ordered_json::object();
  j["path"] = r.path;
  j["width"] = r.width;
  j["height"] = r.height;
  j["size"] = r.size;
}

// Accepts an object with named keys or an array in the order workspaceId, folderPath, parentId.
// The array needs all three elements, with null for no parent; in the object parentId may be
// missing or null, and unknown keys are ignored.
Result<CaptureImportParams> read_capture_import_params(const nlohmann::json& v) {
  CaptureImportParams p;
  if (v.is_array()) {
    if (v.size() != 3)
      return err(capture_arg_error(fmt::format("invalid length {}, expected 3 elements", v.size())));
    auto w = required_text(&v[0], "workspaceId");
    if (!w) return err(w.error());
    auto f = required_text(&v[1], "folderPath");
    if (!f) return err(f.error());
    auto parent = optional_text(v[2], "parentId");
    if (!parent) return err(parent.error());
    return CaptureImportParams{*w, *f, *parent};
  }
  if (!v.is_object()) return err(capture_arg_error("invalid type: expected an object or an array"));
  // Returns a pointer into v, so a missing key can be told from a null value.
  auto find = [&](const char* key) -> const nlohmann::json* {
    auto it = v.find(key);
    return it == v.end() ? nullptr : &*it;
  };
  auto w = required_text(find("workspaceId"), "workspaceId");
  if (!w) return err(w.error());
  auto f = required_text(find("folderPath"), "folderPath");
  if (!f) return err(f.error());
  p.workspaceId = *w;
  p.folderPath = *f;
  if (const auto* parent = find("parentId")) {
    auto pid = optional_text(*parent, "parentId");
    if (!pid) return err(pid.error());
    p.parentId = *pid;
  }
  return p;
}

// Returns 0 when no monitor holds the pointer, so the list must not be empty if the result is used
// as an index; matched, which may be null, tells this apart from a real hit on the first.
std::size_t monitor_under_pointer(const std::vector<platform::MonitorRect>& monitors, platform::PointerPosition at,
                                  bool* matched) {
  for (std::size_t i = 0; i < monitors.size(); ++i) {
    const auto& m = monitors[i];
    log::debug(kShotLog, "[SCREENSHOT] Monitor: x={}, y={}, w={}, h={}", m.x, m.y, m.width, m.height);
    // Widened to 64 bits so that x + width cannot overflow. The right and bottom edges are
    // excluded: a monitor at 0 with width 1920 covers 0 to 1919, and 1920 belongs to its
    // neighbour.
    const std::int64_t x = m.x, y = m.y;
    if (x <= at.x && at.x < x + m.width && y <= at.y && at.y < y + m.height) {
      if (matched) *matched = true;
      return i;
    }
  }
  if (matched) *matched = false;
  return 0;
}

bool is_plain_file_name(const std::string& name) {
  if (name.empty() || name == "." || name == "..") return false;
  // Bytes from 0x80 up pass, so names in other scripts are allowed.
  for (unsigned char c : name)
    if (c == '/' || c < 0x20 || c == 0x7f) return false;
  return true;
}

Result<CaptureResult> capture(platform::App& app, const std::string& save_path, const std::optional<std::string>& filename,
                              const std::optional<CaptureImportParams>& import_params) {
  struct stat st {};
  // A NUL is refused first, since stat would see only the part before it.
  if (save_path.empty() || save_path.find('\0') != std::string::npos || ::stat(save_path.c_str(), &st) != 0)
    return err("Save path does not exist");
  if (!S_ISDIR(st.st_mode)) return err("Save path is not a folder");
  // One plain name inside savePath: a name with folders in it, or an
  // absolute one, would write anywhere the caller points.
  if (filename && !is_plain_file_name(*filename))
    return err("Invalid file name: " + (filename->empty() ? std::string("it is empty") : decode_utf8_lossy(*filename)));
  if (filename && files::is_reserved_name(*filename))
    return err("Invalid file name: " + decode_utf8_lossy(*filename) + " is a name lumora keeps for its own files");

  // The folder and name checks lie above this point, so a request they refuse never opens a
  // display session.
  platform::ScreenCapture* screen = platform::host_screen_capture(app.host());
  if (!screen) return err("Screen capture is not available without a display");
  auto session = screen->open();
  if (!session) return err(session.error());
  auto monitors = (*session)->monitors();
  if (!monitors) return err(monitors.error());
  if (monitors->empty()) return err("No monitors found");
  const auto pointer = (*session)->pointer();
  if (!pointer) return err("Could not get mouse position");
  bool matched = false;
  const std::size_t chosen = monitor_under_pointer(*monitors, *pointer, &matched);
  if (!matched)
    log::warn(kShotLog, "[SCREENSHOT] Monitor not found for mouse position ({}, {}), defaulting to first", pointer->x,
              pointer->y);
  auto shot = (*session)->capture((*monitors)[chosen]);
  if (!shot) return err(shot.error());
  session->reset();  // the display connection is not needed any more
  log::info(kShotLog, "[SCREENSHOT] Captured: w={}, h={}", shot->width, shot->height);

  const std::string name = filename ? *filename : default_file_name();
  auto bytes = encode_for(name, *shot);
  if (!bytes) return err(bytes.error());
  fs::path target = fs::path(save_path) / name;
  auto written = write_new_file(target, *bytes);
  // Two captures in one second share the default name: the later one gets a
  // number instead of failing.
  for (int n = 2; !written && !filename && n < 100 && fs::exists(target); ++n) {
    // Built from the first name each time, so the numbers do not pile up: "_2", then "_3", up to
    // "_99". The 4 is the length of ".png". The loop stops when the target does not exist, as the
    // failure then has another cause and a new name would not help.
    const std::string stem = name.substr(0, name.size() - 4);
    target = fs::path(save_path) / fmt::format("{}_{}.png", stem, n);
    written = write_new_file(target, *bytes);
  }
  if (!written) return err(written.error());
  struct stat out {};
  // The size is read back from the finished file.
  if (::stat(target.c_str(), &out) != 0) return err(std::string(std::strerror(errno)));

  CaptureResult result{decode_utf8_lossy(target.native()), shot->width, shot->height,
                       static_cast<std::uint64_t>(out.st_size)};
  if (!import_params) return result;

  files::add_import_ignore_paths({target.string()});
  auto data_dir = app.app_data_dir();
  if (!data_dir) return err(data_dir.error());
  local_server::ImportQueueItem item;
  item.id = new_uuid_v4();
  item.workspaceId = import_params->workspaceId;
  item.filePath = result.path;
  item.filename = target.filename().string();
  item.folderPath = import_params->folderPath;
  item.parentId = import_params->parentId;
  item.createdAt = local_server::queue_timestamp_now();
  // With an error_code create_directories does not throw; a missing folder shows up in the append
  // that follows.
  std::error_code ec;
  fs::create_directories(*data_dir, ec);
  if (auto queued = local_server::append_to_import_queue(*data_dir, {std::move(item)}); !queued)
    log::error(kShotLog, "[SCREENSHOT] Failed to queue import: {}", queued.error());
  return result;
}

void register_screenshot_commands(dispatch::CommandRegistry& reg) {
  using dispatch::Mode;
  using dispatch::arg;
  using dispatch::opt;
  reg.add(
      Mode::Async, "capture",
      [](platform::App& app, const std::string& save_path, const std::optional<std::string>& filename,
         const std::optional<nlohmann::json>& params) -> Result<CaptureResult> {
        std::optional<CaptureImportParams> import;
        // An explicit null means the same as leaving importParams out: save the picture, queue
        // nothing.
        if (params && !params->is_null()) {
          auto p = read_capture_import_params(*params);
          if (!p) return err(p.error());
          import = std::move(p).value();
        }
        return capture(app, save_path, filename, import);
      },
      dispatch::app(), arg<std::string>("savePath"), opt<std::string>("filename"), opt<nlohmann::json>("importParams"));
}

}  // namespace lumora::intake
