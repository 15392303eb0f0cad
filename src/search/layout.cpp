/*
 * Builds the SQL behind the grid and writes the answers as JSON text. run_layout turns a request
 * into WHERE conditions and an ORDER BY, reads rows through run_rows, then folds, ranks and
 * serialises them; the two look-ups at the end start from ids instead. The select list and
 * read_row are tied by column position alone, and condition texts and their parameter vector have
 * to grow in step, since values are bound by position. A failed prepare, bind or step is returned
 * as an error rather than a shortened array, save for one fallback from the speed index to the
 * sorting statement.
 */
#include "search/layout.hpp"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>
#include <sqlite3.h>
#include <nlohmann/json.hpp>

#include "base/json_write.hpp"
#include "db/commands/get.hpp"
#include "db/entity_json.hpp"
#include "db/entity_row.hpp"
#include "db/schema.hpp"
#include "db/speed_indexes.hpp"
#include "search/color_match.hpp"

namespace lumora::search {

using db::DbError;
using db::Value;
using db::commands::DuplicatePlan;

namespace {

// A list of ids bound as one JSON array in ?1: any length stays far below
// the engine's parameter limit (a selection of 100,000 images).
constexpr std::string_view ID_LIST = "SELECT value FROM json_each(?1)";

// The ids a and b become the text ["a","b"] in parameter 1, which json_each in ID_LIST unfolds
// into one row per id. The index is fixed, so a statement using this must keep ?1 for the list. An
// empty list binds [] and matches nothing.
Result<void, DbError> bind_id_list(db::Statement& st, const std::vector<std::string>& values) {
  if (auto r = st.bind_text(1, json_write::dump(nlohmann::json(values))); !r) return Err<DbError>{std::move(r).error()};
  return {};
}

// Fills consecutive parameters: first = 2 with three values sets ?2, ?3 and ?4. The vector must
// therefore follow the order of the placeholders in the text.
Result<void, DbError> bind_values(db::Statement& st, int first, const std::vector<Value>& values) {
  int i = first;
  for (const auto& v : values)
    if (auto r = st.bind(i++, v); !r) return Err<DbError>{std::move(r).error()};
  return {};
}

// Returns an empty string for no conditions. run_layout puts the result straight after WHERE, or
// after the MATCH test and its AND, so the statement needs at least one condition to parse.
std::string join_and(const std::vector<std::string>& conds) {
  std::string s;
  for (std::size_t i = 0; i < conds.size(); ++i) {
    if (i) s += " AND ";
    s += conds[i];
  }
  return s;
}

// A column's value when it has the type asked for; anything else stored
// there (a blob, text for a number) is read as absent: one bad value costs
// its own field, never the whole grid.
std::optional<std::int64_t> int_or_absent(const db::Statement& st, int i) {
  // SQLite's own integer read converts: the text 'abc' would arrive as 0. Testing the stored type
  // first keeps such a value, and NULL, apart from a real 0.
  auto t = st.column_type(i);
  if (!t || *t != db::ColumnType::Integer) return std::nullopt;
  auto v = st.get_int64(i);
  return v ? std::optional<std::int64_t>(*v) : std::nullopt;
}

// The text is copied into a string of its own, since SQLite's column memory lasts only until the
// statement steps on or is reset.
std::optional<std::string> text_or_absent(const db::Statement& st, int i) {
  auto t = st.column_type(i);
  if (!t || *t != db::ColumnType::Text) return std::nullopt;
  auto v = st.get_text(i);
  return v ? std::optional<std::string>(std::string(*v)) : std::nullopt;
}

// One row of a layout statement, by position; visualFeatures (column 9)
// only in colour mode. False for a row without a text id (an archive of an
// older build could leave one): it has no cell to stand in.
bool read_row(const db::Statement& st, LayoutRow& row, std::optional<std::string>* features) {
  auto id = text_or_absent(st, 0);
  if (!id) return false;
  row.id = std::move(*id);
  // The CASE in column_texts ends in ELSE 'image'; the fallback here repeats that default.
  row.itemType = text_or_absent(st, 1).value_or("image");
  row.width = int_or_absent(st, 2);
  row.height = int_or_absent(st, 3);
  // The first palette element, when it is a text; a palette of another
  // shape shows no colour rather than failing the whole grid.
  row.primaryColor = text_or_absent(st, 4);
  // Columns 5 to 7 are subqueries that give 1, or NULL when no link is found, so the test is for
  // not-NULL and the value is ignored. Their order must match the one column_texts writes into
  // `flags`.
  for (int c = 5; c <= 7; ++c) {
    auto t = st.column_type(c);
    (c == 5 ? row.hasDerivedFromLink : c == 6 ? row.hasAnyLink : row.hasPlacedInCanvasLink) =
        t && *t != db::ColumnType::Null;
  }
  row.containerId = text_or_absent(st, 8);
  // Column 9 exists only if the caller added visualFeatures to the select list, so `features` may
  // be non-null only for such a statement.
  if (features) *features = text_or_absent(st, 9);
  return true;
}

// A group cell takes its id from the container, so `group` may be set only for a row that has a
// containerId. Width, height and colour still come from that row, the first member met, while the
// three link flags are written as false because they would describe that one member and not the
// group.
void write_descriptor(const LayoutRow& r, bool group, bool in_group, std::string& out) {
  out += "{\"id\":";
  db::append_json_string(group ? *r.containerId : r.id, out);
  out += ",\"itemType\":";
  if (group) out += "\"group\"";
  else db::append_json_string(r.itemType, out);
  out += ",\"width\":";
  out += r.width ? std::to_string(*r.width) : "null";
  out += ",\"height\":";
  out += r.height ? std::to_string(*r.height) : "null";
  out += ",\"primaryColor\":";
  if (r.primaryColor) db::append_json_string(*r.primaryColor, out);
  else out += "null";
  // The key is written without escaping, so it has to be a plain literal as in the calls below.
  const auto flag = [&](std::string_view key, bool v) {
    out += ",\"";
    out += key;
    out += "\":";
    out += v ? "true" : "false";
  };
  flag("hasDerivedFromLink", !group && r.hasDerivedFromLink);
  flag("hasAnyLink", !group && r.hasAnyLink);
  flag("hasPlacedInCanvasLink", !group && r.hasPlacedInCanvasLink);
  flag("isInGroup", in_group);
  out += '}';
}

// The parts of the select list that depend on the table alias. `item_type` is a bare expression
// that gets its AS name later; `flags` already carries its names and holds containerId after the
// three link flags.
struct Statements {
  std::string item_type, flags;
};

// Alias "e" gives the prefix "e." and the id "e.id". Without an alias the id is still spelled
// entities.id: it ends up inside subqueries over entity_link, which has an id column of its own,
// and a bare id there would mean the link's.
Statements column_texts(std::string_view alias) {
  const std::string p = alias.empty() ? std::string() : std::string(alias) + ".";
  const std::string id = alias.empty() ? std::string("entities.id") : p + "id";
  Statements s;
  // The first branch that matches wins, so a directory stays one whatever its fileType. A file
  // that is not a canvas, a video for instance, is reported as image.
  s.item_type = "CASE WHEN " + p + "kind = 'directory' THEN 'directory' WHEN " + p +
                "fileType = 'canvas' THEN 'canvas' ELSE 'image' END";
  s.flags = derived_from_column(id) + ", " + any_link_column(id) + ", " + placed_in_canvas_column(id) + ", " +
            container_column(id);
  return s;
}

// The first palette colour; json_valid keeps one malformed palette from
// failing the statement.
std::string primary_colour(std::string_view p) {
  // There is no ELSE, so a missing or malformed palette gives NULL. For ["#aa0000","#00ff00"] the
  // result is #aa0000, and for an empty array NULL. The validity test has to come first in the
  // CASE, because json_extract raises an error on malformed JSON.
  return fmt::format("CASE WHEN json_valid({0}colorPalette) THEN json_extract({0}colorPalette, '$[0]') END AS primaryColor",
                     p);
}

// Binding order is the match text (full text only), then `params`, then the limit. With three
// params the limit is ?5 in full-text mode and ?4 otherwise, and the LIMIT text the callers build
// must name that same number. Without `limit` nothing is bound for it, so the SQL must have no
// such placeholder.
Result<std::vector<LayoutRow>, DbError> run_rows(db::WorkspaceDb& db, const std::string& sql, const FullTextPart& fts,
                                                 bool full_text, const std::vector<Value>& params,
                                                 std::optional<std::int64_t> limit,
                                                 std::vector<std::optional<std::string>>* features) {
  auto reader = db.checkout_reader();
  if (!reader) return Err<DbError>{std::move(reader).error()};
  // Declared after `reader`, the statement is destroyed before it, while its connection is still
  // held.
  auto st = (*reader)->prepare_cached(sql);
  if (!st) return Err<DbError>{std::move(st).error()};
  int first = 1;
  if (full_text) {
    if (auto r = st->bind_text(1, fts.match); !r) return Err<DbError>{std::move(r).error()};
    first = 2;
  }
  if (auto r = bind_values(*st, first, params); !r) return Err<DbError>{std::move(r).error()};
  if (limit) {
    if (auto r = st->bind_int64(first + static_cast<int>(params.size()), *limit); !r)
      return Err<DbError>{std::move(r).error()};
  }
  std::vector<LayoutRow> rows;
  // Only a hint: a limit of 50000 reserves 4096 rows and the vector grows from there. A negative
  // limit would become a huge size in the cast; the callers pass values taken from an unsigned
  // limit.
  if (limit) rows.reserve(static_cast<std::size_t>(std::min<std::int64_t>(*limit, 4096)));
  for (;;) {
    auto more = st->step();
    if (!more) return Err<DbError>{std::move(more).error()};
    if (!*more) return rows;
    LayoutRow row;
    std::optional<std::string> f;
    // A row without an id is dropped before either vector is touched, so features[i] always
    // belongs to rows[i]. run_layout indexes both with the same i. Such a row has still used up
    // one place of the SQL LIMIT.
    if (!read_row(*st, row, features ? &f : nullptr)) continue;
    rows.push_back(std::move(row));
    if (features) features->push_back(std::move(f));
  }
}

}  // namespace

// The order is a contract with read_row: 0 id, 1 item_type, 2 width, 3 height, 4 primaryColor, 5
// to 7 link flags, 8 containerId. A column added here moves visualFeatures, which run_layout
// appends as column 9, so both readers of that position must move with it.
std::string layout_select_list(std::string_view alias) {
  const std::string p = alias.empty() ? std::string() : std::string(alias) + ".";
  const Statements cols = column_texts(alias);
  return fmt::format("{}id, {} AS item_type, {}width, {}height, {}, {}", p, cols.item_type, p, p, primary_colour(p),
                     cols.flags);
}

// `id` is pasted into the SQL as an expression, such as e.id, and is not a value to compare with.
// Only links that start at the entity count, and LIMIT 1 stops at the first live one.
std::string derived_from_column(std::string_view id) {
  return fmt::format(
      "(SELECT 1 FROM entity_link el WHERE el.fromId = {} AND el.kind = 'derived-from' AND el.deletedAt IS NULL "
      "LIMIT 1) AS hasDerivedFromLink",
      id);
}
// COALESCE stops at the first non-NULL argument, so the look-up by toId runs only when the one by
// fromId found nothing. Unlike the other two flags, this one counts links in both directions.
std::string any_link_column(std::string_view id) {
  // Two indexed look-ups: one subquery over "fromId = x OR toId = x" walks
  // every cross-ref and references link for every row.
  return fmt::format(
      "COALESCE((SELECT 1 FROM entity_link el WHERE el.fromId = {0} AND el.kind IN ('cross-ref', 'references') AND "
      "el.deletedAt IS NULL LIMIT 1), (SELECT 1 FROM entity_link el WHERE el.toId = {0} AND el.kind IN ('cross-ref', "
      "'references') AND el.deletedAt IS NULL LIMIT 1)) AS hasAnyLink",
      id);
}
// The flag marks the entity at the fromId end of the link; being the toId end does not set it.
std::string placed_in_canvas_column(std::string_view id) {
  return fmt::format(
      "(SELECT 1 FROM entity_link el WHERE el.fromId = {} AND el.kind = 'placed-in-canvas' AND el.deletedAt IS NULL "
      "LIMIT 1) AS hasPlacedInCanvasLink",
      id);
}
// An entity in several containers is given exactly one. Of links at positions 3, NULL and 1 the
// one at 1 wins; equal positions fall to the older link and then to the smaller id, so the choice
// does not change between runs. get_link_container_items sorts members by the same keys.
std::string container_column(std::string_view id) {
  return fmt::format(
      "(SELECT el.toId FROM entity_link el WHERE el.fromId = {} AND el.kind = 'member-of' AND el.deletedAt IS NULL "
      "ORDER BY el.position ASC NULLS LAST, el.createdAt ASC, el.id ASC LIMIT 1) AS containerId",
      id);
}

// Each block that adds a condition with placeholders adds its parameters at once, in the same
// order: filters, full text, duplicates. The content conditions are constant text and add none.
SearchConditions build_layout_where(const std::vector<SearchFilter>& filters, std::string_view workspace_id,
                                    const std::optional<SearchScope>& scope, bool trash,
                                    const std::optional<std::string>& content_filter, const FullTextPart& full_text,
                                    const DuplicatePlan& plan, std::string_view alias) {
  SearchConditions w = compile_search_filters(filters, workspace_id, scope, alias);
  // Relies on compile_search_filters putting its deletedAt test at index 0. That test is replaced
  // and not joined by a second one, since both together would match no row. The new text has no
  // placeholder, so the numbering of the later parameters holds only if the old one had none
  // either.
  if (trash && !w.conditions.empty()) w.conditions[0] = column(alias, "deletedAt") + " IS NOT NULL";
  const std::string p = alias.empty() ? std::string() : std::string(alias) + ".";
  // "images" asks for fileType = 'image' exactly, which is narrower than the itemType image that
  // other files fall back to.
  if (content_filter) {
    if (*content_filter == "folders") w.conditions.push_back(p + "kind = 'directory'");
    else if (*content_filter == "images") w.conditions.push_back(p + "kind = 'file' AND " + p + "fileType = 'image'");
    else if (*content_filter == "canvas") w.conditions.push_back(p + "kind = 'file' AND " + p + "fileType = 'canvas'");
  }
  if (full_text.condition) {
    w.conditions.push_back(*full_text.condition);
    w.params.insert(w.params.end(), full_text.params.begin(), full_text.params.end());
  }
  if (auto dup = db::commands::duplicate_group_lookup(plan, alias)) {
    w.conditions.push_back(std::move(dup->text));
    w.params.insert(w.params.end(), dup->params.begin(), dup->params.end());
  }
  return w;
}

// Takes one of three routes: a colour target reads all matches and tests them in memory, a match
// text joins the full-text table, and the rest run plain statements. All three then share the
// folding, ranking and writing below. The limit counts rows before folding, so the array can be
// shorter: ten rows, four of them in one container, give seven cells.
Result<std::string, DbError> run_layout(db::WorkspaceDb& db, const LayoutRequest& rq,
                                        db::commands::DuplicateSnapshot snapshot, SearchForm form) {
  const FullTextPart fts = plan_full_text(rq.query, true, rq.freeTextTagIds);
  const bool full_text = !fts.match.empty();
  auto dup = duplicate_ids_filter(rq.filters, std::move(snapshot));
  auto& filters = dup.first;
  auto& plan = dup.second;  // not a structured binding: lambdas below capture it
  // No limit, or one above the cap, becomes LAYOUT_LIMIT: 60000 gives 50000 while 200 stays 200.
  const std::uint32_t limit = rq.limit && *rq.limit < LAYOUT_LIMIT ? *rq.limit : LAYOUT_LIMIT;
  std::optional<Hsv8> target;
  // The first colour filter with a hex that parses sets the target, and later ones add no distance
  // test. If none parses, the target stays empty and the request takes one of the other routes.
  for (const auto& f : filters) {
    const auto* c = std::get_if<filter::Color>(&f);
    if (c && (target = parse_target_hex(c->hex))) break;
  }
  const std::string_view alias = full_text ? "e" : "";
  const std::string p = full_text ? "e." : "";
  const SearchConditions where =
      build_layout_where(filters, rq.workspaceId, rq.scope, rq.trash, rq.contentFilter, fts, plan, alias);
  const std::string joined = join_and(where.conditions);
  // SQL does not know the distance, so for this sort the ORDER BY is left out and the order is
  // made in memory further down.
  const bool colour_sort = target && rq.sort.field == SearchSortField::ColorMatch;
  const std::string order =
      colour_sort ? std::string() : build_search_order_by(rq.sort.direction, rq.sort.field, full_text, alias);
  const std::string head = "SELECT " + layout_select_list(alias);
  // Both forms end where a condition must follow. The full-text form claims ?1 for the match text,
  // which moves the filter parameters up by one.
  const std::string from =
      full_text ? " FROM entities e JOIN entities_fts fts ON e.rowid = fts.rowid WHERE entities_fts MATCH ?1 AND "
                : " FROM entities WHERE ";

  std::vector<LayoutRow> rows;
  if (target) {
    // There is no LIMIT here: the distance is known only after a row has been read, and a cut in
    // SQL would drop rows before they were tested.
    const std::string sql = head + ", " + p + "visualFeatures" + from + joined + order;
    std::vector<std::optional<std::string>> features;
    auto r = run_rows(db, sql, fts, full_text, where.params, std::nullopt, &features);
    if (!r) return Err<DbError>{std::move(r).error()};
    std::vector<std::pair<std::size_t, double>> kept;
    for (std::size_t i = 0; i < r->size(); ++i) {
      // A row without features, or with features that do not decode, has no distance and is left
      // out.
      if (!features[i]) continue;
      auto f = decode_visual_features(*features[i]);
      if (!f) continue;
      const double d = color_match_distance(*target, *f);
      if (d < COLOR_MATCH_THRESHOLD) kept.emplace_back(i, d);
    }
    if (colour_sort)
      std::stable_sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
    // Cutting after the sort keeps the nearest matches. For the other sort fields `kept` is still
    // in the statement's own order, so the cut keeps its first rows.
    if (kept.size() > limit) kept.resize(limit);
    rows.reserve(kept.size());
    // Each index occurs once in `kept`, so no row is moved from twice.
    for (const auto& k : kept) rows.push_back(std::move((*r)[k.first]));
  } else if (full_text) {
    // The match text is ?1 and n parameters take ?2 to ?n+1, which leaves ?n+2 for the limit: with
    // three parameters, ?5.
    const std::string sql = head + from + joined + order + " LIMIT ?" + std::to_string(where.params.size() + 2);
    auto r = run_rows(db, sql, fts, true, where.params, limit, nullptr);
    if (!r) return Err<DbError>{std::move(r).error()};
    rows = std::move(r).value();
  } else {
    // Newest first over a whole workspace walks the speed index in its
    // order and stops at the cap. Equal times keep the order in which the
    // sorting statement meets them, which its plan decides (the statistics
    // of the file among it): the walk names that order after the time.
    const bool newest = rq.sort.field == SearchSortField::Relevance ||
                        (rq.sort.field == SearchSortField::CreatedAt && rq.sort.direction == SearchSortDirection::Desc);
    // The walk is for the plain live listing only. A content filter is still allowed, because it
    // maps to a group of the index further down.
    bool walk = form == SearchForm::Fastest && newest && filters.empty() && !rq.scope && !rq.trash &&
                !fts.condition && plan.mode == DuplicatePlan::Mode::None;
    if (walk) {
      // This reader goes out of scope before `plain` checks out its own, so the request does not
      // hold two at once.
      auto reader = db.checkout_reader();
      if (!reader) return Err<DbError>{std::move(reader).error()};
      walk = speed_index_present(**reader, db::SPEED_CREATED_INDEX);
    }
    const std::string walk_from = fmt::format(" FROM entities INDEXED BY {} WHERE ", db::SPEED_CREATED_INDEX);
    // Runs the plain statement with one more condition and its own limit, trying the walk first
    // where allowed. `extra` must carry no placeholder, as the limit is numbered right after
    // where.params.
    const auto plain = [&](std::string_view extra, std::int64_t n) -> Result<std::vector<LayoutRow>, DbError> {
      std::string conds = joined;
      if (!extra.empty()) {
        conds += " AND ";
        conds += extra;
      }
      const std::string limit_text = " LIMIT ?" + std::to_string(where.params.size() + 1);
      const std::string sql = head + from + conds + order + limit_text;
      if (walk) {
        std::optional<std::string> ties;
        {
          // The ties are worked out for exactly the statement the walk stands in for. If none come
          // back, the walk is skipped and that statement runs.
          auto reader = db.checkout_reader();
          if (!reader) return Err<DbError>{std::move(reader).error()};
          ties = sorting_statement_ties(**reader, sql, "entities");
        }
        // `extra` is compared with the very literals the split below passes. If one of them is
        // reworded there alone, the group test is lost and the walk no longer starts at its part,
        // though the rows stay right because `extra` is also in the conditions.
        std::string walk_conds = conds;
        // The group as the index holds it, so the walk starts at its part.
        const std::string_view group = extra == "kind = 'directory'" ? " = 0" : extra == "kind != 'directory'" ? " > 0"
                                     : !rq.contentFilter ? ""
                                     : *rq.contentFilter == "folders" ? " = 0"
                                     : *rq.contentFilter == "canvas" ? " = 1"
                                     : *rq.contentFilter == "images" ? " = 2" : "";
        walk_conds += fmt::format(" AND {}", db::SPEED_LIVE_CONTENT);
        // SQLite uses an indexed expression only when the query writes it as the index does, hence
        // the shared constant.
        if (!group.empty()) walk_conds += fmt::format(" AND {}{}", db::SEARCH_GROUP_EXPR, group);
        if (ties) {
          auto r = run_rows(db, head + walk_from + walk_conds + order + ", " + *ties + limit_text, fts, false,
                            where.params, n, nullptr);
          // An index of that name the walk cannot use (made by hand) fails
          // the prepare: the statement answers.
          const auto* e = r ? nullptr : r.error().as_sqlite();
          // INDEXED BY makes the prepare fail when the index cannot serve, instead of choosing
          // another plan. Only that error code falls through to the sorting statement; rows, and
          // errors of another kind, are returned at once.
          if (!e || e->code != SQLITE_ERROR) return r;
        }
      }
      return run_rows(db, sql, fts, false, where.params, n, nullptr);
    };
    // Without a known content filter, folders and files are read by two statements so that folders
    // come first whatever the sort. A limit of 1 is not split, since half of it would leave no
    // place for a folder.
    const bool split = !(rq.contentFilter && (*rq.contentFilter == "folders" || *rq.contentFilter == "images" ||
                                              *rq.contentFilter == "canvas")) &&
                       limit >= 2;
    if (!split) {
      auto r = plain("", limit);
      if (!r) return Err<DbError>{std::move(r).error()};
      rows = std::move(r).value();
    } else {
      // Folders get at most half and files the remainder: with a limit of 101 and 12 folders
      // found, files may take 89. Places the files leave free do not go back to folders.
      auto folders = plain("kind = 'directory'", limit >> 1);
      if (!folders) return Err<DbError>{std::move(folders).error()};
      auto files = plain("kind != 'directory'", static_cast<std::int64_t>(limit - folders->size()));
      if (!files) return Err<DbError>{std::move(files).error()};
      rows = std::move(folders).value();
      rows.reserve(rows.size() + files->size());
      for (auto& f : *files) rows.push_back(std::move(f));
    }
  }

  // Cells: every row, or group members folded into one cell at the first.
  struct Cell {
    // An index into `rows`. With `group` set, the cell stands for that row's container instead of
    // the row itself.
    std::size_t row;
    bool group;
  };
  std::vector<Cell> cells;
  cells.reserve(rows.size());
  if (rq.flattenLinks) {
    for (std::size_t i = 0; i < rows.size(); ++i) cells.push_back({i, false});
  } else {
    // The views point into the containerId strings of `rows`, so `rows` must not be changed while
    // the set is in use.
    std::unordered_set<std::string_view> seen;
    seen.reserve(rows.size() / 4 + 1);
    for (std::size_t i = 0; i < rows.size(); ++i) {
      // Rows with containers A, none, A, B give three cells: group A, the second row, group B. A
      // container with a single member in the result still becomes a group.
      if (!rows[i].containerId) cells.push_back({i, false});
      else if (seen.insert(*rows[i].containerId).second) cells.push_back({i, true});
    }
  }
  if (plan.mode == DuplicatePlan::Mode::Include) {
    // Each cell's place looked up once, not twice per comparison.
    std::vector<std::pair<std::size_t, Cell>> ranked;
    ranked.reserve(cells.size());
    for (const Cell& c : cells) {
      // Cells without a place, groups among them, share the largest rank. They go to the end, and
      // the stable sort keeps their order: ranks none, 1, none, 0 come out as 0, 1, none, none.
      std::size_t rank = SIZE_MAX;
      if (!c.group && plan.positions)
        if (auto it = plan.positions->find(rows[c.row].id); it != plan.positions->end()) rank = it->second;
      ranked.emplace_back(rank, c);
    }
    std::stable_sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (std::size_t i = 0; i < cells.size(); ++i) cells[i] = ranked[i].second;
  }
  std::string out;
  out.reserve(cells.size() * 200 + 2);
  out += '[';
  for (std::size_t i = 0; i < cells.size(); ++i) {
    if (i) out += ',';
    const LayoutRow& r = rows[cells[i].row];
    // isInGroup is set only in the flattened form, for members shown as cells of their own; a
    // folded cell is the group itself.
    write_descriptor(r, cells[i].group, rq.flattenLinks && r.containerId.has_value(), out);
  }
  out += ']';
  return out;
}

// IN tests membership, so asking for a, b and a again gives at most two objects, and an unknown id
// leaves no gap or null. Callers have to match results by id and not by position. There is no test
// on deletedAt, so entities in the trash are returned too.
Result<std::string, DbError> get_entities_by_ids(db::WorkspaceDb& db, const std::vector<std::string>& ids,
                                                 const std::optional<std::vector<std::string>>& projection,
                                                 const std::optional<std::vector<std::string>>& omit) {
  if (ids.empty()) return std::string("[]");
  std::vector<std::string> columns;  // empty: "*"
  if (projection) {
    // Column names cannot be bound as parameters and are pasted into the statement, so they are
    // taken from select_projection or ENTITY_COLUMNS.
    auto cols = db::select_projection(*projection);
    if (!cols) return Err<DbError>{std::move(cols).error()};
    columns = std::move(cols).value();
  } else if (omit && !omit->empty()) {
    for (auto c : db::ENTITY_COLUMNS) {
      // These four stay even when `omit` names them, which also keeps the list from running empty
      // and turning into "*". A name in `omit` that is no column matches nothing and has no
      // effect.
      const bool fixed = c == "id" || c == "kind" || c == "createdAt" || c == "updatedAt";
      if (fixed || std::find(omit->begin(), omit->end(), c) == omit->end()) columns.emplace_back(c);
    }
  }
  std::string list;
  for (std::size_t i = 0; i < columns.size(); ++i) {
    if (i) list += ", ";
    list += columns[i];
  }
  const std::string sql = fmt::format("SELECT {} FROM entities WHERE id IN ({})", columns.empty() ? "*" : list, ID_LIST);
  auto reader = db.checkout_reader();
  if (!reader) return Err<DbError>{std::move(reader).error()};
  auto st = (*reader)->prepare(sql);
  if (!st) return Err<DbError>{std::move(st).error()};
  if (auto r = bind_id_list(*st, ids); !r) return Err<DbError>{std::move(r).error()};
  std::string out;
  out += '[';
  std::optional<db::EntityColumns> cols;
  db::Entity e;
  std::size_t n = 0;
  for (;;) {
    auto more = st->step();
    if (!more) return Err<DbError>{std::move(more).error()};
    if (!*more) break;
    auto read = db::read_entity_row(*st, columns, cols, e);
    if (!read) return Err<DbError>{std::move(read).error()};
    // `n` counts written objects and not rows, so the commas stay right when the first row is
    // skipped.
    if (!*read) continue;
    if (n++) out += ',';
    db::entity_to_json(e, out);
    // After 64 objects the average size is used to reserve for all ids plus a quarter. With 64,000
    // bytes so far and 1,000 ids that is 1,250,064 bytes. It runs once, as `n` passes 64 once.
    if (n == 64 && ids.size() > 64) out.reserve(out.size() / 64 * ids.size() / 4 * 5 + 64);
  }
  out += ']';
  return out;
}

// Three statements on one reader: the live containers, their member links, then the entities for
// the previews. The output loop walks the containers found and picks the rest from the maps, so an
// id that is no live container gives no entry.
Result<std::string, DbError> get_link_container_items(db::WorkspaceDb& db, const std::vector<std::string>& ids) {
  if (ids.empty()) return std::string("[]");
  auto reader = db.checkout_reader();
  if (!reader) return Err<DbError>{std::move(reader).error()};
  db::Connection& conn = **reader;
  const std::string marks(ID_LIST);

  struct Container {
    std::string id;
    std::optional<std::string> name, parentId, workspaceId;
  };
  std::vector<Container> containers;
  {
    auto st = conn.prepare_cached("SELECT id, name, parentId, workspaceId FROM entities WHERE id IN (" + marks +
                                  ") AND kind = 'linkContainer' AND deletedAt IS NULL");
    if (!st) return Err<DbError>{std::move(st).error()};
    if (auto r = bind_id_list(*st, ids); !r) return Err<DbError>{std::move(r).error()};
    for (;;) {
      auto more = st->step();
      if (!more) return Err<DbError>{std::move(more).error()};
      if (!*more) break;
      Container c;
      auto id = st->get_text(0);
      if (!id) return Err<DbError>{std::move(id).error()};
      c.id = std::string(*id);
      // Slot k receives column k + 1, so this order must follow the select list above.
      std::optional<std::string>* fields[] = {&c.name, &c.parentId, &c.workspaceId};
      for (int k = 0; k < 3; ++k) {
        auto t = st->get_optional_text(k + 1);
        if (!t) return Err<DbError>{std::move(t).error()};
        if (*t) *fields[k] = std::string(**t);
      }
      containers.push_back(std::move(c));
    }
  }
  // Filled from all requested ids, so it may hold lists for ids that are no live container; the
  // output loop does not reach those. The map has no order of its own, but each list keeps the
  // order of the statement.
  std::unordered_map<std::string, std::vector<std::string>> members;
  {
    auto st = conn.prepare_cached("SELECT toId, fromId FROM entity_link WHERE toId IN (" + marks +
                                  ") AND kind = 'member-of' AND deletedAt IS NULL ORDER BY toId, position ASC NULLS "
                                  "LAST, createdAt ASC, id ASC");
    if (!st) return Err<DbError>{std::move(st).error()};
    if (auto r = bind_id_list(*st, ids); !r) return Err<DbError>{std::move(r).error()};
    for (;;) {
      auto more = st->step();
      if (!more) return Err<DbError>{std::move(more).error()};
      if (!*more) break;
      auto to = st->get_text(0);
      if (!to) return Err<DbError>{std::move(to).error()};
      auto from = st->get_text(1);
      if (!from) return Err<DbError>{std::move(from).error()};
      members[std::string(*to)].emplace_back(*from);
    }
  }
  // At most three ids per container, and a member shared by two containers is fetched once. Their
  // order does not matter, since the previews are looked up by id.
  std::vector<std::string> preview_ids;
  {
    std::unordered_set<std::string> seen;
    for (const auto& [to, list] : members)
      for (std::size_t i = 0; i < list.size() && i < 3; ++i)
        if (seen.insert(list[i]).second) preview_ids.push_back(list[i]);
  }
  std::unordered_map<std::string, db::Entity> previews;
  if (!preview_ids.empty()) {
    auto st = conn.prepare("SELECT * FROM entities WHERE id IN (" + std::string(ID_LIST) +
                           ") AND deletedAt IS NULL");
    if (!st) return Err<DbError>{std::move(st).error()};
    if (auto r = bind_id_list(*st, preview_ids); !r) return Err<DbError>{std::move(r).error()};
    std::optional<db::EntityColumns> cols;
    for (;;) {
      auto more = st->step();
      if (!more) return Err<DbError>{std::move(more).error()};
      if (!*more) break;
      db::Entity e;
      auto read = db::read_entity_row(*st, {}, cols, e);
      if (!read) return Err<DbError>{std::move(read).error()};
      if (!*read) continue;
      // The map key needs a copy of its own, because the entity keeps its id for the JSON.
      std::string id = e.id;
      previews.insert_or_assign(std::move(id), std::move(e));
    }
  }
  // `list` is a reference and needs a lasting empty vector to bind to. A container without members
  // is still written, with memberCount 0.
  static const std::vector<std::string> NONE;
  std::string out = "[";
  for (std::size_t i = 0; i < containers.size(); ++i) {
    const Container& c = containers[i];
    auto it = members.find(c.id);
    const std::vector<std::string>& list = it == members.end() ? NONE : it->second;
    if (i) out += ',';
    out += "{\"containerId\":";
    db::append_json_string(c.id, out);
    const auto opt = [&](std::string_view key, const std::optional<std::string>& v) {
      out += ",\"";
      out += key;
      out += "\":";
      if (v) db::append_json_string(*v, out);
      else out += "null";
    };
    opt("name", c.name);
    opt("parentId", c.parentId);
    // An absent workspaceId is written as an empty string, whereas name and parentId become null.
    out += ",\"workspaceId\":";
    db::append_json_string(c.workspaceId ? *c.workspaceId : std::string(), out);
    out += ",\"memberCount\":";
    out += std::to_string(list.size());
    out += ",\"memberIds\":[";
    for (std::size_t k = 0; k < list.size(); ++k) {
      if (k) out += ',';
      db::append_json_string(list[k], out);
    }
    out += "],\"previews\":[";
    bool first = true;
    // A member among the first three that is in the trash or could not be read is passed over and
    // not replaced by the fourth. Five members can thus come with two previews, while memberIds
    // and memberCount still include it. That is why the comma depends on `first` and not on k.
    for (std::size_t k = 0; k < list.size() && k < 3; ++k) {
      auto p = previews.find(list[k]);
      if (p == previews.end()) continue;
      if (!first) out += ',';
      first = false;
      db::entity_to_json(p->second, out);
    }
    out += "]}";
  }
  out += ']';
  return out;
}

}  // namespace lumora::search
