/*
 * Decides whether a path may be touched by comparing its real path with a set of folders and with
 * the user's grants. check resolves the text, collects the folders that suit the kind of access,
 * and turns to the grants only if no folder admits the path. own_name_refusal is a second,
 * separate question about a path that check has answered. The mutex guards the grants and the two
 * folder callbacks; own_ is set by the constructor and read without it.
 */
#include "platform/file_scope.hpp"

#include <system_error>

#include "base/own_names.hpp"
#include "base/path_safety.hpp"

namespace lumora::platform {

namespace fs = std::filesystem;

namespace {

bool inside_or_at(const fs::path& base, const fs::path& p) { return p == base || is_strictly_inside(base, p); }

// Bases as real paths. A folder that is not there (an offline root) admits
// reads by its written path, so asking about it answers "not there"; it
// admits no writes, which would land on the disk below an unmounted drive.
std::vector<fs::path> real_bases(const std::vector<fs::path>& folders, bool reading) {
  std::vector<fs::path> out;
  for (const auto& f : folders) {
    if (f.empty() || !f.is_absolute() || has_control_bytes(f.native())) continue;
    std::error_code ec;
    // canonical fails for a missing folder and also for a dangling link. symlink_status below
    // looks at the link itself, so the dangling link counts as present and is left out.
    auto real = fs::canonical(f, ec);
    if (!ec) out.push_back(std::move(real));
    else if (reading && !fs::exists(fs::symlink_status(f, ec))) out.push_back(f.lexically_normal());
  }
  return out;
}

}  // namespace

Result<fs::path> real_path_of(std::string_view text, bool follow_last) {
  if (text.empty()) return err("the path is empty");
  if (has_control_bytes(text)) return err("the path contains control characters");
  fs::path p{std::string(text)};
  if (!p.is_absolute()) return err("the path is not absolute: " + std::string(text));
  for (const auto& part : p)
    if (part == "..") return err("the path must not contain \"..\": " + std::string(text));
  p = p.lexically_normal();
  if (p.has_filename() == false && p != p.root_path()) p = p.parent_path();  // drop a trailing "/"

  std::error_code ec;
  // Only the parent is resolved and the last name is put back as written: if /a/link points to
  // /b/file, the answer is /a/link. The inner call passes true, so it does not come through here
  // again.
  if (!follow_last && p != p.root_path()) {
    auto parent = real_path_of(p.parent_path().string(), true);
    if (!parent) return parent;
    return *parent / p.filename();
  }
  auto real = fs::canonical(p, ec);
  if (!ec) return real;
  // Not there (yet): the nearest existing ancestor's real path, then the rest.
  fs::path rest;
  // Climbs one name at a time. For /data/x/y where only /data exists, rest grows from "y" to
  // "x/y", canonical succeeds on /data, and the answer is /data/x/y. The first name of rest,
  // /data/x, is then tested because canonical fails on a dangling link just as on a missing name.
  fs::path cur = p;
  while (cur != cur.root_path()) {
    rest = rest.empty() ? cur.filename() : cur.filename() / rest;
    cur = cur.parent_path();
    auto base = fs::canonical(cur, ec);
    if (ec) continue;
    // A dangling link on the way would be followed by a later create.
    if (fs::is_symlink(fs::symlink_status(base / *rest.begin(), ec))) return err("the path leads through a dangling link");
    return base / rest;
  }
  return err("the path cannot be resolved: " + std::string(text));
}

FileScope::FileScope(std::vector<fs::path> own_folders, WorkspaceFolders workspace, WorkspaceFolders listed)
    : own_(std::move(own_folders)), workspace_(std::move(workspace)), listed_(std::move(listed)) {}

void FileScope::set_workspace_folders(WorkspaceFolders workspace) {
  std::lock_guard lock(mu_);
  workspace_ = std::move(workspace);
}

bool FileScope::grant(const fs::path& path, GrantKind kind) {
  auto real = real_path_of(path.string(), true);
  if (!real) return false;
  std::lock_guard lock(mu_);
  // Real paths are normal: their texts compare as the paths do, at a
  // fraction of the cost (a drop grants a thousand at once).
  for (auto& g : granted_) {
    // A path has one entry. A later File grant never narrows it, while Tree widens File.
    if (g.real.native() == real->native()) {
      if (kind == GrantKind::SaveTarget || (kind == GrantKind::Tree && g.kind == GrantKind::File)) g.kind = kind;
      return true;
    }
  }
  granted_.push_back({std::move(*real), kind});
  return true;
}

Result<fs::path> FileScope::check(std::string_view path, FileAccess access) const {
  // For Remove a final link stays itself, so what counts is where the link lies, not where it
  // leads.
  auto real = real_path_of(path, access != FileAccess::Remove);
  if (!real) return real;

  WorkspaceFolders workspace;
  WorkspaceFolders listed;
  std::vector<Granted> granted;
  {
    // The callbacks are copied here and called after the lock ends: a slow one then holds up no
    // other thread, and one that calls back into this object cannot deadlock on mu_.
    std::lock_guard lock(mu_);
    workspace = workspace_;
    if (access == FileAccess::Exists) listed = listed_;
    granted = granted_;
  }
  std::vector<fs::path> folders = workspace ? workspace() : std::vector<fs::path>{};
  if (access != FileAccess::Original) folders.insert(folders.end(), own_.begin(), own_.end());
  if (listed) {
    auto more = listed();
    folders.insert(folders.end(), more.begin(), more.end());
  }
  const bool reading = access == FileAccess::Read || access == FileAccess::Original || access == FileAccess::Exists;
  const auto bases = real_bases(folders, reading);

  for (const auto& base : bases) {
    const bool ok = access == FileAccess::Remove ? is_strictly_inside(base, *real) : inside_or_at(base, *real);
    if (ok) return real;
  }
  for (const auto& g : granted) {
    switch (access) {
      case FileAccess::Read:
      case FileAccess::Original:
      case FileAccess::Exists:
        // A Tree grant on /pics admits /pics and /pics/a.jpg; the other two kinds admit their
        // exact path alone.
        if (g.kind == GrantKind::Tree ? inside_or_at(g.real, *real) : g.real == *real) return real;
        break;
      case FileAccess::Write:
        if (g.kind == GrantKind::SaveTarget && g.real == *real) return real;
        break;
      case FileAccess::Remove:
        break;
    }
  }
  const char* what = access == FileAccess::Remove  ? "removed or renamed"
                     : access == FileAccess::Write ? "written"
                                                   : "read";
  return err("forbidden path: " + std::string(path) + " may not be " + what);
}

Status FileScope::own_name_refusal(const fs::path& real, std::string_view path) const {
  const std::string name = real.filename().string();
  // Tested first, so an ordinary name costs neither the callbacks nor resolving folders on disk.
  if (!is_own_name(name)) return {};
  WorkspaceFolders workspace;
  WorkspaceFolders listed;
  {
    std::lock_guard lock(mu_);
    workspace = workspace_;
    listed = listed_;
  }
  std::vector<fs::path> folders = workspace ? workspace() : std::vector<fs::path>{};
  folders.insert(folders.end(), own_.begin(), own_.end());
  if (listed) {
    auto more = listed();
    folders.insert(folders.end(), more.begin(), more.end());
  }
  const fs::path parent = real.parent_path();
  for (const auto& base : real_bases(folders, false))
    if (base == parent)
      return err("forbidden path: " + std::string(path) + ": \"" + name + "\" is one of lumora's own files");
  return {};
}

}  // namespace lumora::platform
