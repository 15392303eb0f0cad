/*
 * Finds commands by name and words the errors that their binders and runners answer with. The
 * registry owns the entries, while its name map only points into them.
 */
#include "dispatch/registry.hpp"

#include <stdexcept>

#include "base/log.hpp"

namespace lumora::dispatch {

std::string invalid_args(std::string_view key, std::string_view command, std::string_view detail) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, detail);
}

std::string bytes_payload_error(std::string_view key, std::string_view command) {
  return invalid_args(
      key, command,
      fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload", command, key));
}

const nlohmann::json* detail::find_member(const nlohmann::json* payload, std::string_view key) {
  // A raw-bytes request, a payload that is no object and a missing key all give nullptr; a key
  // present with the value null gives a pointer to that null.
  if (!payload || !payload->is_object()) return nullptr;
  auto it = payload->find(key);
  return it == payload->end() ? nullptr : &*it;
}

Answer panic_answer(std::string_view command, std::string_view what) {
  // The cause goes to the log alone; the caller is told just the command's name.
  log::error("lumora_lib", "[PANIC] command {}: {}", command, what);
  return Answer::failure(fmt::format("internal error in command {}", command));
}

const CommandEntry* CommandRegistry::find(std::string_view name) const noexcept {
  if (name.size() < MIN_COMMAND_NAME || name.size() > MAX_COMMAND_NAME) return nullptr;
  auto it = by_name_.find(name);
  return it == by_name_.end() ? nullptr : it->second;
}

void CommandRegistry::insert(std::unique_ptr<CommandEntry> e) {
  if (e->name.size() < MIN_COMMAND_NAME || e->name.size() > MAX_COMMAND_NAME)
    throw std::logic_error("command name length out of range: " + e->name);
  std::string_view key = e->name;  // owned by the entry, which never moves
  // A name already present leaves the map as it was, and the new entry is dropped with the throw.
  if (!by_name_.emplace(key, e.get()).second) throw std::logic_error("command registered twice: " + e->name);
  entries_.push_back(std::move(e));
}

}  // namespace lumora::dispatch
