// Which paths the interface may touch through the file-system plug-in and the
// original-file route. A managed state, one per run.
//
// 1. Every path must be absolute, free of control bytes and of ".."
//    components; it is checked on its real path (links resolved; for a path
//    that does not exist yet, on the real path of its nearest existing
//    ancestor).
// 2. Read: inside the open workspace's roots or data folder, the
//    application's own folders (data, temporary), or a path the user granted
//    in this run (a folder picked in a dialog covers what is below it).
// 3. Write (create, write, make folders, copy to): inside the workspace's
//    folders or the own folders, or exactly a save-dialog answer.
// 4. Remove (remove, rename either side): strictly inside the workspace's
//    folders or the own folders, never one of those folders itself; granted
//    paths are never removed or renamed.
// 5. Original files (the route the interface loads full images from): the
//    workspace's folders and granted paths only.
// 6. Exists (whether a path is there, nothing more): what reads admit, and
//    also the folders of every workspace the profile lists, so that a
//    workspace can be found reachable or not before it is opened.
// 7. lumora's own names (base/own_names.hpp) directly in the workspace's
//    folders, the own folders or the folders of a workspace the profile
//    lists are never written, renamed, copied over or removed
//    (own_name_refusal), whatever grant covers them: a save-dialog answer
//    named "lumora-db.sqlite" in a content root replaces nothing.
//
// Thread-safe.
#pragma once
#include <filesystem>
#include <functional>
#include <mutex>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace lumora::platform {

enum class FileAccess { Read, Write, Remove, Original, Exists };

enum class GrantKind {
  Tree,        // a picked folder: it and everything below it, read only
  File,        // a picked, dropped or pasted file: read or copy only
  SaveTarget,  // a save-dialog answer: this path may also be written
};

// The open workspace's roots and data folder; empty when none is open.
// Called on every check, from any thread.
using WorkspaceFolders = std::function<std::vector<std::filesystem::path>()>;

class FileScope {
 public:
  // own_folders: the application data folder and the temporary folder;
  // listed: the root and data folders of every workspace of the open profile.
  FileScope(std::vector<std::filesystem::path> own_folders, WorkspaceFolders workspace,
            WorkspaceFolders listed = {});

  // Grants a path for the rest of the run; refused (false) unless absolute
  // and free of control bytes.
  bool grant(const std::filesystem::path& path, GrantKind kind);

  // The real path to act on, or why not (the text the caller answers with).
  Result<std::filesystem::path> check(std::string_view path, FileAccess access) const;

  // Why `real` (a path check() answered, `path` its text as given) may not
  // be written, renamed or removed: it is one of lumora's own names in one
  // of the folders above. Folders below them (a thumbnail folder's files)
  // are not concerned.
  Status own_name_refusal(const std::filesystem::path& real, std::string_view path) const;

  void set_workspace_folders(WorkspaceFolders workspace);

 private:
  struct Granted {
    std::filesystem::path real;
    GrantKind kind;
  };
  std::vector<std::filesystem::path> own_;
  mutable std::mutex mu_;
  WorkspaceFolders workspace_;
  WorkspaceFolders listed_;
  std::vector<Granted> granted_;
};

// The real path of an absolute path with no ".." component: links resolved
// throughout, or, when the path does not exist, up to its nearest existing
// ancestor. follow_last false keeps a final link itself (removing a link
// removes the link). An error for relative paths, control bytes or "..".
Result<std::filesystem::path> real_path_of(std::string_view path, bool follow_last = true);

}  // namespace lumora::platform
