// The seven commands of search, layout and similarity, bound to their
// argument keys in the order the interface's manifest gives.
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "db/commands/duplicates.hpp"
#include "db/commands/helpers.hpp"
#include "db/states.hpp"
#include "dispatch/registry.hpp"
#include "search/color_search.hpp"
#include "search/layout.hpp"
#include "search/search.hpp"
#include "search/similarity.hpp"

namespace lumora::search {

namespace {

using db::WorkspaceDb;
using db::WorkspaceDbState;
using db::commands::DuplicateSnapshot;
using db::commands::DuplicateState;
using db::commands::with_workspace_db;
using dispatch::Mode;
using dispatch::RawJson;
using dispatch::arg;
using dispatch::inject;
using dispatch::opt;
using StringList = std::vector<std::string>;

// The text is wrapped without being parsed here, so the functions whose results pass through must
// return finished JSON themselves. An error string goes on unchanged.
Result<RawJson, std::string> raw(Result<std::string, std::string> r) {
  if (!r) return err(std::move(r).error());
  return RawJson{std::move(r).value()};
}

// The duplicate snapshot, loaded only when a duplicate filter asks for it.
Result<DuplicateSnapshot, std::string> snapshot_for(const std::vector<SearchFilter>& filters, WorkspaceDbState& state,
                                                    DuplicateState& duplicates, const std::string& workspace_id) {
  // The empty snapshot is a success, so callers pass it on without asking whether anything was
  // loaded. An error can come just from the load itself.
  if (!has_duplicate_filter(filters)) return DuplicateSnapshot{};
  return db::commands::load_duplicate_groups(state, duplicates, workspace_id);
}

// One tag id per word of the search text at most: each becomes a phrase
// of the full-text match.
std::optional<std::string> tag_ids_refusal(const std::optional<StringList>& tag_ids) {
  // An absent list passes, and so does one of exactly MAX_QUERY_TERMS ids. The answer is the
  // refusal text, so a filled optional means failure at the call sites.
  if (tag_ids && tag_ids->size() > MAX_QUERY_TERMS)
    return fmt::format("freeTextTagIds has too many ids: {}, at most {}", tag_ids->size(), MAX_QUERY_TERMS);
  return std::nullopt;
}

// The query, the tag ids and the link filters are checked before the snapshot is loaded, so a
// refused request never causes that load. The first failure is the answer.
Result<RawJson, std::string> db_search(WorkspaceDbState& state, DuplicateState& duplicates, std::string query,
                                       std::vector<SearchFilter> filters, SearchSort sort, std::string workspace_id,
                                       std::optional<SearchScope> scope, std::optional<std::uint32_t> limit,
                                       std::optional<StringList> projection, std::optional<bool> include_inferred,
                                       std::optional<StringList> tag_ids) {
  if (auto refused = free_text_refusal(query)) return err(std::move(*refused));
  if (auto refused = tag_ids_refusal(tag_ids)) return err(std::move(*refused));
  if (auto v = validate_link_filters(filters); !v) return err(std::move(v).error());
  // Must run before the request is built: it reads filters and workspace_id, which the next
  // statement moves away.
  auto snapshot = snapshot_for(filters, state, duplicates, workspace_id);
  if (!snapshot) return err(std::move(snapshot).error());
  // These values are matched by position, so their order must follow the fields of SearchRequest.
  // A missing include_inferred counts as true and missing tag ids become an empty list, while
  // scope, limit and projection stay absent if they were not given.
  SearchRequest rq{std::move(query),      std::move(filters),     sort,
                   std::move(workspace_id), std::move(scope),     limit,
                   std::move(projection), include_inferred.value_or(true), tag_ids ? std::move(*tag_ids) : StringList{}};
  return raw(with_workspace_db(state, [&](WorkspaceDb& db) { return run_search(db, rq, *snapshot); }));
}

// Applies the same checks as db_search in the same order, then runs the layout instead of the
// search.
Result<RawJson, std::string> db_get_layout_descriptors(
    WorkspaceDbState& state, DuplicateState& duplicates, std::string workspace_id, std::optional<std::string> query,
    std::vector<SearchFilter> filters, SearchSort sort, std::optional<SearchScope> scope,
    std::optional<std::string> content_filter, std::optional<bool> trash, std::optional<std::uint32_t> limit,
    std::optional<bool> flatten_links, std::optional<StringList> tag_ids) {
  if (query)
    if (auto refused = free_text_refusal(*query)) return err(std::move(*refused));
  if (auto refused = tag_ids_refusal(tag_ids)) return err(std::move(*refused));
  if (auto v = validate_link_filters(filters); !v) return err(std::move(v).error());
  auto snapshot = snapshot_for(filters, state, duplicates, workspace_id);
  if (!snapshot) return err(std::move(snapshot).error());
  // Filled after the snapshot, because the moves below empty workspace_id and filters. Missing
  // trash and flatten_links count as false.
  LayoutRequest rq;
  rq.workspaceId = std::move(workspace_id);
  rq.query = std::move(query);
  rq.filters = std::move(filters);
  rq.sort = sort;
  rq.scope = std::move(scope);
  rq.contentFilter = std::move(content_filter);
  rq.trash = trash.value_or(false);
  rq.limit = limit;
  rq.flattenLinks = flatten_links.value_or(false);
  if (tag_ids) rq.freeTextTagIds = std::move(*tag_ids);
  return raw(with_workspace_db(state, [&](WorkspaceDb& db) { return run_layout(db, rq, *snapshot); }));
}

// Both projection and omit go through as given, even if both are set, so how they combine is up to
// get_entities_by_ids.
Result<RawJson, std::string> db_get_entities_by_ids(WorkspaceDbState& state, StringList ids,
                                                    std::optional<StringList> projection,
                                                    std::optional<StringList> omit) {
  return raw(with_workspace_db(state, [&](WorkspaceDb& db) -> Result<std::string, db::DbError> {
    return get_entities_by_ids(db, ids, projection, omit);
  }));
}

// The ids arrive under the key containerIds, unlike the plain ids of db_get_entities_by_ids.
Result<RawJson, std::string> db_get_link_container_items_by_ids(WorkspaceDbState& state, StringList ids) {
  return raw(with_workspace_db(state, [&](WorkspaceDb& db) { return get_link_container_items(db, ids); }));
}

// Shared ending of the three image commands. The key names the number in each result, and whole is
// true for db_find_similar_images and false for the other two. An empty list is a normal answer,
// not an error.
Result<RawJson, std::string> similar_answer(Result<std::vector<SimilarImage>, std::string> r, std::string_view key,
                                            bool whole) {
  if (!r) return err(std::move(r).error());
  return RawJson{similar_images_json(*r, key, whole)};
}

// The colour text is not checked here: find_images_by_color parses it, and text that does not
// parse fails the command. The number sent as "score" is a distance, so 0 is the best match and
// larger values are worse.
Result<RawJson, std::string> db_find_images_by_color(WorkspaceDbState& state, std::string target_hex,
                                                     std::string workspace_id, std::uint32_t limit,
                                                     std::optional<SearchScope> scope) {
  return similar_answer(with_workspace_db(state,
                                          [&](WorkspaceDb& db) {
                                            return find_images_by_color(db, target_hex, workspace_id, limit, scope);
                                          }),
                        "score", false);
}

// The command does not derive exclude_id from target_id: a caller that wants a particular image
// left out names it separately.
Result<RawJson, std::string> db_find_visually_similar_images(WorkspaceDbState& state, std::string target_id,
                                                             std::string workspace_id, std::uint32_t limit,
                                                             std::optional<std::string> exclude_id,
                                                             std::optional<SearchScope> scope) {
  return similar_answer(with_workspace_db(state,
                                          [&](WorkspaceDb& db) {
                                            return find_visually_similar(db, target_id, workspace_id, limit,
                                                                         exclude_id, scope);
                                          }),
                        "distance", false);
}

Result<RawJson, std::string> db_find_similar_images(WorkspaceDbState& state, std::string target_phash,
                                                    std::string workspace_id, std::uint32_t threshold,
                                                    std::uint32_t limit, std::optional<std::string> exclude_id,
                                                    std::uint32_t min_distance) {
  // PhashQuery takes min_distance before exclude_id, the reverse of the parameters above.
  // Threshold, limit and min_distance share one type, so the compiler would not notice if two of
  // them were swapped.
  PhashQuery q{std::move(target_phash), std::move(workspace_id), threshold, limit, min_distance, std::move(exclude_id)};
  return similar_answer(with_workspace_db(state, [&](WorkspaceDb& db) { return find_similar_by_phash(db, q); }),
                        "distance", true);
}

}  // namespace

// Each entry binds a handler's parameters from left to right: inject supplies a shared state, arg
// a required argument and opt one that may be absent and arrives as an empty optional. A new
// handler parameter needs its binding at the same position, and the quoted keys are what callers
// send, so renaming one breaks them.
void register_search_commands(dispatch::CommandRegistry& reg) {
  reg.add(Mode::Async, "db_search", db_search, inject<WorkspaceDbState>("state"),
          inject<DuplicateState>("duplicateState"), arg<std::string>("query"),
          arg<std::vector<SearchFilter>>("filters"), arg<SearchSort>("sort"), arg<std::string>("workspaceId"),
          opt<SearchScope>("scope"), opt<std::uint32_t>("limit"), opt<StringList>("projection"),
          opt<bool>("includeInferred"), opt<StringList>("freeTextTagIds"));
  reg.add(Mode::Async, "db_get_entities_by_ids", db_get_entities_by_ids, inject<WorkspaceDbState>("state"),
          arg<StringList>("ids"), opt<StringList>("projection"), opt<StringList>("omit"));
  reg.add(Mode::Async, "db_get_link_container_items_by_ids", db_get_link_container_items_by_ids,
          inject<WorkspaceDbState>("state"), arg<StringList>("containerIds"));
  // Here workspaceId comes before query, and query is optional; db_search has the two the other
  // way round. Both hold strings, so their keys must be kept in the handler's order with care.
  reg.add(Mode::Async, "db_get_layout_descriptors", db_get_layout_descriptors, inject<WorkspaceDbState>("state"),
          inject<DuplicateState>("duplicateState"), arg<std::string>("workspaceId"), opt<std::string>("query"),
          arg<std::vector<SearchFilter>>("filters"), arg<SearchSort>("sort"), opt<SearchScope>("scope"),
          opt<std::string>("contentFilter"), opt<bool>("trash"), opt<std::uint32_t>("limit"),
          opt<bool>("flattenLinks"), opt<StringList>("freeTextTagIds"));
  // Both targetHex and workspaceId are plain strings, so exchanging their keys would still compile
  // and would search with the wrong values.
  reg.add(Mode::Async, "db_find_images_by_color", db_find_images_by_color, inject<WorkspaceDbState>("state"),
          arg<std::string>("targetHex"), arg<std::string>("workspaceId"), arg<std::uint32_t>("limit"),
          opt<SearchScope>("scope"));
  reg.add(Mode::Async, "db_find_visually_similar_images", db_find_visually_similar_images,
          inject<WorkspaceDbState>("state"), arg<std::string>("targetId"), arg<std::string>("workspaceId"),
          arg<std::uint32_t>("limit"), opt<std::string>("excludeId"), opt<SearchScope>("scope"));
  // The optional excludeId stands between two required numbers because the binding follows the
  // handler's parameters. Unlike the other two image commands, this one takes no scope.
  reg.add(Mode::Async, "db_find_similar_images", db_find_similar_images, inject<WorkspaceDbState>("state"),
          arg<std::string>("targetPhash"), arg<std::string>("workspaceId"), arg<std::uint32_t>("threshold"),
          arg<std::uint32_t>("limit"), opt<std::string>("excludeId"), arg<std::uint32_t>("minDistance"));
}

}  // namespace lumora::search
