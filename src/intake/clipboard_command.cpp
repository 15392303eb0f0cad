/*
 * Moves images and file lists between the system clipboard and the import. The registered commands
 * find their application through one atomic pointer, so until link_clipboard_app has run they only
 * return an error, false or an empty list. Reading starts from the types the clipboard offers: a
 * list of local files wins, and otherwise an image is decoded, re-encoded as PNG and written to a
 * private per-user folder. Clearing and copying report failures as error text, while the two
 * reading commands answer false or an empty list.
 */
#include "intake/clipboard_command.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

#include "base/file_read.hpp"
#include "base/log.hpp"
#include "base/utf8.hpp"
#include "base/uuid.hpp"
#include "files/download.hpp"
#include "intake/drop_shared.hpp"
#include "platform/app.hpp"
#include "platform/desktop_facilities.hpp"
#include "platform/clipboard.hpp"
#include "platform/plugins.hpp"
#include "platform/runtime.hpp"
#include "thumbnail/codecs.hpp"
#include "intake/png_encode.hpp"
#include "thumbnail/encoders.hpp"
#include "thumbnail/raster.hpp"

namespace lumora::intake {

namespace fs = std::filesystem;

namespace {

constexpr const char* kClipboardLog = "lumora_lib::clipboard_command";
// Used for a host without a clipboard and, through kNoClipboardAccess, for a missing application,
// so both cases give the caller the same text.
constexpr const char* kNoClipboard = "no display: the system clipboard is not available";

// File lists first (the file manager's own type, then the standard one).
constexpr std::string_view kFileListTypes[] = {"x-special/gnome-copied-files", "text/uri-list"};
// PNG first; other image types are decoded by content.
constexpr std::string_view kImageTypes[] = {"image/png", "image/bmp", "image/jpeg", "image/webp",
                                            "image/gif", "image/tiff", "image/x-bmp"};

// Exact comparison: an offer with parameters, such as "text/uri-list;charset=utf-8", does not
// match "text/uri-list".
bool offered(const std::vector<std::string>& types, std::string_view t) {
  return std::find(types.begin(), types.end(), t) != types.end();
}

// A null from the host becomes an error here, so the pointer in a successful result can be used
// without another null check.
Result<platform::Clipboard*> open_clipboard(platform::App& app) {
  platform::Clipboard* c = platform::host_clipboard(app.host());
  if (!c) return err(kNoClipboard);
  return c;
}

// The local files the clipboard lists, before the grant.
std::vector<std::string> listed_files(platform::Clipboard& c, const std::vector<std::string>& types) {
  // The first type that yields a local path wins and lists are not merged. A type that cannot be
  // read, or that parses to no paths, only moves the search on to the next one.
  for (std::string_view t : kFileListTypes) {
    if (!offered(types, t)) continue;
    auto bytes = c.read(std::string(t), MAX_CLIPBOARD_LIST_BYTES);
    if (!bytes) {
      log::warn(kClipboardLog, "[CLIPBOARD] Cannot read the file list: {}", bytes.error());
      continue;
    }
    auto list = parse_uri_list(*bytes);
    for (const auto& w : list.warnings) log::warn(kClipboardLog, "[CLIPBOARD] {}", w);
    if (!list.paths.empty()) return std::move(list.paths);
  }
  return {};
}

// Looks at type names only and reads no data, so true does not promise that the image will decode.
bool offers_image(const std::vector<std::string>& types) {
  return std::any_of(std::begin(kImageTypes), std::end(kImageTypes), [&](std::string_view t) { return offered(types, t); });
}

// Tries the offered types in order until one decodes. Only the latest failure is kept: if PNG
// fails to read and BMP then fails to decode, the caller sees the BMP error. The initial text
// survives only when no known type is offered.
Result<thumbnail::Raster> read_image(platform::Clipboard& c, const std::vector<std::string>& types) {
  std::string last = "the clipboard holds no image";
  for (std::string_view t : kImageTypes) {
    if (!offered(types, t)) continue;
    auto bytes = c.read(std::string(t), MAX_CLIPBOARD_IMAGE_BYTES);
    if (!bytes) {
      last = bytes.error();
      continue;
    }
    const auto* data = reinterpret_cast<const std::uint8_t*>(bytes->data());
    auto image = thumbnail::decode_general(thumbnail::Bytes(data, bytes->size()));
    if (!image) {
      last = image.error().message.empty() ? "not an image" : image.error().message;
      continue;
    }
    return thumbnail::to_rgba8(*image);
  }
  return err(last);
}

}  // namespace

Result<fs::path> clipboard_folder(const fs::path& temp_root) {
  const fs::path dir = temp_root / ("lumora-clipboard-" + std::to_string(::getuid()));
  std::error_code ec;
  // The error is ignored on purpose of flow: if the root is still absent, the mkdir below fails
  // and reports it.
  fs::create_directories(temp_root, ec);
  // EEXIST is the normal case from the second paste on; whatever already stands there must still
  // pass the checks below.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return err(std::string(std::strerror(errno)));
  // Another user could have put a link or a folder of theirs here first.
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  // O_NOFOLLOW makes a link in the last path component fail, and O_DIRECTORY does the same for a
  // plain file.
  if (fd < 0) return err(dir.string() + " is not a private folder");
  struct stat st {};
  // Checks the opened descriptor rather than the path, so the answer holds for the very folder
  // that was opened even if the name is changed meanwhile.
  bool ok = ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid();
  // Reached only for a folder this user owns. For example 0755 & 077 is 055, so the mode is
  // tightened to 0700; with 0700 the result is 0 and nothing changes.
  if (ok && (st.st_mode & 077) != 0) ok = ::fchmod(fd, 0700) == 0;
  ::close(fd);
  if (!ok) return err(dir.string() + " is not a private folder");
  return dir;
}

Status clear_clipboard(platform::App& app) {
  auto c = open_clipboard(app);
  if (!c) return err("Failed to access clipboard: " + c.error());
  if (auto s = (*c)->clear(); !s) return err("Failed to clear clipboard: " + s.error());
  return {};
}

// The file is read, decoded and encoded before the clipboard is touched, so a bad file leaves its
// present content alone.
Status copy_image_to_clipboard(platform::App& app, const std::string& path) {
  auto bytes = read_regular_file(fs::path(path));
  if (!bytes) return err("Failed to read file: " + bytes.error().message());
  auto image = thumbnail::decode_general(thumbnail::Bytes(bytes->data(), bytes->size()));
  if (!image) {
    const std::string why = image.error().kind == thumbnail::GeneralFailure::Unrecognised
                                ? "the format could not be recognised"
                                : image.error().message;
    return err("Failed to decode image: " + why);
  }
  auto png = encode_png_bytes(thumbnail::to_rgba8(*image), 6);
  if (!png) return err("Failed to copy image: " + png.error());
  auto c = open_clipboard(app);
  if (!c) return err("Failed to access clipboard: " + c.error());
  std::string data(png->begin(), png->end());
  if (auto s = (*c)->set({{"image/png", std::move(data)}}); !s) return err("Failed to copy image: " + s.error());
  return {};
}

// File lists are really read and parsed, but images are judged by type name. True can therefore
// still be followed by an empty result from read_clipboard_file_paths, for instance when the image
// does not decode.
bool clipboard_has_importable_content(platform::App& app) {
  auto c = open_clipboard(app);
  if (!c) {
    log::warn(kClipboardLog, "[CLIPBOARD] Failed to access clipboard: {}", c.error());
    return false;
  }
  auto types = (*c)->types();
  if (!types) {
    log::warn(kClipboardLog, "[CLIPBOARD] Failed to access clipboard: {}", types.error());
    return false;
  }
  // A list of web links alone is no file list.
  if (!listed_files(**c, *types).empty()) return true;
  return offers_image(*types);
}

std::vector<std::string> read_clipboard_file_paths(platform::App& app, const fs::path& temp_root) {
  auto c = open_clipboard(app);
  if (!c) {
    log::warn(kClipboardLog, "[CLIPBOARD] Failed to access clipboard: {}", c.error());
    return {};
  }
  auto types = (*c)->types();
  if (!types) {
    log::warn(kClipboardLog, "[CLIPBOARD] Failed to access clipboard: {}", types.error());
    return {};
  }
  if (auto files = listed_files(**c, *types); !files.empty()) {
    // Only the granted paths are returned. If none is granted, control falls through to the image
    // types instead of ending here.
    auto granted = grant_dropped_paths(app, files);
    if (!granted.empty()) return granted;
  }
  if (!offers_image(*types)) return {};
  auto image = read_image(**c, *types);
  if (!image || image->width == 0 || image->height == 0) return {};
  auto png = encode_png_bytes(*image, 6);
  if (!png) return {};
  auto folder = clipboard_folder(temp_root);
  if (!folder) {
    log::warn(kClipboardLog, "[CLIPBOARD] Cannot make the folder of pasted images: {}", folder.error());
    return {};
  }
  // A fresh UUID per paste keeps earlier pasted images, which may still be awaiting import, from
  // being overwritten.
  const fs::path file = *folder / (new_uuid_v4() + ".png");
  // O_EXCL refuses a name that already exists, links included, and 0600 keeps the image readable
  // by its owner only.
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return {};
  std::size_t done = 0;
  // write may take fewer bytes than asked: with 100 bytes and a first write of 60, the next pass
  // starts at offset 60 with 40 left. An interrupted call is retried; a result of 0 ends the loop
  // rather than spinning.
  while (done < png->size()) {
    const ssize_t n = ::write(fd, png->data() + done, png->size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  const bool ok = done == png->size() && ::close(fd) == 0;
  if (!ok) {
    ::unlink(file.c_str());
    return {};
  }
  (void)platform::grant_user_path(app, file);
  return {file.string()};
}

namespace {
std::atomic<platform::App*> g_clipboard_app{nullptr};
const std::string kNoClipboardAccess = std::string("Failed to access clipboard: ") + kNoClipboard;
}  // namespace

namespace {
// Managed by the application: its end unlinks it.
struct ClipboardAppLink {
  static constexpr const char* state_name = "ClipboardAppLink";
  platform::App* app = nullptr;
  ~ClipboardAppLink() {
    // compare_exchange_strong overwrites its expected value on failure, hence the local copy. The
    // pointer is cleared only if it still names this application: when A was linked and then B,
    // the end of A leaves B in place.
    platform::App* expected = app;
    g_clipboard_app.compare_exchange_strong(expected, nullptr);
  }
};
}  // namespace

void link_clipboard_app(platform::App& app) {
  // One link per application, so linking the same one again only stores the pointer anew. The
  // state is created empty and gets its application right after.
  if (!app.states().get<ClipboardAppLink>()) {
    app.states().emplace<ClipboardAppLink>();
    app.states().get<ClipboardAppLink>()->app = &app;
  }
  // The application linked last is the one the commands act for.
  g_clipboard_app.store(&app);
}

// The handlers capture nothing and load the pointer on each call, so registration may come before
// linking.
void register_clipboard_commands(dispatch::CommandRegistry& reg) {
  using dispatch::Mode;
  using dispatch::arg;
  reg.add(Mode::Async, "clear_clipboard", []() -> Status {
    platform::App* app = g_clipboard_app.load();
    if (!app) return err(kNoClipboardAccess);
    return clear_clipboard(*app);
  });
  reg.add(
      Mode::Async, "copy_image_to_clipboard",
      [](const std::string& path) -> Status {
        platform::App* app = g_clipboard_app.load();
        if (!app) return err(kNoClipboardAccess);
        return copy_image_to_clipboard(*app, path);
      },
      arg<std::string>("path"));
  reg.add(Mode::Async, "clipboard_has_importable_content", []() {
    platform::App* app = g_clipboard_app.load();
    return app ? clipboard_has_importable_content(*app) : false;
  });
  reg.add(Mode::Async, "read_clipboard_file_paths", []() {
    platform::App* app = g_clipboard_app.load();
    return app ? read_clipboard_file_paths(*app, files::system_temp_dir()) : std::vector<std::string>{};
  });
}

}  // namespace lumora::intake
