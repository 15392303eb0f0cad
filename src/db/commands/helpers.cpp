/*
 * Runs the two ends of with_db: the handle is fetched before the function is called, and the
 * failure text is built only when that call fails.
 */
#include "db/commands/helpers.hpp"

#include "base/log.hpp"

namespace lumora::db::commands {

Result<WorkspaceDbHandle, std::string> take_handle(DbCell& cell, const HelperTexts& texts) {
  auto g = cell.lock();
  // Checked first, so a poisoned cell gives this text even when it is empty.
  if (g.poisoned()) return err(std::string("db lock poisoned"));
  if (!*g) return err(std::string(texts.missing));
  return WorkspaceDbHandle(*g);
}

std::string helper_failure(const DbError& e, const HelperTexts& texts) {
  if (log::enabled(log::Level::Error))
    log::write(log::Level::Error, "lumora_lib::db::commands::helpers",
               std::string(texts.log_prefix) + e.debug());
  return db_error_message(e, texts.failure);
}

}  // namespace lumora::db::commands
