/*
 * Converts links between their shapes: the wire text of a kind, the two link records, a result row
 * or insert parameters of entity_link, and JSON. A request comes in through new_link_from_json,
 * which fills a NewLink, and to_entity_link turns that into the record the insert code takes. On
 * the way out link_from_row fills an EntityLink from a stepped statement and append_link_json
 * writes it as text. The kind stays plain text in both records, so a row whose kind is not in the
 * table below still maps and prints.
 */
#include "links/link_types.hpp"

#include <array>

#include "base/json_strict.hpp"
#include "db/entity_json.hpp"

namespace lumora::links {

namespace {
// Indexed by LinkKind::Value, so the texts must stay in the order of the enumerators: MemberOf is
// 0 and gives "member-of", References is 4 and gives "references".
constexpr std::array<std::string_view, 5> WIRE = {"member-of", "derived-from", "placed-in-canvas", "cross-ref",
                                                  "references"};
}  // namespace

std::optional<LinkKind> LinkKind::from_wire(std::string_view text) noexcept {
  // The index of the match becomes the enumerator: "cross-ref" is found at index 3 and gives
  // CrossRef.
  for (std::size_t i = 0; i < WIRE.size(); ++i)
    if (WIRE[i] == text) return LinkKind(static_cast<Value>(i));
  return std::nullopt;
}

std::string_view LinkKind::wire() const noexcept { return WIRE[value_]; }

void append_link_json(const EntityLink& link, std::string& out) {
  // The comma goes before the key, so an optional field that is left out leaves no stray comma
  // behind.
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
  // Written by hand because field would quote the number. The comma can be part of the literal
  // since id comes before it in the object.
  if (link.position) {
    out += ",\"position\":";
    out += std::to_string(*link.position);
  }
  field("createdAt", link.createdAt);
  field("updatedAt", link.updatedAt);
  if (link.deletedAt) field("deletedAt", *link.deletedAt);
  out.push_back('}');
}

std::string link_json(const EntityLink& link) {
  std::string out;
  append_link_json(link, out);
  return out;
}

// The caller has already stepped st onto a row. Nothing here steps or resets it, so a loop can
// call this once per row.
Result<EntityLink, db::DbError> link_from_row(db::Statement& st) {
  using R = Result<EntityLink, db::DbError>;
  EntityLink l;
  auto text = [&](std::string_view name, std::string& out) -> db::DbStatus {
    auto i = st.column_index(name);
    if (!i) return Err<db::DbError>{std::move(i).error()};
    auto v = st.get_text(*i);
    if (!v) return Err<db::DbError>{std::move(v).error()};
    // Copied at once, because SQLite's column text lasts no longer than the current row.
    out.assign(*v);
    return {};
  };
  for (auto [name, field] : {std::pair<std::string_view, std::string*>{"id", &l.id},
                             {"workspaceId", &l.workspaceId},
                             {"fromId", &l.fromId},
                             {"toId", &l.toId},
                             {"kind", &l.kind},
                             {"createdAt", &l.createdAt},
                             {"updatedAt", &l.updatedAt}})
    if (auto r = text(name, *field); !r) return R(Err<db::DbError>{r.error()});
  auto pi = st.column_index("position");
  if (!pi) return R(Err<db::DbError>{std::move(pi).error()});
  auto pos = st.get_optional_int64(*pi);
  if (!pos) return R(Err<db::DbError>{std::move(pos).error()});
  l.position = *pos;
  auto di = st.column_index("deletedAt");
  if (!di) return R(Err<db::DbError>{std::move(di).error()});
  auto del = st.get_optional_text(*di);
  if (!del) return R(Err<db::DbError>{std::move(del).error()});
  // The outer level is the success of the read, the inner one whether the column is NULL. NULL
  // leaves deletedAt absent, which marks a live link.
  if (*del) l.deletedAt = std::string(**del);
  return l;
}

std::vector<db::Value> new_link_params(const EntityLink& link) {
  std::vector<db::Value> v;
  v.reserve(9);
  v.emplace_back(link.id);
  v.emplace_back(link.workspaceId);
  v.emplace_back(link.fromId);
  v.emplace_back(link.toId);
  v.emplace_back(link.kind);
  // An absent value still takes its slot; leaving it out would shift the times that follow into
  // the wrong parameters.
  if (link.position) v.emplace_back(*link.position);
  else v.emplace_back(std::monostate{});
  v.emplace_back(link.createdAt);
  v.emplace_back(link.updatedAt);
  if (link.deletedAt) v.emplace_back(*link.deletedAt);
  else v.emplace_back(std::monostate{});
  return v;
}

EntityLink to_entity_link(const NewLink& n) {
  return EntityLink{n.id, n.workspaceId, n.fromId, n.toId, n.kind, n.position, n.createdAt, n.updatedAt, std::nullopt};
}

Result<NewLink, std::string> new_link_from_json(const nlohmann::json& v) {
  static constexpr std::array<std::string_view, 8> keys = {"id",       "workspaceId", "fromId",    "toId",
                                                           "kind",     "position",    "createdAt", "updatedAt"};
  // Runs parallel to keys, and the case numbers below index the same list. Index 5, position, is
  // the one field that may be missing.
  static constexpr std::array<bool, 8> required = {true, true, true, true, true, false, true, true};
  static constexpr std::array<bool, 8> defaulted = {};
  NewLink l;
  auto c = json_strict::Cursor::over_value(v);
  auto r = json_strict::read_record(c, {"NewLink", keys, required, defaulted, true, nullptr},
                                    [&](std::size_t i, json_strict::Cursor& cc) -> json_strict::Status {
                                      switch (i) {
                                        case 0: return json_strict::read_string(cc, l.id);
                                        case 1: return json_strict::read_string(cc, l.workspaceId);
                                        case 2: return json_strict::read_string(cc, l.fromId);
                                        case 3: return json_strict::read_string(cc, l.toId);
                                        case 4: return json_strict::read_string(cc, l.kind);
                                        case 5: return json_strict::read_optional_i64(cc, l.position);
                                        case 6: return json_strict::read_string(cc, l.createdAt);
                                        default: return json_strict::read_string(cc, l.updatedAt);
                                      }
                                    });
  if (!r) return err(r.error());
  return l;
}

}  // namespace lumora::links
