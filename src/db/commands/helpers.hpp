// The one road from a command to the open workspace or profile database.
//
// The helper takes a reference to the handle under the state's lock and
// releases the lock before any database work; the function then runs once,
// on the calling thread, and takes the writer or a reader itself. Failures
// become the interface's texts: "db lock poisoned", "no workspace open" /
// "no profile db open", or db_error_message() of the function's DbError
// (logged first, with its debug form).
#pragma once
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "db/error.hpp"
#include "db/states.hpp"
#include "base/result.hpp"

namespace lumora::db::commands {

// Log targets of the entity writes.
inline constexpr std::string_view CREATE_TARGET = "lumora_lib::db::commands::create";
inline constexpr std::string_view UPDATE_TARGET = "lumora_lib::db::commands::update";
inline constexpr std::string_view DELETE_TARGET = "lumora_lib::db::commands::delete";

struct HelperTexts {
  std::string_view missing;     // no database open
  std::string_view log_prefix;  // ends in one blank
  std::string_view failure;     // engine, file and migration errors
};
inline constexpr HelperTexts WORKSPACE_TEXTS{"no workspace open", "[db][workspace] ",
                                             "workspace database operation failed"};
inline constexpr HelperTexts PROFILE_TEXTS{"no profile db open", "[db][profile] ",
                                           "profile database operation failed"};

// The handle in a cell, or the text that answers its absence.
Result<WorkspaceDbHandle, std::string> take_handle(DbCell& cell, const HelperTexts& texts);
// Logs the failure once and gives the interface's text.
std::string helper_failure(const DbError& e, const HelperTexts& texts);

template <class F>
auto with_db(DbCell& cell, const HelperTexts& texts, F&& f) {
  using R = std::invoke_result_t<F, WorkspaceDb&>;  // Result<T, DbError>
  using T = typename R::value_type;
  using Out = Result<T, std::string>;
  auto handle = take_handle(cell, texts);
  if (!handle) return Out(Err<std::string>{std::move(handle).error()});
  R r = std::forward<F>(f)(**handle);
  if (!r) return Out(Err<std::string>{helper_failure(r.error(), texts)});
  if constexpr (std::is_void_v<T>) {
    return Out();
  } else {
    return Out(std::move(r).value());
  }
}

// `f(WorkspaceDb&) -> Result<T, DbError>`; answers Result<T, std::string>.
template <class F>
auto with_workspace_db(WorkspaceDbState& state, F&& f) {
  return with_db(*state.cell, WORKSPACE_TEXTS, std::forward<F>(f));
}
template <class F>
auto with_profile_db(ProfileDbState& state, F&& f) {
  return with_db(*state.cell, PROFILE_TEXTS, std::forward<F>(f));
}

}  // namespace lumora::db::commands
