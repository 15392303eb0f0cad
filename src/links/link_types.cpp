#include "links/link_types.hpp"

#include <array>

#include "db/entity_json.hpp"

namespace lumora::links {

namespace {
constexpr std::array<std::string_view, 5> WIRE = {"member-of", "derived-from", "placed-in-canvas", "cross-ref",
                                                  "references"};
}  // namespace

std::optional<LinkKind> LinkKind::from_wire(std::string_view text) noexcept {
  for (std::size_t i = 0; i < WIRE.size(); ++i)
    if (WIRE[i] == text) return LinkKind(static_cast<Value>(i));
  return std::nullopt;
}

std::string_view LinkKind::wire() const noexcept { return WIRE[value_]; }

void append_link_json(const EntityLink& link, std::string& out) {
  auto field = [&](std::string_view key, std::string_view value, bool first = false) {
    if (!first) out.push_back(',');
    db::append_json_string(key, out);
    out.push_back(':');
    db::append_json_string(value, out);
  };
  out.push_back('{');
  field("id", link.id, true);
  field("workspaceId", link.workspaceId);
  field("fromId", link.fromId);
  field("toId", link.toId);
  field("kind", link.kind);
  if (link.position) {
    out += ",\"position\":";
    out += std::to_string(*link.position);
  }
  field("createdAt", link.createdAt);
  field("updatedAt", link.updatedAt);
  if (link.deletedAt) field("deletedAt", *link.deletedAt);
  out.push_back('}');
}

}  // namespace lumora::links
