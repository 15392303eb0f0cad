// Link kinds and the two link records: a row of entity_link and the record
// the interface creates one with. The table takes any kind text; only the
// kinds known here get the rules of the link commands.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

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

}  // namespace lumora::links
