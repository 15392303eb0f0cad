// Routing one request by name to its handler, on the right thread.
//
// Synchronous commands run on the main thread, one at a time; the others
// run on the elastic command pool (inline when the caller is already one of
// its workers, as the transport's request threads are). Every taken request
// is answered exactly once; a declined one is left to the caller, which
// answers "Command <name> not found".
#pragma once
#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "dispatch/registry.hpp"
#include "platform/app.hpp"

namespace lumora::dispatch {

struct CommandRequest {
  std::string name;
  std::optional<nlohmann::json> payload;  // nullopt: a raw byte body
  std::string window_label = "main";
  std::function<void(Answer)> reply;
};

std::string not_found_text(std::string_view name);

class Dispatcher {
 public:
  Dispatcher(const CommandRegistry& registry, platform::App& app) : registry_(registry), app_(app) {}

  // True when taken (the reply will be called); false when declined, with
  // the request left untouched.
  bool dispatch(CommandRequest& request);
  const CommandRegistry& registry() const { return registry_; }

 private:
  const CommandRegistry& registry_;
  platform::App& app_;
};

}  // namespace lumora::dispatch
