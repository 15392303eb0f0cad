// Tag-family rows back from the newest legacy JSON backup.
#include "base/json_write.hpp"
#include "base/log.hpp"
#include "db/states.hpp"
#include "dispatch/registry.hpp"
#include "platform/runtime.hpp"
#include "repair/commands/commands.hpp"
#include "repair/recovery.hpp"

namespace lumora::repair::commands {

namespace fs = std::filesystem;
using dispatch::arg;
using dispatch::inject;
using dispatch::Mode;
using dispatch::RawJson;

namespace {

constexpr std::string_view TARGET = "lumora_lib::db::commands::recovery";

// Turns the counts into one log-friendly list: tag 3 and creator 1 give [("tag", 3), ("creator",
// 1)]. The size test works because the text already holds "[", so a length above 1 means an entry
// has been written and a comma is due.
std::string counts_text(const KindCounts& c) {
  std::string out = "[";
  for (const auto& [k, n] : c) out += fmt::format("{}(\"{}\", {})", out.size() > 1 ? ", " : "", k, n);
  return out + "]";
}

Result<RawJson> db_recover_non_file_entities_from_backup(db::WorkspaceDbState& state, std::string workspace_root) {
  auto backup = find_latest_json_backup(workspace_root);
  // Having no backup is an ordinary outcome: the caller gets a successful, empty report, and
  // neither the lock nor the database is touched.
  if (!backup) return RawJson{json_write::dump(to_json(empty_recovery_report()))};
  auto joined = platform::run_blocking([&state, path = *backup]() -> Result<NonFileRecoveryReport, std::string> {
    db::WorkspaceDbHandle handle;
    {
      // The lock covers just the copy of the handle. The recovery runs after this scope ends, so a
      // long run does not keep the cell locked.
      auto g = state.cell->lock();
      if (g.poisoned()) return err("db lock poisoned");
      handle = *g;
    }
    if (!handle) return err("no workspace open");
    return recover_non_file_entities(*handle, path);
  });
  // Two results are nested here: the outer one says whether the blocking job ran, the inner one
  // how the recovery went. The outer must be checked first, because the inner does not exist
  // without it.
  if (!joined) return err("recovery " + joined.error());
  if (!*joined) return err(joined->error());
  const auto& r = **joined;
  log::info(TARGET, "[RECOVERY] backup={}, recovered={}, already_present={}, skipped={}",
            r.backupPath ? fmt::format("Some(\"{}\")", *r.backupPath) : std::string("None"), counts_text(r.recovered),
            counts_text(r.alreadyPresent), r.skipped);
  return RawJson{json_write::dump(to_json(r))};
}

}  // namespace

void register_recovery_commands(dispatch::CommandRegistry& reg) {
  reg.add(Mode::Async, "db_recover_non_file_entities_from_backup", db_recover_non_file_entities_from_backup,
          inject<db::WorkspaceDbState>("state"), arg<std::string>("workspaceRoot"));
}

}  // namespace lumora::repair::commands
