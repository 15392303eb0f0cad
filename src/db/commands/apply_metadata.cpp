/*
 * Turns one image's extracted metadata into database changes. Names are resolved to tag ids, path
 * names are also folded into one hierarchy per root, and the collected ids are merged into the
 * entity before the empty sidecar columns are filled. The steps share a connection, a timestamp
 * and a result that they add to as they go, and the first database error ends the run. The command
 * near the end wraps this in the writer lock and a transaction, and commits only on success.
 */
#include "db/commands/apply_metadata.hpp"
#include "base/uuid.hpp"

#include <algorithm>
#include <array>
#include <map>
#include <set>
#include <unordered_map>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "db/commands/helpers.hpp"
#include "db/commands/tag_merge.hpp"
#include "dispatch/registry.hpp"
#include "base/json_strict.hpp"
#include "metadata/text.hpp"
#include "base/time.hpp"
#include "base/utf8.hpp"

namespace lumora::db::commands {
namespace {

using metadata::ExtractedMetadata;

// Tests presence, not usefulness: a rating of 9 or a list of blank tag names counts here and is
// dropped by the later steps.
bool has_anything(const ExtractedMetadata& m) {
  return !m.flatTags.empty() || !m.hierarchicalTags.empty() || m.rating || m.description || m.creator ||
         m.sourceName;
}

std::string trimmed(std::string_view name) { return std::string(metadata::trim_unicode_ws(name)); }

struct ResolvedTag {
  std::string id;
  std::string name;
};

// The per-call working state: every distinct key is looked up once.
struct TagWork {
  // The references point at the caller's arguments and locals, so this object must not outlive the
  // call that built it.
  Connection& tx;
  const std::string& workspace_id;
  const std::optional<std::string>& user_id;
  const std::string& timestamp;
  ApplyExtractedMetadataResult& result;
  // Keyed by the lower-cased name. The value carries the stored name, whose letter case may differ
  // from the one in the image file.
  std::unordered_map<std::string, ResolvedTag> by_key;
  // Ids in the order they were first resolved, which is the order handed to merge_content_tags.
  std::vector<std::string> attach;

  // Resolves the trimmed name under `key` unless already known.
  Result<void, DbError> resolve(const std::string& key, const std::string& name) {
    // "Cat" and "cat" share the key "cat", so the second one stops here and adds no further id to
    // attach.
    if (by_key.contains(key)) return {};
    auto tag = find_or_create_tag(tx, workspace_id, name, user_id, timestamp, result.createdTagIds);
    if (!tag) return Err<DbError>{std::move(tag).error()};
    // The id is copied here because the next statement moves it into the map.
    attach.push_back(tag->first);
    by_key.emplace(key, ResolvedTag{std::move(tag->first), std::move(tag->second)});
    return {};
  }
};

// One path's non-empty segments, trimmed, with their keys.
struct Segment {
  std::string name;
  std::string key;
};
// Blank segments vanish without breaking the path: "Animals", " ", "Cat" becomes Animals > Cat,
// with the keys "animals" and "cat".
std::vector<Segment> segments_of(const std::vector<std::string>& path) {
  std::vector<Segment> out;
  for (const auto& raw : path) {
    std::string name = trimmed(raw);
    if (name.empty()) continue;
    std::string key = unicode_lower(name);
    out.push_back({std::move(name), std::move(key)});
  }
  return out;
}

// Works in a fixed order: resolve the path names, write the hierarchies, resolve the flat names,
// then attach all ids in one merge. The hierarchies are built from tag ids, so the resolving loop
// has to finish before them.
Result<void, DbError> apply_tags(TagWork& w, const ExtractedMetadata& m, const std::string& entity_id) {
  // Hierarchical names first; their keys shadow equal flat names.
  std::vector<std::vector<Segment>> paths;
  std::set<std::string> hierarchical_keys;
  for (const auto& p : m.hierarchicalTags) {
    paths.push_back(segments_of(p));
    for (const auto& s : paths.back()) {
      hierarchical_keys.insert(s.key);
      if (auto r = w.resolve(s.key, s.name); !r) return r;
    }
  }

  // One hierarchy per root key, in byte order of the key; a group of
  // single-segment paths stays plain tags.
  std::map<std::string, std::vector<const std::vector<Segment>*>> groups;
  // The groups hold pointers into paths, so paths must not grow or shrink from here on.
  for (const auto& p : paths)
    if (!p.empty()) groups[p.front().key].push_back(&p);
  for (const auto& [root_key, members] : groups) {
    bool deep = false;
    // One path of two or more segments makes the whole group a hierarchy. With the paths Animals
    // and Animals > Cat, both belong to "animals" and both are walked below.
    for (const auto* p : members) deep = deep || p->size() >= 2;
    if (!deep) continue;
    TagNodes nodes;
    TagChildOrder child_order;
    std::optional<std::string> hierarchy_name;
    for (const auto* p : members) {
      std::optional<std::string> parent;
      for (const auto& s : *p) {
        // The lookup cannot miss, since the first loop resolved each segment or returned its
        // error.
        const ResolvedTag& tag = w.by_key.at(s.key);
        // The hierarchy takes the root tag's stored name, so the spelling in the database wins
        // over the one in the file.
        if (!hierarchy_name) hierarchy_name = tag.name;
        // Root tags are listed under the empty string. Animals > Cat and Animals > Dog give "" the
        // child Animals, and give Animals the children Cat and Dog in that order; the search below
        // keeps Animals from being listed twice.
        auto& children = child_order[parent.value_or("")];
        if (std::find(children.begin(), children.end(), tag.id) == children.end()) children.push_back(tag.id);
        nodes.emplace(tag.id, parent);  // a tag met under two parents keeps the first
        parent = tag.id;
      }
    }
    // The name is set by now, because groups contain only paths with at least one segment.
    auto hierarchy = ensure_tag_hierarchy(w.tx, w.workspace_id, *hierarchy_name, w.user_id, w.timestamp);
    if (!hierarchy) return Err<DbError>{std::move(hierarchy).error()};
    if (auto r = merge_custom_metadata(w.tx, *hierarchy, nodes, child_order, w.timestamp); !r) return r;
  }

  for (const auto& raw : m.flatTags) {
    std::string name = trimmed(raw);
    if (name.empty()) continue;
    std::string key = unicode_lower(name);
    if (hierarchical_keys.contains(key)) continue;
    if (auto r = w.resolve(key, name); !r) return r;
  }

  // No name survived trimming, so the entity's tag list is left untouched.
  if (w.attach.empty()) return {};
  auto appended = merge_content_tags(w.tx, entity_id, w.attach, w.timestamp);
  if (!appended) return Err<DbError>{std::move(appended).error()};
  // The views refer to strings owned by by_key, which must stay unchanged while this map is in
  // use.
  std::unordered_map<std::string_view, std::string_view> name_of;
  for (const auto& [key, tag] : w.by_key) name_of.emplace(tag.id, tag.name);
  // The names are looked up from the ids the merge answered, which keeps both result lists aligned
  // entry by entry. This relies on each answered id having come from attach, and it must run
  // before the ids are moved into the result.
  for (auto& id : *appended) w.result.tagNamesApplied.emplace_back(name_of.at(id));
  w.result.appliedTagIds = std::move(appended).value();
  return {};
}

// The statement given must take the new value as ?1, the timestamp as ?2 and the entity id as ?3.
Result<void, DbError> write_sidecar_column(Connection& tx, const char* sql, Value value, const std::string& timestamp,
                                           const std::string& entity_id) {
  auto st = tx.prepare(sql);
  if (!st) return Err<DbError>{std::move(st).error()};
  const std::array<Value, 3> v = {std::move(value), timestamp, entity_id};
  if (auto b = st->bind_all(v); !b) return Err<DbError>{b.error()};
  auto done = st->step();
  if (!done) return Err<DbError>{std::move(done).error()};
  return {};
}

// Reads the current columns first, then writes each missing field with its own UPDATE. A row with
// rating 3 and an empty creator, given rating 5 and creator "Studio", keeps the 3 and gains the
// creator.
Result<void, DbError> apply_sidecar(Connection& tx, const ExtractedMetadata& m, const std::string& entity_id,
                                    const std::string& timestamp, ApplyExtractedMetadataResult& result) {
  std::optional<std::int64_t> rating;
  std::array<bool, 3> empty_text{};  // description, creator, sourceName
  {
    // The inner scope ends this SELECT before the updates below are prepared.
    auto st = tx.prepare("SELECT rating, description, creator, sourceName FROM entities WHERE id = ?1");
    if (!st) return Err<DbError>{std::move(st).error()};
    if (auto b = st->bind_text(1, entity_id); !b) return Err<DbError>{b.error()};
    auto row = st->step();
    if (!row) return Err<DbError>{std::move(row).error()};
    // A missing row is not an error here: nothing is written and the applied flags stay false.
    if (!*row) return {};
    auto r = st->get_optional_int64(0);
    if (!r) return Err<DbError>{std::move(r).error()};
    rating = *r;
    for (int i = 0; i < 3; ++i) {
      auto t = st->get_optional_text(i + 1);
      if (!t) return Err<DbError>{std::move(t).error()};
      // NULL and the empty string both count as empty. Rating occupies column 0, so text field i
      // is read from column i + 1.
      empty_text[static_cast<std::size_t>(i)] = !*t || (*t)->empty();
    }
  }

  // Ratings outside 1 to 5 are dropped without an error. The test on the stored side is for NULL,
  // so a stored 0 counts as set and is kept.
  if (m.rating && *m.rating >= 1 && *m.rating <= 5 && !rating) {
    if (auto r = write_sidecar_column(tx, "UPDATE entities SET rating = ?1, updatedAt = ?2 WHERE id = ?3",
                                      std::int64_t{*m.rating}, timestamp, entity_id);
        !r)
      return r;
    result.appliedRating = true;
  }
  struct TextField {
    const std::optional<std::string>& value;
    const char* sql;
    bool& applied;
  };
  // The rows must keep the order description, creator, sourceName, because the same index selects
  // the entry in empty_text.
  const std::array<TextField, 3> fields = {{
      {m.description, "UPDATE entities SET description = ?1, updatedAt = ?2 WHERE id = ?3", result.appliedDescription},
      {m.creator, "UPDATE entities SET creator = ?1, updatedAt = ?2 WHERE id = ?3", result.appliedCreator},
      {m.sourceName, "UPDATE entities SET sourceName = ?1, updatedAt = ?2 WHERE id = ?3", result.appliedSourceName},
  }};
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (!fields[i].value || !empty_text[i]) continue;
    if (auto r = write_sidecar_column(tx, fields[i].sql, *fields[i].value, timestamp, entity_id); !r) return r;
    // Set through the reference into result, and only after the update has succeeded.
    fields[i].applied = true;
  }
  return {};
}

}  // namespace

// An ordered_json keeps insertion order, so the order of these assignments decides the order of
// the keys in the answer.
void to_json(nlohmann::ordered_json& j, const ApplyExtractedMetadataResult& r) {
  j = nlohmann::ordered_json::object();
  j["createdTagIds"] = r.createdTagIds;
  j["appliedTagIds"] = r.appliedTagIds;
  j["tagNamesApplied"] = r.tagNamesApplied;
  j["appliedRating"] = r.appliedRating;
  j["appliedDescription"] = r.appliedDescription;
  j["appliedCreator"] = r.appliedCreator;
  j["appliedSourceName"] = r.appliedSourceName;
}

// A missing row, a deleted one and a NULL workspaceId all end in the "not found" error; only a row
// with another workspace's id gives the "belongs to" error.
Result<void, DbError> check_entity_workspace(Connection& tx, const std::string& workspace_id,
                                             const std::string& entity_id) {
  auto st = tx.prepare("SELECT workspaceId FROM entities WHERE id = ?1 AND deletedAt IS NULL");
  if (!st) return Err<DbError>{std::move(st).error()};
  if (auto b = st->bind_text(1, entity_id); !b) return Err<DbError>{b.error()};
  auto row = st->step();
  if (!row) return Err<DbError>{std::move(row).error()};
  std::optional<std::string> stored;
  if (*row) {
    auto v = st->get_optional_text(0);
    if (!v) return Err<DbError>{std::move(v).error()};
    if (*v) stored = std::string(**v);
  }
  if (!stored)
    return Err<DbError>{
        DbError::workspace_mismatch(fmt::format("entityId={} not found in workspace {}", entity_id, workspace_id))};
  if (*stored != workspace_id)
    return Err<DbError>{DbError::workspace_mismatch(
        fmt::format("entityId={} belongs to workspaceId={}, expected {}", entity_id, *stored, workspace_id))};
  return {};
}

// Looks up and inserts with the same unicode_lower key, so "Sunset" finds a tag stored as "SUNSET"
// and answers that stored spelling. The name is not trimmed here, so callers must do it first.
Result<std::pair<std::string, std::string>, DbError> find_or_create_tag(Connection& tx,
                                                                        const std::string& workspace_id,
                                                                        const std::string& name,
                                                                        const std::optional<std::string>& user_id,
                                                                        const std::string& timestamp,
                                                                        std::vector<std::string>& created) {
  const std::string key = unicode_lower(name);
  {
    auto st = tx.prepare(
        "SELECT id, name FROM entities WHERE kind = 'tag' AND workspaceId = ?1 AND nameLower = ?2 "
        "AND deletedAt IS NULL LIMIT 1");
    if (!st) return Err<DbError>{std::move(st).error()};
    const std::array<Value, 2> v = {workspace_id, key};
    if (auto b = st->bind_all(v); !b) return Err<DbError>{b.error()};
    auto row = st->step();
    if (!row) return Err<DbError>{std::move(row).error()};
    if (*row) {
      auto id = st->get_text(0);
      if (!id) return Err<DbError>{std::move(id).error()};
      auto stored_name = st->get_text(1);
      if (!stored_name) return Err<DbError>{std::move(stored_name).error()};
      return std::pair{std::string(*id), std::string(*stored_name)};
    }
  }
  // Reached when no live tag matches. A deleted tag of the same name is passed over by the query,
  // so it is not revived and an insert is tried instead.
  std::string id = new_uuid_v4();
  auto st = tx.prepare(
      "INSERT INTO entities (id, kind, workspaceId, userId, name, nameLower, backgroundColor, textColor, weight, "
      "createdAt, updatedAt) VALUES (?1, 'tag', ?2, ?3, ?4, ?5, '#808080', '#ffffff', 0, ?6, ?6)");
  if (!st) return Err<DbError>{std::move(st).error()};
  // Six values serve seven placeholders, because ?6 fills both createdAt and updatedAt.
  const std::array<Value, 6> v = {id, workspace_id, user_id ? Value(*user_id) : Value(), name, key, timestamp};
  if (auto b = st->bind_all(v); !b) return Err<DbError>{b.error()};
  auto done = st->step();
  if (!done) return Err<DbError>{std::move(done).error()};
  // Recorded only once the insert has succeeded, and before the return moves the id away.
  created.push_back(id);
  return std::pair{std::move(id), name};
}

Result<ApplyExtractedMetadataResult, DbError> apply_extracted_metadata(
    Connection& tx, const std::string& workspace_id, const std::string& entity_id, const ExtractedMetadata& extracted,
    bool apply_tags_on, bool apply_sidecar_on, const std::optional<std::string>& user_id) {
  ApplyExtractedMetadataResult result;
  if (auto c = check_entity_workspace(tx, workspace_id, entity_id); !c) return Err<DbError>{c.error()};
  if ((!apply_tags_on && !apply_sidecar_on) || !has_anything(extracted)) return result;

  // Taken once, so the rows touched by this call carry the same time.
  const std::string timestamp = time::now_iso();
  if (apply_tags_on) {
    // The work state refers to result directly, so newly created tag ids land there while names
    // are being resolved.
    TagWork w{tx, workspace_id, user_id, timestamp, result, {}, {}};
    if (auto r = apply_tags(w, extracted, entity_id); !r) return Err<DbError>{r.error()};
  }
  if (apply_sidecar_on) {
    if (auto r = apply_sidecar(tx, extracted, entity_id, timestamp, result); !r) return Err<DbError>{r.error()};
  }
  return result;
}

// ---- the command ----

namespace {

using json_strict::Cursor;
using json_strict::Kind;
using json_strict::Status;

// The three arrays are parallel, and their index is the case number in apply_args_from_json.
// Adding or moving a key means changing all four places.
constexpr std::string_view ARG_KEYS[] = {"workspaceId", "entityId",     "extracted",
                                         "applyTags",   "applySidecar", "userId"};
constexpr bool ARG_REQUIRED[] = {true, true, true, true, true, false};
constexpr bool ARG_DEFAULTED[] = {false, false, false, false, false, true};

// The kind is checked before the value is taken, so a number or a string gives a type error and is
// not converted.
Status read_bool(Cursor& c, bool& out) {
  auto k = c.peek();
  if (!k) return err(k.error());
  if (*k != Kind::Bool) return err(c.type_error("a boolean"));
  out = c.take_bool();
  return {};
}

// Captures the whole value and leaves its rules to the metadata parser, whose error is passed on.
// The output is assigned only on success.
Status read_extracted(Cursor& c, ExtractedMetadata& out) {
  auto v = c.capture();
  if (!v) return err(v.error());
  auto m = metadata::extracted_metadata_from_json(*v);
  if (!m) return err(m.error());
  out = std::move(m).value();
  return {};
}

Result<ApplyExtractedMetadataResult, std::string> db_apply_extracted_metadata(WorkspaceDbState& state,
                                                                              ApplyExtractedMetadataArgs args) {
  return with_workspace_db(state, [&](WorkspaceDb& db) -> Result<ApplyExtractedMetadataResult, DbError> {
    // The lock is declared before the transaction and so destroyed after it, which means a
    // rollback runs while the lock is still held.
    auto writer = db.lock_writer();
    if (!writer) return Err<DbError>{std::move(writer).error()};
    Connection& conn = **writer;
    auto tx = Transaction::begin(conn);
    if (!tx) return Err<DbError>{std::move(tx).error()};
    // On any failure the transaction's destructor rolls every write back.
    auto r = apply_extracted_metadata(conn, args.workspaceId, args.entityId, args.extracted, args.applyTags,
                                      args.applySidecar, args.userId);
    if (!r) return r;
    // The result is handed out only after the commit succeeds, so ids of tags that were rolled
    // back are not reported.
    if (auto c = tx->commit(); !c) return Err<DbError>{c.error()};
    return r;
  });
}

}  // namespace

// Decodes through the strict record reader, which calls back with the index of the key being read.
// An error in one field fails the whole argument.
Result<ApplyExtractedMetadataArgs, std::string> apply_args_from_json(const nlohmann::json& v) {
  ApplyExtractedMetadataArgs a;
  auto c = Cursor::over_value(v);
  const json_strict::RecordShape shape{"ApplyExtractedMetadataArgs", ARG_KEYS, ARG_REQUIRED, ARG_DEFAULTED, true,
                                       nullptr};
  auto r = json_strict::read_record(c, shape, [&](std::size_t i, Cursor& cc) -> Status {
    switch (i) {
      case 0: return json_strict::read_string(cc, a.workspaceId);
      case 1: return json_strict::read_string(cc, a.entityId);
      case 2: return read_extracted(cc, a.extracted);
      case 3: return read_bool(cc, a.applyTags);
      case 4: return read_bool(cc, a.applySidecar);
      // Index 5 is userId, the one key that is not required.
      default: return json_strict::read_optional_string(cc, a.userId);
    }
  });
  if (!r) return err(r.error());
  return a;
}

void register_apply_metadata_commands(dispatch::CommandRegistry& reg) {
  using dispatch::arg;
  using dispatch::inject;
  using dispatch::Mode;
  reg.add(Mode::Async, "db_apply_extracted_metadata", db_apply_extracted_metadata, inject<WorkspaceDbState>("state"),
          arg<ApplyExtractedMetadataArgs>("args"));
}

}  // namespace lumora::db::commands
