// Link kinds and the two link records: a row of entity_link and the record
// the interface creates one with. The table takes any kind text; only the
// kinds known here get the rules of the link commands.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/result.hpp"
#include "db/error.hpp"
#include "db/sqlite.hpp"

namespace lumora::links {

class LinkKind {
 public:
  enum Value : std::uint8_t { MemberOf, DerivedFrom, PlacedInCanvas, CrossRef, References };

  constexpr LinkKind(Value v) : value_(v) {}  // NOLINT: a kind is its value
  // Byte-exact: no trimming, no case folding.
  static std::optional<LinkKind> from_wire(std::string_view text) noexcept;
  std::string_view wire() const noexcept;
  constexpr Value value() const noexcept { return value_; }
  constexpr bool operator==(const LinkKind&) const = default;

 private:
  Value value_;
};

// A link to be created, as the interface sends it.
struct NewLink {
  std::string id;
  std::string workspaceId;
  std::string fromId;
  std::string toId;
  std::string kind;
  std::optional<std::int64_t> position;
  std::string createdAt;
  std::string updatedAt;
};

// One row of entity_link.
struct EntityLink {
  std::string id;
  std::string workspaceId;
  std::string fromId;
  std::string toId;
  std::string kind;
  std::optional<std::int64_t> position;
  std::string createdAt;
  std::string updatedAt;
  std::optional<std::string> deletedAt;
  bool operator==(const EntityLink&) const = default;
};

// The JSON object of a link, keys in column order; position and deletedAt
// left out when absent. Appended to out.
void append_link_json(const EntityLink& link, std::string& out);
std::string link_json(const EntityLink& link);

// The row's nine columns, read by name; a missing column or a value of
// another type fails the mapping.
Result<EntityLink, db::DbError> link_from_row(db::Statement& st);
// The nine insert parameters in column order.
std::vector<db::Value> new_link_params(const EntityLink& link);
// The eight fields copied, deletedAt absent.
EntityLink to_entity_link(const NewLink& link);

// Object or array form of the eight fields ("struct NewLink with 8 elements").
Result<NewLink, std::string> new_link_from_json(const nlohmann::json& v);

}  // namespace lumora::links

#include "base/json_read.hpp"
namespace lumora::json_read {
template <>
struct Reader<links::NewLink> {
  static std::string expected() { return "struct NewLink"; }
  static Result<links::NewLink> read(const nlohmann::json& v) { return links::new_link_from_json(v); }
};
}  // namespace lumora::json_read
