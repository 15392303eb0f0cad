/*
 * Words a type mismatch for the typed readers, naming the found value through json_strict so that
 * both layers agree.
 */
#include "base/json_read.hpp"

#include "base/json_strict.hpp"

namespace lumora::json_read {

std::string describe(const nlohmann::json& v) { return json_strict::describe(v); }

std::string invalid_type(const nlohmann::json& found, std::string_view expected) {
  std::string out = "invalid type: ";
  out += describe(found);
  out += ", expected ";
  out += expected;
  return out;
}

}  // namespace lumora::json_read
