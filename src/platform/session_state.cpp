/*
 * Turns the record of a previous session into either JSON form through one shared template, and
 * reports whether such a record is stored.
 */
#include "platform/session_state.hpp"

#include <nlohmann/json.hpp>

namespace lumora::platform {

namespace {

template <class Json>
void fill(Json& j, const PreviousSessionInfo& info) {
  j = Json::object();
  j["pid"] = info.pid;
  j["startedAtUnixMs"] = info.startedAtUnixMs;
  j["detectedAtUnixMs"] = info.detectedAtUnixMs;
}

}  // namespace

void to_json(nlohmann::json& j, const PreviousSessionInfo& info) { fill(j, info); }
void to_json(nlohmann::ordered_json& j, const PreviousSessionInfo& info) { fill(j, info); }

bool previous_session_unclean(PreviousSessionState& state) {
  auto guard = state.info.lock();
  // A poisoned lock reads as no record rather than as a failure.
  if (guard.poisoned()) return false;
  return guard->has_value();
}

}  // namespace lumora::platform
