/*
 * Answers the page's plug-in calls. handle_plugin_call verifies the window's label by its token,
 * looks up the grant, parses the body into one JSON object and passes it to the handler for the
 * operation's prefix. The handlers answer 200 with a JSON value, 422 for a failure, 403 for a
 * refusal and 404 for an unknown name. Paths of the fs operations go through the FileScope, which
 * dialog answers widen by grants. Window and shortcut work is carried to the main thread and
 * waited for. The import source, the zoom handler and the restart arguments live in process-wide
 * statics.
 */
#include "platform/plugins.hpp"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <sstream>

#include "base/file_write.hpp"
#include "base/json_write.hpp"
#include "base/log.hpp"
#include "base/path_safety.hpp"
#include "platform/autostart.hpp"
#include "platform/global_shortcuts.hpp"
#include "platform/grants.hpp"
#include "platform/host_services.hpp"
#include "platform/interface_state.hpp"
#include "platform/paths.hpp"
#include "platform/pending_imports.hpp"

namespace lumora::platform {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr std::string_view TARGET = "lumora_lib::plugins";
// Reads larger than this are refused rather than held in memory twice.
constexpr std::uintmax_t MAX_READ_BYTES = 512ull * 1024 * 1024;

// Marked no-store because the same call can give another answer a moment later, such as a folder
// listing after a write.
RawResponse json_answer(int status, const json& value) {
  RawResponse r;
  r.status = status;
  r.content_type = JSON_CONTENT_TYPE;
  r.body = json_write::dump(value);
  r.headers.emplace_back("Cache-Control", "no-store");
  return r;
}
// Without an argument the value is JSON null, so an operation that has no result still answers
// with JSON.
RawResponse ok(const json& value = nullptr) { return json_answer(200, value); }
// Used both for wrong arguments and for system calls that failed; the reason travels as one JSON
// string.
RawResponse failed(std::string_view text) { return json_answer(422, std::string(text)); }
RawResponse forbidden(std::string_view text) { return json_answer(403, std::string(text)); }

// A scope refusal is a 403; anything else about the path (bad form) too.
struct Args {
  // Both members are references, so an Args must not outlive the parsed body and the operation
  // name. Handlers that send work to the main thread copy out the values they need first.
  const json& j;
  const std::string& op;
  // For arguments an operation cannot do without: absent, null and wrongly typed values give the
  // same error, where text_or and flag fall back silently.
  Result<std::string> text(const char* key) const {
    auto it = j.find(key);
    if (it == j.end() || !it->is_string())
      return err("invalid args `" + std::string(key) + "` for plugin operation `" + op + "`: expected a string");
    return it->get<std::string>();
  }
  std::string text_or(const char* key, std::string fallback = {}) const {
    auto it = j.find(key);
    return it != j.end() && it->is_string() ? it->get<std::string>() : fallback;
  }
  bool flag(const char* key, bool fallback = false) const {
    auto it = j.find(key);
    return it != j.end() && it->is_boolean() ? it->get<bool>() : fallback;
  }
  // A JSON 800 is taken, but 800.0 is a floating-point value to the JSON library and gives
  // nullopt, so the caller's default applies.
  std::optional<int> number(const char* key) const {
    auto it = j.find(key);
    if (it == j.end() || !it->is_number_integer()) return std::nullopt;
    return it->get<int>();
  }
  // Whole numbers are accepted too, so a zoom of 2 works as well as 2.0.
  std::optional<double> real(const char* key) const {
    auto it = j.find(key);
    if (it == j.end() || !it->is_number()) return std::nullopt;
    return it->get<double>();
  }
};

// For ENOENT this gives "No such file or directory (os error 2)", the form that the fixed texts in
// this code follow.
std::string errno_text(const std::error_code& ec) { return ec.message() + " (os error " + std::to_string(ec.value()) + ")"; }

Result<std::string> read_whole(const fs::path& p) {
  std::error_code ec;
  // An ifstream can open a folder on Linux and fails only when read, so folders are turned away
  // first. A missing path passes this test and gets its error from file_size.
  if (fs::is_directory(p, ec)) return err("Is a directory (os error 21)");
  auto size = fs::file_size(p, ec);
  if (ec) return err(errno_text(ec));
  // Compared before the buffer is allocated; a file of exactly 512 MiB still passes.
  if (size > MAX_READ_BYTES) return err("the file is too large to read");
  std::ifstream in(p, std::ios::binary);
  if (!in) return err("No such file or directory (os error 2)");
  std::string out;
  out.resize(size);
  in.read(out.data(), static_cast<std::streamsize>(size));
  // gcount is what really arrived, so a file cut short after file_size was asked leaves no
  // trailing zero bytes in the result.
  out.resize(static_cast<std::size_t>(in.gcount()));
  // A file that grew while we read: take the rest too.
  std::ostringstream more;
  // Going through rdbuf works whatever state the read above left the stream in. With nothing left
  // to copy, the failure mark lands on the string stream alone and its text is empty.
  more << in.rdbuf();
  out += more.str();
  return out;
}

// The bytes of a base64 argument.
Result<std::string> base64_arg(const Args& a, const char* key) {
  auto b64 = a.text(key);
  if (!b64) return err(std::move(b64).error());
  // Four characters decode to at most three bytes, and the extra three cover a length that is not
  // a multiple of four. Eight characters get a buffer of 9, which is cut to the decoded length, 6
  // or less, afterwards.
  std::string bytes(b64->size() / 4 * 3 + 3, '\0');
  std::size_t len = 0;
  // No characters are set to be ignored and no end pointer is passed, so the whole text must be
  // base64: a line break or trailing text is an error. The ORIGINAL variant uses + and / and
  // requires the = padding.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), b64->data(), b64->size(), nullptr,
                        &len, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0)
    return err("invalid args `" + std::string(key) + "` for plugin operation `" + a.op + "`: not base64");
  bytes.resize(len);
  return bytes;
}

// A crash never leaves a half-written file.
Status write_whole(const fs::path& target, std::string_view bytes) { return write_file_atomically(target, bytes); }

// Goes by the extension alone and does not look at the content; an unknown or missing extension
// gives the generic binary type.
std::string mime_of(const fs::path& p) {
  std::string ext = p.extension().string();
  // Lower case makes IMG.JPG match .jpg. The cast to unsigned char is needed because tolower is
  // undefined for negative values, which bytes of non-ASCII names can be.
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  static const std::pair<const char*, const char*> TYPES[] = {
      {".jpg", "image/jpeg"}, {".jpeg", "image/jpeg"}, {".png", "image/png"},   {".gif", "image/gif"},
      {".webp", "image/webp"}, {".avif", "image/avif"}, {".bmp", "image/bmp"},  {".svg", "image/svg+xml"},
      {".tif", "image/tiff"}, {".tiff", "image/tiff"},  {".heic", "image/heic"}, {".heif", "image/heif"},
      {".ico", "image/x-icon"}, {".mp4", "video/mp4"},  {".webm", "video/webm"}, {".mov", "video/quicktime"},
      {".json", "application/json"}, {".txt", "text/plain; charset=utf-8"}};
  for (const auto& [e, m] : TYPES)
    if (ext == e) return m;
  return "application/octet-stream";
}

// --- file system -----------------------------------------------------------

RawResponse fs_op(PluginServices& s, const std::string& op, const Args& a, const std::string& label) {
  const FileScope& scope = *s.scope;
  // Handlers go on with the path that the scope returns, not with the raw argument, so the path
  // that was checked is the one that is used.
  auto path_arg = [&](const char* key, FileAccess access) -> Result<fs::path> {
    auto p = a.text(key);
    if (!p) return err(p.error());
    return scope.check(*p, access);
  };
  // A path that is written, renamed, copied over or removed: never one of
  // lumora's own files in a data folder, content root or application folder.
  auto changed_arg = [&](const char* key, FileAccess access) -> Result<fs::path> {
    auto p = path_arg(key, access);
    if (!p) return p;
    // The refusal test gets the checked path and the text as the caller wrote it. The text is
    // known to be there, since path_arg has just read it, so text_or cannot fall back.
    if (auto own = scope.own_name_refusal(*p, a.text_or(key)); !own) return err(std::move(own).error());
    return p;
  };
  // Passing an error_code turns a failed file call into an answer with its number. The throwing
  // forms would end up in handle_plugin_call as a bare "internal error".
  std::error_code ec;

  if (op == "exists") {
    auto p = path_arg("path", FileAccess::Exists);
    if (!p) return forbidden(p.error());
    // symlink_status looks at the entry itself, so a link left in the checked path counts as
    // existing even when its target is gone.
    return ok(fs::exists(fs::symlink_status(*p, ec)));
  }
  if (op == "read_text_file" || op == "read_file") {
    auto p = path_arg("path", FileAccess::Read);
    if (!p) return forbidden(p.error());
    auto bytes = read_whole(*p);
    if (!bytes) return failed(bytes.error());
    if (op == "read_text_file") return ok(*bytes);  // invalid UTF-8 becomes U+FFFD
    // The bytes go out raw and not as JSON, while write_file takes its bytes as base64 inside the
    // JSON arguments.
    RawResponse r;
    r.content_type = "application/octet-stream";
    r.body = std::move(*bytes);
    r.headers.emplace_back("Cache-Control", "no-store");
    return r;
  }
  if (op == "write_text_file" || op == "write_file") {
    // The path is settled before the contents are looked at, so a forbidden path answers 403
    // whatever else is wrong with the call.
    auto p = changed_arg("path", FileAccess::Write);
    if (!p) return forbidden(p.error());
    std::string bytes;
    if (op == "write_text_file") {
      auto c = a.text("contents");
      if (!c) return failed(c.error());
      bytes = std::move(*c);
    } else {
      auto b = base64_arg(a, "data");
      if (!b) return failed(b.error());
      bytes = std::move(*b);
    }
    if (auto w = write_whole(*p, bytes); !w) return failed(w.error());
    return ok();
  }
  // A file too large for one request goes in pieces: begun under the same
  // path check as fs/write_file, written to a temporary sibling, renamed over
  // the target only at commit (which checks the path again).
  if (op == "write_file_begin") {
    auto p = changed_arg("path", FileAccess::Write);
    if (!p) return forbidden(p.error());
    // The raw text is stored beside the checked path so that the commit can check it afresh, and
    // the label ties the write to this window.
    auto id = s.writes->begin(*p, a.text_or("path"), label);
    if (!id) return failed(id.error());
    return ok(*id);
  }
  if (op == "write_file_piece") {
    auto id = a.text("id");
    if (!id) return failed(id.error());
    // A piece refused for its arguments drops the write as a failed append
    // does: a commit after it must not land a file with the piece missing.
    auto offset = a.j.find("offset");
    // The parser marks whole numbers without a minus sign as unsigned: 0 and 4096 pass, while -1,
    // 1.5 and the text "0" do not.
    if (offset == a.j.end() || !offset->is_number_unsigned()) {
      (void)s.writes->take(*id, label);
      return failed("invalid args `offset` for plugin operation `fs/write_file_piece`: expected a whole number");
    }
    auto bytes = base64_arg(a, "data");
    if (!bytes) {
      (void)s.writes->take(*id, label);
      return failed(bytes.error());
    }
    // No take is needed on failure here, because append drops the write itself.
    if (auto w = s.writes->append(*id, label, offset->get<std::uint64_t>(), *bytes); !w) return failed(w.error());
    return ok();
  }
  if (op == "write_file_commit" || op == "write_file_abort") {
    auto id = a.text("id");
    if (!id) return failed(id.error());
    // take removes the write from the table before anything else is decided. A second commit with
    // the same id finds nothing, and a refusal below lets go of w, which removes the temporary
    // sibling.
    auto w = s.writes->take(*id, label);
    if (!w) return failed("no file is being written under that id");
    if (op == "write_file_abort") return ok();  // dropping it removes the sibling
    auto p = scope.check(w->path, FileAccess::Write);
    if (!p) return forbidden(p.error());
    if (auto own = scope.own_name_refusal(*p, w->path); !own) return forbidden(own.error());
    // The text given at the beginning must still lead to the path the temporary file was made for.
    // Otherwise the rename would land on a path that the fresh check has not passed.
    if (*p != w->file.target()) return forbidden("forbidden path: " + w->path + " has moved since the write began");
    if (auto c = w->file.commit(); !c) return failed(c.error());
    return ok();
  }
  if (op == "mkdir") {
    auto p = path_arg("path", FileAccess::Write);
    if (!p) return forbidden(p.error());
    // With recursive, missing parents are made and an existing folder is a success. Without it,
    // create_directory returns false and sets no error for an existing folder, so that case needs
    // its own text; real errors are answered after the two branches.
    if (a.flag("recursive")) {
      fs::create_directories(*p, ec);
    } else if (!fs::create_directory(*p, ec) && !ec) {
      return failed("File exists (os error 17)");
    }
    if (ec) return failed(errno_text(ec));
    return ok();
  }
  if (op == "read_dir") {
    auto p = path_arg("path", FileAccess::Read);
    if (!p) return forbidden(p.error());
    json out = json::array();
    fs::directory_iterator it(*p, ec), end;
    if (ec) return failed(errno_text(ec));
    for (; it != end; it.increment(ec)) {
      if (ec) return failed(errno_text(ec));
      std::error_code e2;
      // The type comes from a link's target, so a link to a folder has both isDirectory and
      // isSymlink set, and a dangling link has just isSymlink. The separate error code keeps such
      // an entry from ending the listing.
      const auto st = it->symlink_status(e2);
      const bool link = fs::is_symlink(st);
      const auto target = link ? it->status(e2) : st;
      out.push_back({{"name", it->path().filename().string()},
                     {"isDirectory", fs::is_directory(target)},
                     {"isFile", fs::is_regular_file(target)},
                     {"isSymlink", link}});
    }
    return ok(out);
  }
  if (op == "remove") {
    auto p = changed_arg("path", FileAccess::Remove);
    if (!p) return forbidden(p.error());
    auto st = fs::symlink_status(*p, ec);
    // The remove functions treat a missing path as nothing to do and set no error, so it has to be
    // reported from here.
    if (!fs::exists(st)) return failed("No such file or directory (os error 2)");
    // A folder without the recursive flag goes to remove, which fails if it has content. The rest
    // goes to remove_all, which does not follow links: removing a link to a folder leaves the
    // folder as it is.
    if (fs::is_directory(st) && !a.flag("recursive")) {
      fs::remove(*p, ec);  // an empty folder only
    } else {
      fs::remove_all(*p, ec);
    }
    if (ec) return failed(errno_text(ec));
    return ok();
  }
  if (op == "rename") {
    auto from = changed_arg("oldPath", FileAccess::Remove);
    if (!from) return forbidden(from.error());
    auto to = changed_arg("newPath", FileAccess::Remove);
    if (!to) return forbidden(to.error());
    // Replaces a file that already has the new name, unlike rename_many, and fails when the two
    // paths lie on different file systems.
    fs::rename(*from, *to, ec);
    if (ec) return failed(errno_text(ec));
    return ok();
  }
  if (op == "rename_many") {
    // Many renames in one call, in order, each refusing to land on an existing
    // name; the first failure stops the rest and is answered with how many were done.
    auto list = a.j.find("pairs");
    if (list == a.j.end() || !list->is_array())
      return forbidden("invalid args `pairs` for plugin operation `fs/rename_many`: expected an array");
    // The whole list is checked before the first rename, so one refused pair leaves the disk
    // untouched. After that point only the renames themselves can stop the work halfway.
    std::vector<std::pair<fs::path, fs::path>> pairs;
    pairs.reserve(list->size());
    for (const auto& item : *list) {
      auto from_it = item.is_object() ? item.find("from") : item.end();
      auto to_it = item.is_object() ? item.find("to") : item.end();
      if (!item.is_object() || from_it == item.end() || !from_it->is_string() || to_it == item.end() || !to_it->is_string())
        return forbidden("invalid args `pairs` for plugin operation `fs/rename_many`: expected {from, to} strings");
      auto from = scope.check(from_it->get<std::string>(), FileAccess::Remove);
      if (!from) return forbidden(from.error());
      auto to = scope.check(to_it->get<std::string>(), FileAccess::Remove);
      if (!to) return forbidden(to.error());
      if (auto own = scope.own_name_refusal(*from, from_it->get<std::string>()); !own) return forbidden(own.error());
      if (auto own = scope.own_name_refusal(*to, to_it->get<std::string>()); !own) return forbidden(own.error());
      pairs.emplace_back(std::move(*from), std::move(*to));
    }
    std::size_t done = 0;
    // A stop is answered with 200, because the renames made so far stay made. If the second of
    // three pairs meets an existing name, the answer has done 1 and the reason "exists". The count
    // is captured by reference, so it is the one at the moment of the stop.
    auto stopped = [&](const char* reason, std::string text) {
      return ok({{"done", done}, {"failure", {{"reason", reason}, {"text", std::move(text)}}}});
    };
    for (const auto& [from, to] : pairs) {
      if (!fs::exists(fs::symlink_status(from, ec))) return stopped("missing", "No such file or directory (os error 2)");
      // A path renamed to itself counts as done; the no-replace call would refuse it, since the
      // name exists.
      if (from != to) {
        // The kernel tests the new name and renames in one step, so a file that appears there in
        // the meantime is not overwritten.
        if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0) {
          // Copied at once, because later library calls may change errno.
          const int e = errno;
          if (e == EEXIST) return stopped("exists", "File exists (os error 17)");
          // EINVAL can mean that the file system lacks the flag and ENOSYS that the kernel lacks
          // the call. These two go on to the fallback; other errors end the list.
          if (e != EINVAL && e != ENOSYS) return stopped("failed", errno_text(std::error_code(e, std::generic_category())));
          // A file system without the no-replace flag: check, then rename.
          if (fs::exists(fs::symlink_status(to, ec))) return stopped("exists", "File exists (os error 17)");
          fs::rename(from, to, ec);
          if (ec) return stopped("failed", errno_text(ec));
        }
      }
      done += 1;
    }
    return ok({{"done", done}, {"failure", nullptr}});
  }
  if (op == "copy_file") {
    // The source needs read access alone, and the rule about lumora's own files is not applied to
    // it. The target is the side that changes, so it gets both checks.
    auto from = path_arg("fromPath", FileAccess::Read);
    if (!from) return forbidden(from.error());
    auto to = changed_arg("toPath", FileAccess::Write);
    if (!to) return forbidden(to.error());
    fs::copy_file(*from, *to, fs::copy_options::overwrite_existing, ec);
    if (ec) return failed(errno_text(ec));
    return ok();
  }
  if (op == "stat") {
    auto p = path_arg("path", FileAccess::Read);
    if (!p) return forbidden(p.error());
    struct stat st {};
    // lstat describes the entry itself: a link answers isSymlink true and isFile false, where
    // read_dir reports the type of the target.
    if (::lstat(p->c_str(), &st) != 0) return failed(errno_text(std::error_code(errno, std::system_category())));
    // Whole milliseconds since 1970, with the rest cut off: 5 seconds and 250999999 nanoseconds
    // give 5250.
    const double mtime = static_cast<double>(st.st_mtim.tv_sec) * 1000.0 + static_cast<double>(st.st_mtim.tv_nsec / 1000000);
    // readonly reflects the owner's write bit alone, not whether this process could write the
    // file.
    return ok({{"isFile", S_ISREG(st.st_mode)},
               {"isDirectory", S_ISDIR(st.st_mode)},
               {"isSymlink", S_ISLNK(st.st_mode)},
               {"size", static_cast<std::uint64_t>(st.st_size)},
               {"mtime", mtime},
               {"readonly", (st.st_mode & S_IWUSR) == 0}});
  }
  return json_answer(404, "unknown plugin operation: fs/" + op);
}

// --- dialogs ---------------------------------------------------------------

// The page's own chooser: a ticket for the open or save request, listings
// under it, and the answer checked against it and granted like a native one.
RawResponse chooser_op(PluginServices& s, const std::string& op, const Args& a, const std::string& label,
                       const FileDialogRequest* request) {
  // With a request, a chooser is opened and its ticket answered at once, without waiting for the
  // user. With null, the call belongs to a chooser that is already open and must bring its ticket.
  if (request) {
    auto ticket = s.chooser->issue(*request);
    const std::string mode = request->kind == FileDialogRequest::Kind::Save ? "save" : request->directory ? "folder" : "file";
    json filters = json::array();
    for (const auto& f : request->filters) filters.push_back({{"name", f.name}, {"extensions", f.extensions}});
    const std::string home = known_folders(*s.app).home;
    return ok({{"chooser",
                {{"ticket", ticket},
                 {"mode", mode},
                 {"multiple", request->multiple},
                 {"title", request->title},
                 {"filters", filters},
                 {"start", chooser_start_folder(*request, home)},
                 {"defaultName", chooser_default_name(*request)},
                 {"home", home}}}});
  }
  auto ticket = a.text("ticket");
  if (!ticket) return failed(ticket.error());
  if (op == "list") {
    // find leaves the ticket valid, so the user can walk through many folders before answering.
    auto open = s.chooser->find(*ticket, label);
    if (!open) return forbidden("no open chooser with that ticket");
    auto path = a.text("path");
    if (!path) return failed(path.error());
    auto listing = list_folder(*path, !open->directory, a.flag("hidden"));
    if (!listing) return failed(listing.error());
    json entries = json::array();
    for (const auto& e : listing->entries) entries.push_back({{"name", e.name}, {"dir", e.dir}});
    return ok({{"path", listing->path},
               {"parent", listing->parent ? json(*listing->parent) : json(nullptr)},
               {"entries", std::move(entries)},
               {"truncated", listing->truncated}});
  }
  // op == "answer"
  auto it = a.j.find("paths");
  // A missing list means the same as null. The result of take is ignored, so cancelling a ticket
  // that is already gone is answered with null too.
  if (it == a.j.end() || it->is_null()) {
    (void)s.chooser->take(*ticket, label);  // cancelled
    return ok(nullptr);
  }
  if (!it->is_array()) return failed("invalid args `paths` for plugin operation `dialog/answer`: expected a list or null");
  std::vector<std::string> raw;
  for (const auto& p : *it) {
    if (!p.is_string()) return failed("invalid args `paths` for plugin operation `dialog/answer`: expected texts");
    raw.push_back(p.get<std::string>());
  }
  auto open = s.chooser->find(*ticket, label);
  if (!open) return forbidden("no open chooser with that ticket");
  // A path that does not fit leaves the chooser open, so the user can pick again.
  auto checked = check_chooser_answer(*open, raw);
  if (!checked) return failed(checked.error());
  // Ends the ticket before anything is granted. If another call has taken it since the find above,
  // this answer grants nothing.
  if (!s.chooser->take(*ticket, label)) return forbidden("no open chooser with that ticket");
  // The kind follows the request stored with the ticket, not the arguments of the answer, so a
  // chooser for files cannot end in a grant for a whole folder.
  const GrantKind kind = open->kind == FileDialogRequest::Kind::Save ? GrantKind::SaveTarget
                         : open->directory                          ? GrantKind::Tree
                                                                    : GrantKind::File;
  json paths = json::array();
  for (const auto& p : *checked) {
    if (s.scope->grant(p, kind)) paths.push_back(p);
    else log::warn(TARGET, "[Dialog] ignored an unusable answer path");
  }
  if (paths.empty()) return ok(nullptr);
  // A save is answered with one text, an open with a list, even when a single path was picked.
  if (open->kind == FileDialogRequest::Kind::Save) return ok(paths[0]);
  return ok(paths);
}

RawResponse dialog_op(PluginServices& s, const std::string& op, const Args& a, const std::string& label) {
  // These two belong to the page's own chooser and are routed there whether or not native dialogs
  // exist.
  if (op == "list" || op == "answer") return chooser_op(s, op, a, label, nullptr);
  if (op != "open" && op != "save" && op != "message") return json_answer(404, "unknown plugin operation: dialog/" + op);
  // Without native dialogs, open and save go to the page's chooser further down; a message has no
  // such substitute and fails.
  if (!s.dialogs && op == "message") return failed("dialogs are not available in this run");
  if (op == "message") {
    MessageDialogRequest r;
    r.window_label = label;
    r.title = a.text_or("title");
    r.message = a.text_or("message");
    r.kind = a.text_or("kind", "info");
    const std::string buttons = a.text_or("buttons", "ok");
    // Texts other than the two named here, a misspelt one included, give the dialog with a single
    // OK button.
    r.buttons = buttons == "yes-no"      ? MessageDialogRequest::Buttons::YesNo
                : buttons == "ok-cancel" ? MessageDialogRequest::Buttons::OkCancel
                                         : MessageDialogRequest::Buttons::Ok;
    r.ok_label = a.text_or("okLabel");
    r.cancel_label = a.text_or("cancelLabel");
    // A promise can be moved but not copied; the shared pointer lets the callback be copied and
    // keeps the promise alive until the answer comes.
    auto promise = std::make_shared<std::promise<Result<bool>>>();
    auto fut = promise->get_future();
    s.dialogs->show_message(r, [promise](Result<bool> answer) { promise->set_value(std::move(answer)); });
    // Waits without a time limit, so another thread has to serve the dialog. The callback must be
    // called once: a second call would throw, and a callback destroyed uncalled makes get throw,
    // which is answered as an internal error.
    auto answer = fut.get();
    if (!answer) return failed(answer.error());
    return ok(*answer);
  }
  FileDialogRequest r;
  r.kind = op == "save" ? FileDialogRequest::Kind::Save : FileDialogRequest::Kind::Open;
  r.window_label = label;
  r.title = a.text_or("title");
  r.default_path = a.text_or("defaultPath");
  // The default path is a mere hint, so an unusable one is dropped and the dialog still opens.
  if (has_control_bytes(r.default_path)) r.default_path.clear();
  // A save names a single file, so multiple and directory are held at false for it whatever the
  // page sends.
  r.multiple = r.kind == FileDialogRequest::Kind::Open && a.flag("multiple");
  r.directory = r.kind == FileDialogRequest::Kind::Open && a.flag("directory");
  if (auto it = a.j.find("filters"); it != a.j.end() && it->is_array()) {
    for (const auto& f : *it) {
      // Malformed filters are skipped and malformed names or extensions left out, so a bad filter
      // does not keep the dialog from opening.
      if (!f.is_object()) continue;
      DialogFilter df;
      if (auto n = f.find("name"); n != f.end() && n->is_string()) df.name = n->get<std::string>();
      if (auto e = f.find("extensions"); e != f.end() && e->is_array())
        for (const auto& x : *e)
          if (x.is_string()) df.extensions.push_back(x.get<std::string>());
      r.filters.push_back(std::move(df));
    }
  }
  // The request built above serves both ways. From here the page gets a ticket back instead of the
  // chosen paths and asks again with it.
  if (!s.dialogs) return chooser_op(s, op, a, label, &r);
  auto promise = std::make_shared<std::promise<Result<FileDialogAnswer>>>();
  auto fut = promise->get_future();
  s.dialogs->choose_files(r, [promise](Result<FileDialogAnswer> answer) { promise->set_value(std::move(answer)); });
  auto answer = fut.get();
  if (!answer) return failed(answer.error());
  // A cancelled dialog and an empty choice both answer null, as cancelling the page's chooser
  // does.
  if (!*answer || (*answer)->empty()) return ok(nullptr);
  // What the user picked is theirs to use for the rest of the run.
  const GrantKind kind = r.kind == FileDialogRequest::Kind::Save ? GrantKind::SaveTarget
                         : r.directory                          ? GrantKind::Tree
                                                                : GrantKind::File;
  json paths = json::array();
  for (const auto& p : **answer) {
    // A path that the scope does not grant is left out of the answer, because the page could not
    // use it afterwards.
    if (s.scope->grant(p, kind)) paths.push_back(p);
    else log::warn(TARGET, "[Dialog] ignored an unusable answer path");
  }
  if (paths.empty()) return ok(nullptr);
  if (r.kind == FileDialogRequest::Kind::Save) return ok(paths[0]);
  return ok(paths);
}

// --- intake ----------------------------------------------------------------

PendingImportSource& source_slot() {
  // Built at first use. No lock guards it, so the source has to be installed before calls arrive
  // on other threads.
  static PendingImportSource source;
  return source;
}

Result<std::vector<std::string>> text_list(const Args& a, const char* key) {
  auto it = a.j.find(key);
  if (it == a.j.end() || !it->is_array()) return err("invalid args `" + std::string(key) + "`: expected a list of strings");
  std::vector<std::string> out;
  for (const auto& v : *it) {
    // One entry of another type refuses the whole list, so a clear does not run on part of what
    // was meant. An empty list is accepted.
    if (!v.is_string()) return err("invalid args `" + std::string(key) + "`: expected a list of strings");
    out.push_back(v.get<std::string>());
  }
  return out;
}

RawResponse intake_op(const std::string& op, const Args& a) {
  const auto& source = source_slot();
  if (!source.list || !source.clear) return failed("the import queue is not available in this run");
  if (op == "pending_imports") {
    auto id = a.text("workspaceId");
    if (!id) return failed(id.error());
    auto items = source.list(*id);
    if (!items) return failed(items.error());
    // The source gives ordered JSON while ok takes the plain kind, so the value is converted by
    // way of its text. Arrays keep their order; the keys within an object come out sorted.
    return ok(json::parse(items->dump()));
  }
  // Whatever is not pending_imports is treated as the clearing operation. The grant table in
  // handle_plugin_call decides which names get this far, so a new intake operation needs its own
  // branch above.
  auto ids = text_list(a, "ids");
  if (!ids) return failed(ids.error());
  auto paths = text_list(a, "paths");
  if (!paths) return failed(paths.error());
  if (auto r = source.clear(*ids, *paths); !r) return failed(r.error());
  return ok();
}

// --- opener ----------------------------------------------------------------

RawResponse opener_op(PluginServices& s, const std::string& op, const Args& a) {
  if (!s.launcher) return failed("the opener is not available in this run");
  if (op == "open_url") {
    auto url = a.text("url");
    if (!url) return failed(url.error());
    auto checked = check_openable_url(*url);
    if (!checked) return forbidden(checked.error());
    // Opens the text that the check returned, not the raw argument, so the desktop gets exactly
    // what was checked.
    if (auto r = s.launcher->open(*checked); !r) return failed(r.error());
    return ok();
  }
  if (op == "open_path") {
    auto p = a.text("path");
    if (!p) return failed(p.error());
    // The folders are asked for on each call. Without a source for them the list is empty, and
    // then folders can be opened but no files.
    auto checked = check_openable_path(*p, s.openable_data_folders ? s.openable_data_folders()
                                                                   : std::vector<fs::path>{});
    if (!checked) return forbidden(checked.error());
    if (auto r = s.launcher->open(checked->string()); !r) return failed(r.error());
    return ok();
  }
  if (op == "reveal_item_in_dir") {
    auto p = a.text("path");
    if (!p) return failed(p.error());
    // Revealing selects an item in the file manager and does not open it, so the rules of
    // open_path are not applied: the path must resolve and the item must exist.
    auto real = real_path_of(*p, false);
    if (!real) return forbidden(real.error());
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(*real, ec))) return failed("the path does not exist: " + *p);
    if (auto r = s.launcher->reveal(*real); !r) return failed(r.error());
    return ok();
  }
  return json_answer(404, "unknown plugin operation: opener/" + op);
}

// --- window ----------------------------------------------------------------

std::mutex& zoom_mu() {
  static std::mutex mu;
  return mu;
}
// Guarded by zoom_mu, since the handler may be set on one thread and used on another. It is copied
// out under the lock and called without it.
WebviewZoom& zoom_handler() {
  static WebviewZoom zoom;
  return zoom;
}

// Runs fn on the main thread and waits for its answer.
RawResponse on_main(Host& host, std::function<RawResponse()> fn) {
  // On the main thread the function runs directly; posting it and then waiting would block the
  // very thread that has to run it.
  if (host.on_main_thread()) return fn();
  auto promise = std::make_shared<std::promise<RawResponse>>();
  auto fut = promise->get_future();
  host.post([promise, fn = std::move(fn)] {
    try {
      // An exception is turned into an answer here, because otherwise it would leave through the
      // main loop and the caller would be left waiting.
      promise->set_value(fn());
    } catch (const std::exception& e) {
      log::error(TARGET, "[PANIC] window operation: {}", e.what());
      promise->set_value(failed("internal error"));
    }
  });
  // After 30 seconds the caller gives up, but the posted work stays queued and may still run, so
  // this failure does not prove that nothing happened. For the same reason fn must own what it
  // uses or refer to things that outlive the call; the shared promise takes a late answer that
  // nobody reads.
  if (fut.wait_for(std::chrono::seconds(30)) != std::future_status::ready) return failed("the window did not answer");
  return fut.get();
}

json state_json(const std::string& label, const WindowState& w) {
  return {{"label", label},         {"title", w.title},         {"visible", w.visible},
          {"focused", w.focused},   {"minimized", w.minimized}, {"maximized", w.maximized},
          {"fullscreen", w.fullscreen}, {"alwaysOnTop", w.always_on_top}, {"decorated", w.decorated},
          {"resizable", w.resizable}, {"width", w.width},       {"height", w.height},
          {"scaleFactor", w.scale_factor}};
}

RawResponse window_op(PluginServices& s, const std::string& op, const Args& a, const PluginCall& call) {
  Host& host = s.app->host();
  // Without a label the window acts on itself; with one it can name another window.
  const std::string target = a.text_or("label", call.window_label);
  // Tested before other use, since create puts the label into a URL as it stands.
  if (!is_valid_window_label(target)) return failed("invalid window label");

  if (op == "create") {
    WindowConfig wc;
    wc.label = target;
    // Only pop-outs are made at run time; a label no capability names would
    // be a window without grants.
    if (!label_matches(VIEWER_WINDOW_PATTERN, target)) return forbidden("new windows must be labelled viewer-*");
    // A page is a path with a single leading slash: "/view?x=1" passes, while "//host/x" is
    // refused, because a browser reads it as an address on another host.
    std::string page = a.text_or("url", "/");
    // Only pages of this origin; the label goes into the query so the page knows itself.
    if (page.empty() || page[0] != '/' || page.rfind("//", 0) == 0 || has_control_bytes(page))
      return forbidden("a window may only show pages of lumora");
    // The new window's token is ours to hand out, never the caller's.
    if (page.find(WINDOW_TOKEN_PARAM) != std::string::npos) return forbidden("a window's token is set by lumora");
    // Comes after the refusals above, because building the address also issues a token for the
    // label.
    wc.url = window_page_url(*s.app, call.origin, target, page);
    wc.token = call.token;
    wc.title = a.text_or("title", s.app->context().windows.empty() ? "lumora." : s.app->context().windows[0].title);
    // A missing or non-integer size becomes 800 by 600, and others are held in range: a width of
    // 50 becomes 100, one of 20000 becomes 16384.
    wc.width = std::clamp(a.number("width").value_or(800), 100, 16384);
    wc.height = std::clamp(a.number("height").value_or(600), 100, 16384);
    wc.decorations = a.flag("decorations", true);
    wc.always_on_top = a.flag("alwaysOnTop");
    wc.visible = a.flag("visible", true);
    // The minimum must not exceed the starting size: a window opened 200 wide gets 200 as its
    // minimum, not 320.
    wc.min_width = std::min(320, wc.width);
    wc.min_height = std::min(240, wc.height);
    // A viewer saves what it holds before it goes: its page destroys it.
    wc.hold_first_close = true;
    // The test for an existing label and the creation run in one main-thread task, so two such
    // calls with the same label cannot both pass the test. The configuration is captured by copy,
    // as the task may outlive this call.
    return on_main(host, [&host, wc] {
      if (host.window(wc.label)) return failed("a window labelled " + wc.label + " already exists");
      if (auto r = host.create_window(wc); !r) return failed(r.error());
      return ok();
    });
  }

  if (op == "set_zoom") {
    // A window zooms its own page only.
    const auto factor = a.real("value");
    // Both ends are allowed. The range is written as a negated test so that a value that fails
    // every comparison, as NaN does, is refused too.
    if (!factor || !(*factor >= 0.25 && *factor <= 5.0)) return failed("the zoom factor must be a number from 0.25 to 5");
    // false tells the page that nothing was zoomed, here for want of a window and below for want
    // of a handler.
    if (!host.has_windows()) return ok(false);
    const std::string self = call.window_label;
    const double f = *factor;
    return on_main(host, [self, f]() -> RawResponse {
      WebviewZoom zoom;
      {
        // The lock covers the copy alone. Holding it during the call would block for good if the
        // handler came back to set_webview_zoom.
        std::lock_guard lock(zoom_mu());
        zoom = zoom_handler();
      }
      if (!zoom) return ok(false);
      if (auto r = zoom(self, f); !r) return failed(r.error());
      return ok(true);
    });
  }

  // Without a display the page runs in a browser tab: nothing to act on.
  if (!host.has_windows()) {
    if (op == "list") return ok(json::array({call.window_label}));
    // A tab's page knows its own pointer; the back end does not.
    if (op == "cursor_position" || op == "inner_position") return failed("the cursor position is not available in this run");
    if (op == "state") {
      // Title and focus are filled in; the other fields keep the defaults of WindowState.
      WindowState w;
      w.title = s.app->context().windows.empty() ? "" : s.app->context().windows[0].title;
      w.focused = true;
      return ok(state_json(target, w));
    }
    // A tab cannot be closed, but its page still hears the request.
    if (op == "close") {
      s.app->events().emit(std::string(CLOSE_REQUESTED_EVENT), "null", target);
      return ok();
    }
    // These succeed without doing anything, so the same page code works in a tab. Names outside
    // the list still get a 404, as they do with real windows.
    static const char* KNOWN[] = {"close",    "destroy",    "hide",       "show",           "minimize",
                                  "unminimize", "set_focus", "set_always_on_top", "start_dragging", "maximize",
                                  "unmaximize", "toggle_maximize"};
    for (const char* k : KNOWN)
      if (op == k) return ok();
    return json_answer(404, "unknown plugin operation: window/" + op);
  }

  // Read before the work is posted, because Args refers to objects that belong to this call. The
  // task gets copies of its values, and the host alone by reference.
  const bool on = a.flag("value");
  return on_main(host, [&host, op, target, on]() -> RawResponse {
    if (op == "list") return ok(host.window_labels());
    // Looked up inside the task that uses it and not kept: a window found earlier could be gone by
    // the time the task runs.
    Window* w = host.window(target);
    if (!w) return failed("window not found: " + target);
    Status r;
    if (op == "state") {
      auto st = w->state();
      if (!st) return failed(st.error());
      return ok(state_json(target, *st));
    }
    if (op == "cursor_position" || op == "inner_position") {
      auto at = op == "cursor_position" ? w->cursor_position() : w->inner_position();
      if (!at) return failed(at.error());
      return ok({{"x", at->first}, {"y", at->second}});
    }
    if (op == "close") r = w->close();
    else if (op == "destroy") r = w->destroy();
    else if (op == "hide") r = w->hide();
    else if (op == "show") r = w->show();
    else if (op == "minimize") r = w->minimize();
    else if (op == "unminimize") r = w->unminimize();
    else if (op == "set_focus") r = w->set_focus();
    else if (op == "set_always_on_top") r = w->set_always_on_top(on);
    else if (op == "start_dragging") r = w->start_dragging();
    else if (op == "maximize") r = w->set_maximized(true);
    else if (op == "unmaximize") r = w->set_maximized(false);
    else if (op == "toggle_maximize") {
      // The state is read and its opposite set within one main-thread task, so no other posted
      // window operation comes between the two.
      auto st = w->state();
      if (!st) return failed(st.error());
      r = w->set_maximized(!st->maximized);
    } else {
      return json_answer(404, "unknown plugin operation: window/" + op);
    }
    if (!r) return failed(r.error());
    return ok();
  });
}

// --- global shortcuts ----------------------------------------------------------

// The grabs live on the main thread; a press goes to the registering window.
RawResponse global_shortcut_op(PluginServices& s, const std::string& op, const Args& a, const std::string& label) {
  // Tested before the arguments are read and before the shortcuts object is fetched, so an unknown
  // name changes nothing. The last step of the task relies on this: what is not "register" there
  // can only be "unregister".
  if (op != "register" && op != "unregister" && op != "unregister_all" && op != "is_registered")
    return json_answer(404, "unknown plugin operation: global_shortcut/" + op);
  std::vector<std::string> list;
  if (op == "register" || op == "unregister") {
    // One shortcut may be sent as a plain text: "Ctrl+K" and ["Ctrl+K"] give the same list.
    if (auto one = a.j.find("shortcuts"); one != a.j.end() && one->is_string()) {
      list.push_back(one->get<std::string>());
    } else {
      auto l = text_list(a, "shortcuts");
      if (!l) return failed(l.error());
      list = std::move(*l);
    }
  }
  std::string shortcut;
  if (op == "is_registered") {
    auto t = a.text("shortcut");
    if (!t) return failed(t.error());
    shortcut = std::move(*t);
  }
  App& app = *s.app;
  return on_main(app.host(), [&app, op, label, list, shortcut]() -> RawResponse {
    GlobalShortcuts& shortcuts = global_shortcuts(app);
    if (op == "is_registered") {
      auto held = shortcuts.is_registered(shortcut);
      if (!held) return failed(held.error());
      return ok(*held);
    }
    if (op == "unregister_all") {
      shortcuts.unregister_all();
      return ok();
    }
    auto done = op == "register" ? shortcuts.register_shortcuts(label, list) : shortcuts.unregister(list);
    if (!done) return failed(done.error());
    return ok();
  });
}

// --- autostart -----------------------------------------------------------------

RawResponse autostart_op(const App& app, const std::string& op) {
  if (op != "is_enabled" && op != "enable" && op != "disable")
    return json_answer(404, "unknown plugin operation: autostart/" + op);
  auto folder = autostart_folder();
  if (!folder) return failed(folder.error());
  const std::string name = app.context().product_name;
  // The path comes from the folder and the product name alone, so enabling twice addresses the
  // same file and disabling finds it without stored state.
  const fs::path entry = *folder / (name + ".desktop");
  if (op == "is_enabled") return ok(autostart_entry_enabled(entry));
  if (op == "disable") {
    if (auto done = disable_autostart_entry(entry); !done) return failed(done.error());
    log::info(TARGET, "[Autostart] disabled");
    return ok();
  }
  auto exe = running_executable();
  if (!exe) return failed(exe.error());
  if (auto done = enable_autostart_entry(entry, name, {exe->string()}); !done) return failed(done.error());
  log::info(TARGET, "[Autostart] enabled: {}", entry.string());
  return ok();
}

// --- known folders -----------------------------------------------------------

// XDG_<NAME>_DIR from user-dirs.dirs: "$HOME/..." or an absolute path.
std::string user_dir(const std::string& home, const char* name) {
  const char* cfg = std::getenv("XDG_CONFIG_HOME");
  // A relative or empty XDG_CONFIG_HOME is passed over in favour of .config in the home folder.
  fs::path file = cfg && cfg[0] == '/' ? fs::path(cfg) : fs::path(home) / ".config";
  // If the file is missing the loop does not run, and the empty result leaves it to the caller to
  // find a default.
  std::ifstream in(file / "user-dirs.dirs");
  const std::string key = std::string("XDG_") + name + "_DIR=";
  for (std::string line; std::getline(in, line);) {
    // The key must stand at the start of the line, so commented-out entries are skipped. The first
    // match decides, even if its value turns out to be unusable.
    if (line.rfind(key, 0) != 0) continue;
    std::string v = line.substr(key.size());
    if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
    // With /home/u as home, "$HOME/Bilder" loses its quotes above and becomes /home/u/Bilder here;
    // 5 is the length of $HOME.
    if (v.rfind("$HOME", 0) == 0) v = home + v.substr(5);
    if (v.empty() || v[0] != '/' || has_control_bytes(v)) return {};
    // "$HOME/" alone means the folder is switched off.
    if (fs::path(v).lexically_normal() == fs::path(home + "/").lexically_normal()) return {};
    return v;
  }
  return {};
}

}  // namespace

// An empty text stands for a folder that could not be found. temp is the exception: it falls back
// to /tmp and so has a value in any case.
KnownFolders known_folders(const App& app) {
  KnownFolders k;
  if (auto d = app.app_data_dir()) k.app_data = d->string();
  if (auto d = app.app_log_dir()) k.app_log = d->string();
  const char* home = std::getenv("HOME");
  k.home = home && home[0] == '/' ? home : "";
  std::error_code ec;
  k.temp = fs::temp_directory_path(ec).string();
  if (ec || k.temp.empty()) k.temp = "/tmp";
  if (!k.home.empty()) {
    k.desktop = user_dir(k.home, "DESKTOP");
    // The desktop alone has a substitute, the usual folder in the home folder, and only if that
    // exists. Pictures, downloads and documents stay empty without an entry in the file.
    if (k.desktop.empty() && fs::is_directory(fs::path(k.home) / "Desktop", ec)) k.desktop = k.home + "/Desktop";
    k.picture = user_dir(k.home, "PICTURES");
    k.download = user_dir(k.home, "DOWNLOAD");
    k.document = user_dir(k.home, "DOCUMENTS");
  }
  return k;
}

// Gives the label a call may act under. The token proves it, and the claimed label must then
// agree. A call without a token is accepted only in a run without windows, and it gets
// MAIN_WINDOW_PATTERN whatever label it claimed.
Result<std::string> verified_window_label(App& app, std::string_view claimed_label, std::string_view window_token) {
  if (window_token.empty()) {
    if (!app.host().has_windows()) return std::string(MAIN_WINDOW_PATTERN);
    return err("this window's label cannot be trusted: no window token");
  }
  auto label = window_tokens(app).label_of(window_token);
  if (!label) return err("this window's label cannot be trusted: unknown window token");
  if (*label != claimed_label) return err("this window's label cannot be trusted: the token belongs to another window");
  return *label;
}

// The table is made at first use and kept in the app's states, so tokens issued for new pages and
// tokens checked on calls meet in the same place.
WindowTokens& window_tokens(App& app) {
  if (auto* t = app.states().get<WindowTokens>()) return *t;
  // Two first callers: one registration wins and both get it.
  app.states().manage(std::make_shared<WindowTokens>());
  return *app.states().get<WindowTokens>();
}

std::string window_page_url(App& app, const std::string& origin, const std::string& label, std::string page) {
  // The first parameter opens the query and later ones are joined to it: "/" with the label
  // viewer-1 becomes "/?label=viewer-1", and the token follows after "&". Values are appended
  // unescaped, so they must already be fit for a query.
  auto add = [&page](const std::string& key, const std::string& value) {
    page += (page.find('?') == std::string::npos ? "?" : "&") + key + "=" + value;
  };
  if (page.find("label=") == std::string::npos) add("label", label);
  // Issued for the label argument even when the page brought its own "label=", so what the page
  // text says does not change which window the token stands for.
  add(WINDOW_TOKEN_PARAM, window_tokens(app).issue(label));
  return origin + page;
}

// An empty function switches zooming off: set_zoom then answers false.
void set_webview_zoom(WebviewZoom zoom) {
  std::lock_guard lock(zoom_mu());
  zoom_handler() = std::move(zoom);
}

RawResponse handle_plugin_call(PluginServices& s, const PluginCall& claimed) {
  const auto slash = claimed.operation.find('/');
  if (slash == std::string::npos || !s.app || !s.scope) return json_answer(404, "unknown plugin operation: " + claimed.operation);
  // Who is calling is settled before the grant is looked up, and both before the body is parsed,
  // so a refused call costs little and its arguments are not looked at.
  auto who = verified_window_label(*s.app, claimed.window_label, claimed.window_token);
  if (!who) {
    log::warn(TARGET, "[Plugins] refused {}: {}", claimed.operation, who.error());
    return forbidden(who.error());
  }
  // From here on the verified label replaces the claimed one. Handlers are given call or its label
  // and must not go back to claimed.
  PluginCall call = claimed;
  call.window_label = std::move(*who);
  // Split at the first slash: "fs/read_dir" gives the plug-in "fs" and the operation "read_dir".
  const std::string plugin = call.operation.substr(0, slash);
  const std::string op = call.operation.substr(slash + 1);
  if (!is_granted(call.operation, call.window_label)) {
    // Unknown operations are not in the table either: tell them apart.
    for (const auto& g : resolved_grants())
      if (g.operation == call.operation)
        return forbidden(call.operation + " not allowed on window " + call.window_label);
    return json_answer(404, "unknown plugin operation: " + call.operation);
  }
  // Measured before parsing, so an oversized change is not built up in memory as JSON first.
  if (call.operation == "state/set_items" && call.body.size() > MAX_STATE_BODY_BYTES)
    return json_answer(413, "the interface's state change is larger than 8 MiB");
  // An empty body counts as {}, for operations without arguments. With exceptions switched off,
  // broken JSON gives a discarded value, which the next test refuses together with arrays and bare
  // values.
  json body = call.body.empty() ? json::object() : json::parse(call.body, nullptr, false);
  if (body.is_discarded() || !body.is_object()) return json_answer(400, "the plugin arguments must be a JSON object");
  Args a{body, call.operation};
  // Catches what the handlers do not turn into an answer themselves, such as a broken promise. The
  // exception's text goes to the log, and the page gets a general one.
  try {
    if (plugin == "fs") return fs_op(s, op, a, call.window_label);
    if (plugin == "dialog") return dialog_op(s, op, a, call.window_label);
    if (plugin == "opener") return opener_op(s, op, a);
    if (plugin == "intake") return intake_op(op, a);
    if (plugin == "window") return window_op(s, op, a, call);
    if (plugin == "global_shortcut") return global_shortcut_op(s, op, a, call.window_label);
    if (plugin == "autostart") return autostart_op(*s.app, op);
    if (call.operation == "path/known_folders") {
      const KnownFolders k = known_folders(*s.app);
      // Desktop, picture, download and document become null when they were not found; the other
      // four are sent as texts.
      auto opt = [](const std::string& v) { return v.empty() ? json(nullptr) : json(v); };
      return ok({{"appData", k.app_data},
                 {"appLog", k.app_log},
                 {"home", k.home},
                 {"desktop", opt(k.desktop)},
                 {"picture", opt(k.picture)},
                 {"download", opt(k.download)},
                 {"document", opt(k.document)},
                 {"temp", k.temp}});
    }
    if (call.operation == "log/write") {
      // The interface's own lines, under its own target.
      const std::string level = a.text_or("level", "info");
      // A line with an unknown level is logged as info rather than lost.
      const log::Level l = level == "error"   ? log::Level::Error
                           : level == "warn"  ? log::Level::Warn
                           : level == "debug" ? log::Level::Debug
                           : level == "trace" ? log::Level::Trace
                                              : log::Level::Info;
      log::write(l, "webview", a.text_or("message"));
      return ok();
    }
    if (call.operation == "os/info") {
      // Zeroed first, so if uname fails its fields are empty texts and not leftover memory.
      struct utsname u {};
      (void)::uname(&u);
      // LC_ALL outranks LANG, as it does for the C library, and an empty value counts as unset.
      const char* lang = std::getenv("LC_ALL");
      if (!lang || !*lang) lang = std::getenv("LANG");
      std::string locale = lang && *lang ? lang : "";
      // "de_DE.UTF-8" becomes "de_DE" here and "de-DE" below, the form of web language tags. The
      // test for C and POSIX comes after the cut, so "C.UTF-8" also ends as null: neither names a
      // language.
      if (auto dot = locale.find('.'); dot != std::string::npos) locale.resize(dot);
      for (char& c : locale)
        if (c == '_') c = '-';
      if (locale == "C" || locale == "POSIX") locale.clear();
      return ok({{"arch", u.machine},
                 {"family", "unix"},
                 {"platform", "linux"},
                 {"type", "linux"},
                 {"version", u.release},
                 {"exeExtension", ""},
                 {"locale", locale.empty() ? json(nullptr) : json(locale)}});
    }
    if (call.operation == "app/info") {
      const auto& c = s.app->context();
      const ServicesOffered offered = services_offered(c);
      return ok({{"name", c.product_name},
                 {"version", c.version},
                 {"identifier", c.identifier},
                 {"updates", offered.updates},
                 {"feedback", offered.feedback}});
    }
    if (call.operation == "state/set_items") {
      auto* state = s.app->states().get<InterfaceState>();
      if (!state) return failed("the interface's state is not kept in this run");
      // Taken straight from the body, since Args has no accessor for objects; what kind of value
      // it is is left to set_items.
      auto items = body.find("items");
      if (items == body.end()) return failed("invalid args `items` for plugin operation `state/set_items`: expected an object");
      if (auto set = state->set_items(*items); !set) return failed(set.error());
      return ok();
    }
    if (plugin == "updater" || call.operation == "feedback/send") {
      const auto& c = s.app->context();
      // Hides the Args of the same name: within this branch, a is the service's answer.
      ServiceAnswer a;
      if (plugin == "updater") {
        a = updater_operation(op, c);
      } else {
        struct utsname u {};
        (void)::uname(&u);
        a = feedback_operation(c, body, {c.version, "linux", u.release, u.machine});
      }
      // The service picks its own status, which is passed on unchanged instead of being mapped to
      // 200, 403 or 422.
      return json_answer(a.status, a.value);
    }
    if (call.operation == "process/restart") {
      if (!s.quit || !s.arm_restart) return failed("restart is not available in this run");
      // Arming comes first, because once the exit is under way it may be too late to arrange what
      // follows it.
      s.arm_restart();
      s.quit();
      return ok();
    }
  } catch (const std::exception& e) {
    log::error(TARGET, "[PANIC] {}: {}", call.operation, e.what());
    return failed("internal error");
  }
  return json_answer(404, "unknown plugin operation: " + call.operation);
}

bool grant_user_path(App& app, const fs::path& path) {
  auto* s = app.states().get<PluginServices>();
  if (!s || !s->scope) return false;
  std::error_code ec;
  // A folder is granted with what it contains, anything else as a single file. A path that cannot
  // be looked at counts as a file, which is the narrower grant.
  const bool folder = fs::is_directory(path, ec);
  return s->scope->grant(path, folder ? GrantKind::Tree : GrantKind::File);
}

RawResponse serve_original_file(const FileScope& scope, const std::string& path, const std::string& if_none_match) {
  auto real = scope.check(path, FileAccess::Original);
  if (!real) {
    // Answers with a fixed word and keeps the scope's reason back, unlike the plug-in operations.
    RawResponse r = json_answer(403, "forbidden");
    return r;
  }
  struct stat st {};
  // stat follows links, so this judges the final target. Folders, pipes and devices are turned
  // away, as reading some of them could block or go on without end.
  if (::stat(real->c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return json_answer(404, "not found");
  // Made from modification time and size without reading the content: 5 seconds, 7 nanoseconds and
  // 100 bytes give "5-7-100", with the quotes as part of the value, as HTTP wants it.
  const std::string etag = "\"" + std::to_string(st.st_mtim.tv_sec) + "-" + std::to_string(st.st_mtim.tv_nsec) + "-" +
                           std::to_string(st.st_size) + "\"";
  RawResponse r;
  r.headers.emplace_back("ETag", etag);
  // no-cache lets the browser keep the bytes but makes it ask before using them again; an
  // unchanged file then costs one stat and an empty 304.
  r.headers.emplace_back("Cache-Control", "no-cache");
  // Compared as whole text. A header with several tags or a weak one does not match and simply
  // gets the full file.
  if (if_none_match == etag) {
    r.status = 304;
    return r;
  }
  // The size limit of read_whole holds here as well, so a larger file ends as a 500.
  auto bytes = read_whole(*real);
  if (!bytes) return json_answer(500, "the file could not be read");
  r.content_type = mime_of(*real);
  r.body = std::move(*bytes);
  return r;
}

namespace {
std::vector<std::string>& restart_argv() {
  static std::vector<std::string> argv;
  return argv;
}
// Replaces the process with a fresh run of the same program. On success execv does not return, so
// exit handlers registered before this one do not run. Without recorded arguments the exit goes on
// as usual.
void exec_restart() {
  auto& argv = restart_argv();
  if (argv.empty()) return;
  // execv wants a list of character pointers closed by a null one. They point into the stored
  // strings, which must stay unchanged until the call.
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  ::execv("/proc/self/exe", args.data());
  // Still here: the restart failed; the exit goes on.
}
}  // namespace

void restart_after_exit() {
  static bool registered = false;
  // A second call would append the arguments again and register a second handler.
  if (registered) return;
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // This first use has to come before std::atexit: exit works backwards, so a static built earlier
  // is destroyed after exec_restart has read it.
  auto& argv = restart_argv();
  // The kernel ends each argument with a zero byte, so "lumora" and "--x" take up 11 bytes and are
  // cut at 6 and 10. Two zero bytes in a row give an empty argument, which is kept so that later
  // ones do not change places.
  for (std::size_t start = 0; start < all.size();) {
    auto end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    argv.push_back(all.substr(start, end - start));
    start = end + 1;
  }
  // If the command line could not be read nothing is registered, and since the flag is still false
  // a later call tries again.
  if (argv.empty()) return;
  registered = true;
  std::atexit(exec_restart);
}

void set_pending_import_source(PendingImportSource source) { source_slot() = std::move(source); }

}  // namespace lumora::platform
