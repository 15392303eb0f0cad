// A workspace's root folders: the `roots` list on its row in the profile
// database, and the commands that register, re-point, name and remove roots.
//
// Every edit of a list (read, change, write) holds roots_edit_lock(), one
// process-wide mutex: two unserialised edits would drop one of them.
#pragma once
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "db/connection.hpp"
#include "db/error.hpp"
#include "dispatch/registry.hpp"
#include "base/result.hpp"

namespace lumora::db::commands {

struct RootEntry {
  std::string id;
  std::string path;
  std::optional<std::string> alias;
  bool operator==(const RootEntry&) const = default;
};

// {"id":..,"path":..,"alias":..|null}, compact.
// The folder as the operating system resolves it, or as given when it
// cannot; it must be an existing directory.
Result<std::string, std::string> resolve_root_folder(const std::string& given);

void write_root_entry(const RootEntry& e, std::string& out);
std::string roots_to_json(const std::vector<RootEntry>& list);
// A `roots` column text: a JSON array of entries (object or [id, path, alias]).
Result<std::vector<RootEntry>, std::string> parse_roots_text(std::string_view text);

// The row's list, the legacy single root from rootPath, or empty (no row).
Result<std::vector<RootEntry>, DbError> read_workspace_roots(WorkspaceDb& profile, const std::string& workspace_id);
// Stores the list; a non-empty one also sets rootPath to its first path.
Result<void, DbError> write_workspace_roots(WorkspaceDb& profile, const std::string& workspace_id,
                                            const std::vector<RootEntry>& list);

std::mutex& roots_edit_lock();

// Trims blanks; empty means none.
std::optional<std::string> normalize_alias(const std::optional<std::string>& alias);

void register_root_commands(dispatch::CommandRegistry& reg);
// db_delete_workspace_root and its offline form.

// "read roots: <display text>" for a failed read of a workspace's roots.
template <class T, class E>
Result<T> map_read_roots_error(Result<T, E> r) {
  if (r.ok()) return std::move(r).value();
  return err(fmt::format("read roots: {}", r.error()));
}

}  // namespace lumora::db::commands
