// Why the request this thread serves should stop: its client has gone or it
// ran past its deadline. The server installs a check around each command;
// long reads ask it from the database engine's progress callback, so a
// runaway statement gives its connection back instead of holding it.
#pragma once
#include <chrono>
#include <functional>
#include <optional>
#include <string>

namespace lumora::request_stop {

// The reason to stop, or nullopt to go on. Called often: keep it cheap.
using Check = std::function<std::optional<std::string>()>;

// Installs a check for this thread while it lives; scopes nest.
class Scope {
 public:
  explicit Scope(Check check);
  ~Scope();
  Scope(const Scope&) = delete;
  Scope& operator=(const Scope&) = delete;

 private:
  Check check_;
  Scope* outer_;
  std::optional<std::string> reason_;
  friend std::optional<std::string> reason();
  friend const std::string* stopped_reason();
};

// Asks the innermost check; a reason once given stays given.
std::optional<std::string> reason();
// The reason already given to this thread's innermost scope, or null.
const std::string* stopped_reason();

// The check of a deadline: "it ran past its <n> s deadline" after `limit`.
Check deadline_check(std::chrono::steady_clock::time_point until, std::chrono::milliseconds limit);

}  // namespace lumora::request_stop
