// Routing one request by name to its handler, on the right thread.
//
// Synchronous commands run on the main thread, one at a time; the others
// run on the elastic command pool (inline when the caller is already one of
// its workers, as the transport's request threads are). Every taken request
// is answered exactly once; a declined one is left to the caller, which
// answers "Command <name> not found".
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "dispatch/registry.hpp"
#include "platform/app.hpp"
#include "platform/transport.hpp"

namespace lumora::dispatch {

struct CommandRequest {
  std::string name;
  std::optional<nlohmann::json> payload;  // nullopt: a raw byte body
  std::string window_label = "main";
  std::function<void(Answer)> reply;
};

std::string not_found_text(std::string_view name);

// Hands one answer from the thread that ran a command to the thread that
// waits to send it: one atomic word and a futex wake, no lock, no shared
// future state. The waiter does not spin: with every core busy (indexing
// runs on all of them) a spinning waiter only delays the main thread.
class AnswerSlot {
 public:
  // Called once.
  void set(Answer answer);
  // Blocks until set() was called; returns the answer once.
  Answer wait();

 private:
  std::atomic<std::uint32_t> state_{0};  // 0 waiting, 1 answered
  Answer answer_;
};

class Dispatcher : public platform::CommandHandler {
 public:
  Dispatcher(const CommandRegistry& registry, platform::App& app) : registry_(registry), app_(app) {}

  // The transport's side: a request by name, answered through an AnswerSlot.
  bool has_command(const std::string& name) const override { return registry_.find(name) != nullptr; }
  std::string not_found(const std::string& name) const override { return not_found_text(name); }
  std::string invalid_args(const std::string& name, std::string_view key, std::string_view detail) const override {
    return dispatch::invalid_args(key, name, detail);
  }
  std::optional<Reply> call(std::string name, nlohmann::json payload, std::string window_label) override;

  // True when taken (the reply will be called); false when declined, with
  // the request left untouched.
  bool dispatch(CommandRequest& request);
  const CommandRegistry& registry() const { return registry_; }

 private:
  const CommandRegistry& registry_;
  platform::App& app_;
};

}  // namespace lumora::dispatch
