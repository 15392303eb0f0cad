/*
 * Reads a search scope from JSON and turns it into SQL conditions with values to bind. Both read
 * functions end in the cursor form, where one callback fills the scope field by field.
 * compile_scope then appends condition text to one vector and values to another. The placeholders
 * are positional, so the two must grow in step and the caller has to bind the values in vector
 * order.
 */
#include "search/search_scope.hpp"

#include <array>

#include <nlohmann/json.hpp>

#include "base/json_write.hpp"

namespace lumora::search {

using json_strict::Cursor;
using json_strict::Kind;
using json_strict::Status;

namespace {

// The order is a contract: a name's position is the index the switch in read_search_scope works
// on. Moving a name without its case would put the value in another field.
constexpr std::array<std::string_view, 5> SCOPE_KEYS = {"parentId", "path", "subfolderDepth", "ids", "rootId"};
constexpr std::array<bool, 5> ALL_DEFAULTED = {true, true, true, true, true};

// Null and an empty array differ: null clears the list, so compile_scope adds no id condition,
// while [] leaves a list that is set but empty and matches nothing. The list is built aside, so a
// bad element leaves out as it was.
Status read_string_list(Cursor& c, std::optional<std::vector<std::string>>& out) {
  auto k = c.peek();
  if (!k) return err(k.error());
  if (*k == Kind::Null) {
    c.take_null();
    out.reset();
    return {};
  }
  std::vector<std::string> list;
  auto s = json_strict::read_sequence(c, [&](Cursor& e) -> Status {
    std::string v;
    if (auto r = json_strict::read_string(e, v); !r) return r;
    list.push_back(std::move(v));
    return {};
  });
  if (!s) return s;
  out = std::move(list);
  return {};
}

// The subtree walk: live folders of depth 0..subfolderDepth below the scope
// folder; items of any of them, and the folders of depth 1 or more. Each
// row has one parent, so a folder is reached again only round a cycle
// through the scope folder itself (a stored A-under-B-under-A): the walk
// never steps back onto it and so visits each folder once, whatever depth
// is asked. Parameters: the folder, the folder again, the depth.
constexpr std::string_view SUBTREE_WALK =
    "WITH RECURSIVE subtree(sid, sdepth) AS (SELECT ?, 0 UNION ALL SELECT ent.id, subtree.sdepth + 1 FROM entities "
    "ent JOIN subtree ON ent.parentId = subtree.sid WHERE ent.kind = 'directory' AND ent.deletedAt IS NULL AND "
    "ent.id <> ? AND subtree.sdepth < ?) SELECT sid FROM subtree";

}  // namespace

Result<SearchScope, std::string> read_search_scope(Cursor& c) {
  SearchScope s;
  json_strict::RecordShape shape{"SearchScope", SCOPE_KEYS, {}, ALL_DEFAULTED, true, nullptr};
  auto r = json_strict::read_record(c, shape, [&](std::size_t i, Cursor& cc) -> Status {
    switch (i) {
      case 0: {
        auto k = cc.peek();
        if (!k) return err(k.error());
        if (*k == Kind::Null) {
          cc.take_null();
          // Sets the outer optional and leaves the inner one empty, which means top level.
          // Assigning nullopt would clear the outer one and read as no parent condition at all.
          s.parentId.emplace(std::nullopt);
          return {};
        }
        std::string id;
        if (auto rr = json_strict::read_string(cc, id); !rr) return rr;
        s.parentId.emplace(std::move(id));
        return {};
      }
      case 1: return json_strict::read_optional_string(cc, s.path);
      case 2: {
        auto k = cc.peek();
        if (!k) return err(k.error());
        if (*k == Kind::Null) {
          cc.take_null();
          s.subfolderDepth.reset();
          return {};
        }
        std::uint32_t d = 0;
        if (auto rr = json_strict::read_unsigned(cc, "u32", d); !rr) return rr;
        // A depth of 0 is stored as given, but compile_scope treats it like an unset one: direct
        // children of the folder.
        s.subfolderDepth = d;
        return {};
      }
      case 3: return read_string_list(cc, s.ids);
      default: return json_strict::read_optional_string(cc, s.rootId);
    }
  });
  if (!r) return err(r.error());
  return s;
}

Result<SearchScope, std::string> read_search_scope(const nlohmann::json& v) {
  auto c = Cursor::over_value(v);
  return read_search_scope(c);
}

std::string column(std::string_view alias, std::string_view name) {
  std::string out;
  out.reserve(alias.size() + name.size() + 1);
  if (!alias.empty()) {
    out += alias;
    out += '.';
  }
  out += name;
  return out;
}

std::string in_json_list(const std::string& column, const std::vector<std::string>& values,
                         std::vector<db::Value>& params) {
  params.emplace_back(json_write::dump(nlohmann::json(values)));
  return column + " IN (SELECT value FROM json_each(?))";
}

void compile_scope(const SearchScope& scope, std::string_view workspace_id, std::string_view alias,
                   std::vector<std::string>& conditions, std::vector<db::Value>& params) {
  const auto c = [&](std::string_view name) { return column(alias, name); };
  if (scope.top_level()) {
    conditions.push_back(c("parentId") + " IS NULL");
  } else if (scope.parent_unset()) {
    // The path counts only while parentId is unset; beside a folder or a null parentId it adds no
    // condition.
    if (scope.path) {
      conditions.push_back(c("path") + " LIKE ? || '%'");
      params.emplace_back(*scope.path);
    }
  } else if (scope.subfolderDepth && *scope.subfolderDepth >= 1) {
    // With depth 1 on folder A, which holds file f and folder B, where B holds file g and folder
    // C, the walk yields A at 0 and B at 1. So f, g and B match, while A itself and C do not.
    const std::string& folder = *scope.folder();
    const auto depth = static_cast<std::int64_t>(*scope.subfolderDepth);
    std::string cond = "((";
    cond += c("kind");
    cond += " <> 'directory' AND ";
    cond += c("parentId");
    cond += " IN (";
    cond += SUBTREE_WALK;
    cond += ")) OR (";
    cond += c("kind");
    cond += " = 'directory' AND ";
    cond += c("id");
    cond += " IN (";
    cond += SUBTREE_WALK;
    // This lands on the walk's closing SELECT, so SUBTREE_WALK has to end without a WHERE of its
    // own.
    cond += " WHERE sdepth >= 1)))";
    conditions.push_back(std::move(cond));
    // The walk's text stands in the condition twice with three placeholders each, so six values
    // are bound.
    for (int walk = 0; walk < 2; ++walk) {
      params.emplace_back(folder);
      params.emplace_back(folder);
      params.emplace_back(depth);
    }
  } else {
    conditions.push_back(c("parentId") + " = ?");
    params.emplace_back(*scope.folder());
  }
  if (scope.ids) {
    if (scope.ids->empty()) {
      // An empty list must match no row. The constant condition has no placeholder, so no value is
      // pushed.
      conditions.emplace_back("1=0");
    } else {
      conditions.push_back(in_json_list(c("id"), *scope.ids, params));
    }
  }
  if (scope.rootId) {
    // The workspace's own id as root also takes rows without a root. Both forms hold one
    // placeholder, so the single push below serves either.
    if (*scope.rootId == workspace_id) conditions.push_back("(" + c("rootId") + " = ? OR " + c("rootId") + " IS NULL)");
    else conditions.push_back(c("rootId") + " = ?");
    params.emplace_back(*scope.rootId);
  }
}

}  // namespace lumora::search
