/*
 * Creates, fills, merges and dissolves link containers, and ends memberships that no longer fit a
 * folder. A command's arguments are read from JSON by a strict record reader, checked by a
 * handler, then run by a body that answers with a result record turned back into JSON. The bodies
 * that write hold the writer lock and one immediate transaction, and an error returns before the
 * commit. Removal means stamping deletedAt, so a live row or link is one where it is null, and the
 * updates filter on that. The exact-member search is the one body that takes a reader.
 */
#include "links/group_semantics.hpp"

#include <malloc.h>

#include <algorithm>
#include <array>
#include <set>

#include <fmt/format.h>

#include "base/json_strict.hpp"
#include "base/log.hpp"
#include "db/commands/helpers.hpp"
#include "db/commands/insert.hpp"
#include "db/commands/link_containers.hpp"
#include "db/commands/tag_create.hpp"
#include "db/states.hpp"
#include "dispatch/registry.hpp"
#include "links/links.hpp"
#include "links/record_fields.hpp"
#include "links/sql_steps.hpp"

namespace lumora::links {

using db::Connection;
using db::Value;
using detail::bound;
using detail::db_err;
using detail::DbResult;
using detail::id_list_json;
using detail::run_changes;

namespace {
constexpr std::string_view TARGET = "lumora_lib::db::commands::link_containers";

// The record is filled by position, so a change in the field order of EntityLink must be followed
// here. The position is the list index for a new group and empty for members added by a merge.
EntityLink member_link(std::string id, std::string ws, std::string from, std::string to,
                       std::optional<std::int64_t> position, const std::string& now) {
  return EntityLink{std::move(id), std::move(ws), std::move(from), std::move(to), "member-of", position, now, now,
                    std::nullopt};
}
}  // namespace

// ---- bodies -------------------------------------------------------------------------

Result<db::Entity, DbError> create_link_container(WorkspaceDb& db, const db::Entity& entity) {
  // The lookup by name and the insert share one lock and one immediate transaction. Were the
  // lookup done before them, two calls with the same name could both find nothing and both insert.
  auto w = db.lock_writer();
  if (!w) return db_err(std::move(w).error());
  Connection& c = **w;
  auto tx = db::Transaction::begin(c, db::Transaction::Mode::Immediate);
  if (!tx) return db_err(std::move(tx).error());
  // A container without a name skips the lookup, so two unnamed ones never stand in for each
  // other.
  if (entity.name) {
    auto found = db::commands::find_tag_family_by_name(c, db::EntityKind::LinkContainer,
                                                       entity.workspaceId.value_or(""), *entity.name);
    if (!found) return db_err(std::move(found).error());
    // The result holds an optional: the outer test above is for a failed query, this one for a
    // name that was found.
    if (*found) {
      log::info(TARGET, "[db_create_one_link_container] returning existing container for name: {}", *entity.name);
      // Nothing was written on this path; the commit just ends the transaction. The stored row is
      // returned, so its id can differ from the one passed in, and callers must go on with the
      // returned id.
      if (auto r = tx->commit(); !r) return db_err(std::move(r).error());
      return std::move(**found);
    }
  }
  if (auto r = db::commands::insert_entity(c, entity); !r) return db_err(std::move(r).error());
  if (auto r = tx->commit(); !r) return db_err(std::move(r).error());
  return entity;
}

namespace {

// The members' rows in list order: whether each has a row and a live one,
// its parent, the kind rule's columns, and the group it is a live member of.
constexpr std::string_view MEMBER_FACTS_SQL =
    "SELECT e.id IS NOT NULL, e.deletedAt IS NULL, e.parentId, e.kind, e.fileType, (SELECT el.toId FROM entity_link el "
    "WHERE el.fromId = j.value AND el.kind = 'member-of' AND el.deletedAt IS NULL) FROM json_each(?1) j LEFT JOIN "
    "entities e ON e.id = j.value ORDER BY j.key";

// What insert_member_of_link would find for each member, gathered once.
struct MemberFacts {
  // Empty for a member with no row, with a deleted row or with a null parent alike, so these three
  // count as the same folder when compared.
  std::optional<std::string> first_parent;
  std::optional<std::size_t> divergent;  // the first member whose live parent is not the first one's
  // Empty is a real value here, a member without a parent, so test divergent and not this field.
  std::optional<std::string> divergent_parent;
  // Kept instead of returned at once, because a folder mismatch further down the list is reported
  // ahead of it.
  std::optional<DbError> kind_error;     // the first member that is no image
  std::vector<std::string> grouped;      // members in a group now
  std::vector<std::string> groups;       // those groups, each once, as first met
};

// The left join starts from the JSON list and is sorted by its key, so a member without a row
// still yields one and row i belongs to ids[i]. The later steps rely on that pairing. This only
// reads; the caller decides which finding becomes an error and in what order.
DbResult<MemberFacts> member_facts(Connection& c, const std::vector<std::string>& ids) {
  MemberFacts out;
  const Value v[] = {id_list_json(ids)};
  auto st = bound(c, MEMBER_FACTS_SQL, v);
  if (!st) return db_err(std::move(st).error());
  std::set<std::string, std::less<>> seen;
  for (std::size_t i = 0;; ++i) {
    auto row = st->step();
    if (!row) return db_err(std::move(row).error());
    if (!*row) break;
    // Keeps ids[i] within the list should the statement ever give more rows than ids were passed.
    if (i >= ids.size()) return db_err(DbError::other("groupFromMembers: more member rows than members"));
    auto found = st->get_int64(0);
    if (!found) return db_err(std::move(found).error());
    // For a member with no row the join gives a null deletedAt, so this column reads 1. It means
    // something only together with found, which is why both are tested before the parent is read.
    auto live = st->get_int64(1);
    if (!live) return db_err(std::move(live).error());
    std::optional<std::string> parent;
    if (*found && *live) {
      auto p = st->get_optional_text(2);
      if (!p) return db_err(std::move(p).error());
      if (*p) parent = std::string(**p);
    }
    // The first member sets the folder and the first mismatch is kept. Parents A, A, B, C give
    // divergent = 2 with parent B, and C is not recorded. The comma joins both assignments under
    // the one condition.
    if (i == 0) out.first_parent = parent;
    else if (!out.divergent && parent != out.first_parent) out.divergent = i, out.divergent_parent = std::move(parent);
    // Once a refusal is held, later members are not judged, so the error names the first offender
    // in list order.
    if (!out.kind_error) {
      if (!*found) {
        out.kind_error = member_kind_refusal(ids[i], std::nullopt, std::nullopt, false);
      } else {
        auto kind = st->get_optional_text(3);
        if (!kind) return db_err(std::move(kind).error());
        auto ft = st->get_optional_text(4);
        if (!ft) return db_err(std::move(ft).error());
        // The null tests come first, since a null kind or fileType must not be dereferenced. Such
        // a member is refused like one of the wrong kind.
        if (!*kind || **kind != "file" || !*ft || **ft != "image")
          out.kind_error = member_kind_refusal(ids[i], *kind, *ft, true);
      }
    }
    auto group = st->get_optional_text(5);
    if (!group) return db_err(std::move(group).error());
    if (*group) {
      out.grouped.push_back(ids[i]);
      // The set answers whether a group was met, the vector keeps the order of meeting.
      // Memberships g2, none, g1, g2 give three grouped members and the groups g2, g1. The
      // transparent comparison lets find take the column's text without building a string.
      if (seen.find(**group) == seen.end()) {
        seen.emplace(**group);
        out.groups.emplace_back(**group);
      }
    }
  }
  return out;
}

}  // namespace

// insert_member_of_link for each member in turn, in statements that do not
// grow with the list: the members read in one, their memberships elsewhere
// ended in one, each group they leave checked once, one prepared insert.
// The rows and answers are the member-by-member form's: the container is
// new, so each member's folder is checked against the first member's alone,
// and a group the members leave ends sparse or not alike either way. Until
// 2026-12-30 a member took seven statements (two prepared anew) and each
// departure counted the group left, which grew with its size squared.
Result<GroupFromMembersResult, DbError> create_group_from_members(WorkspaceDb& db, const CreateGroupFromMembersArgs& a) {
  auto w = db.lock_writer();
  if (!w) return db_err(std::move(w).error());
  Connection& c = **w;
  GroupFromMembersResult out;
  {
    // The inner block ends the transaction before the connection's memory is released below.
    auto tx = db::Transaction::begin(c, db::Transaction::Mode::Immediate);
    if (!tx) return db_err(std::move(tx).error());
    // Read before the first write, so the memberships found are the ones the members had before
    // this call.
    auto facts = member_facts(c, a.memberIds);
    if (!facts) return db_err(std::move(facts).error());
    // Refused before the container is inserted. The ids in the message are looked up by index,
    // which is valid because a divergent member implies at least two in the list.
    if (facts->divergent)
      return db_err(DbError::other(fmt::format(
          "groupFromMembers: members span multiple folders. First memberId={} parentId={}; divergent memberId={} "
          "parentId={} (groups must be folder-local)",
          a.memberIds[0], detail::folder_text(facts->first_parent), a.memberIds[*facts->divergent],
          detail::folder_text(facts->divergent_parent))));
    if (auto r = db::commands::insert_entity(c, a.container); !r) return db_err(std::move(r).error());
    out.containerId = a.container.id;
    // An empty list is no error: the container is created and committed without members.
    if (a.memberIds.empty()) {
      if (auto r = tx->commit(); !r) return db_err(std::move(r).error());
      return out;
    }
    // Looks at the row just inserted, so it has to follow the insert. The members' kind error
    // waits until after it, which fixes which of the two is reported when both apply.
    if (auto r = require_link_container(c, "toId", a.container.id); !r) return db_err(std::move(r).error());
    if (facts->kind_error) return db_err(std::move(*facts->kind_error));
    // The update picks links by fromId alone, whatever group they lead to. It must run before the
    // new links are inserted, or it would end those as well.
    if (!facts->grouped.empty()) {
      const std::vector<Value> v = {a.now, id_list_json(facts->grouped)};
      if (auto r = run_changes(c,
                               "UPDATE entity_link SET deletedAt = ?1, updatedAt = ?1 WHERE fromId IN (SELECT value FROM "
                               "json_each(?2)) AND kind = 'member-of' AND deletedAt IS NULL",
                               v);
          !r)
        return db_err(std::move(r).error());
      // The check comes after the links are ended, so that it sees each group without the members
      // that left.
      for (const auto& g : facts->groups)
        if (auto r = db::commands::abandon_container_if_sparse(c, g, a.now); !r) return db_err(std::move(r).error());
      // Names each group that lost a member, whatever the check decided about it. Sorting makes
      // the answer independent of the order of the members.
      out.abandonedContainerIds = facts->groups;
      std::sort(out.abandonedContainerIds.begin(), out.abandonedContainerIds.end());
    }
    auto insert = c.prepare(INSERT_LINK_SQL);
    if (!insert) return db_err(std::move(insert).error());
    // The command refuses a container without a workspace id, so the fallback is not reached
    // through it.
    const std::string ws = a.container.workspaceId.value_or("");
    // The two lists are read in step and the loop stops at the shorter; the command has already
    // refused unequal lengths. The index is stored as the position, so the order of memberIds
    // becomes the order in the group.
    for (std::size_t i = 0; i < a.memberIds.size() && i < a.linkIds.size(); ++i) {
      auto r = insert_prepared(
          *insert, member_link(a.linkIds[i], ws, a.memberIds[i], a.container.id, static_cast<std::int64_t>(i), a.now));
      if (!r) return db_err(std::move(r).error());
      // Only links that insert_prepared reports as inserted are answered, so this list can be
      // shorter than the one passed in.
      if (*r) out.linkIds.push_back(a.linkIds[i]);
    }
    if (auto r = tx->commit(); !r) return db_err(std::move(r).error());
  }
  // A write of this size leaves the connection's cache full of its pages.
  c.release_memory();
  return out;
}

// Takes no lock and commits nothing: the caller must hold a transaction around it, since an error
// can return after some of the writes. The order matters: the sources are checked, the new
// container inserted, duplicate links ended, the rest moved, extra members added, and the sources
// deleted last.
Result<MergeContainersResult, DbError> repoint_container_links(Connection& c, const MergeContainersArgs& a) {
  MergeContainersResult out;
  // All sources are checked before the first write. An empty list passes and leaves a new
  // container with just the extra members.
  for (const auto& s : a.sourceContainerIds)
    if (auto r = require_link_container(c, "sourceContainerId", s); !r) return db_err(std::move(r).error());
  if (auto r = db::commands::insert_entity(c, a.newContainer); !r) return db_err(std::move(r).error());
  const std::string& n_id = a.newContainer.id;
  out.containerId = n_id;
  if (!a.sourceContainerIds.empty()) {
    // The sources go in as one JSON parameter: a merge of many containers
    // must not run into the statement's variable limit, and the dedupe's
    // one-link-per-member choice has to see every source at once.
    const std::string sources = id_list_json(a.sourceContainerIds);
    // The new container's id is added to the sources, so links that already lead to it take part
    // in the choice of which one to keep.
    constexpr std::string_view list = "SELECT value FROM json_each(?) UNION ALL SELECT ?";
    // The placeholders are filled from left to right. The list text appears twice in the
    // statement, so sources and n_id are bound twice, after the two timestamps.
    const std::vector<Value> p = {a.now, a.now, sources, n_id, sources, n_id};
    const std::string dedupe = fmt::format(
        "UPDATE entity_link SET deletedAt = ?, updatedAt = ? WHERE id IN ( SELECT id FROM entity_link WHERE toId IN ({}) "
        "AND kind = 'member-of' AND deletedAt IS NULL AND id NOT IN ( SELECT MIN(id) FROM entity_link WHERE toId IN "
        "({}) AND kind = 'member-of' AND deletedAt IS NULL GROUP BY fromId ) )",
        list, list);
    // Keeps the link with the smallest id for each member. If m is in source A through link l1 and
    // in source B through l2, l1 stays and l2 is ended. This must come before the move, or m would
    // end up with two live links to the new container.
    if (auto r = run_changes(c, dedupe, p); !r) return db_err(std::move(r).error());
    const std::vector<Value> q = {n_id, a.now, sources};
    auto moved = run_changes(c,
                             "UPDATE entity_link SET toId = ?, updatedAt = ? WHERE toId IN (SELECT value FROM "
                             "json_each(?)) AND kind = 'member-of' AND deletedAt IS NULL",
                             q);
    if (!moved) return db_err(std::move(moved).error());
    // Counts the links that were moved, after the duplicates are gone: in the example with l1 and
    // l2 the count is 1.
    out.reboundLinkCount = static_cast<std::uint32_t>(*moved);
  }
  // Runs after the move, so insert_member_of_link already sees the members that came over from the
  // sources.
  for (std::size_t i = 0; i < a.extraMemberIds.size() && i < a.extraLinkIds.size(); ++i) {
    auto r = insert_member_of_link(c, member_link(a.extraLinkIds[i], a.workspaceId, a.extraMemberIds[i], n_id,
                                                  std::nullopt, a.now));
    if (!r) return db_err(std::move(r).error());
    // A link that was not inserted is no error; it is just left out of the count.
    if (r->inserted) ++out.extraLinkCount;
  }
  // The filter on deletedAt makes a source named twice count once: the second update changes no
  // row and adds 0.
  for (const auto& s : a.sourceContainerIds) {
    const Value v[] = {a.now, s};
    auto r = run_changes(
        c, "UPDATE entities SET deletedAt = ?1, updatedAt = ?1 WHERE id = ?2 AND kind = 'linkContainer' AND deletedAt IS NULL",
        v);
    if (!r) return db_err(std::move(r).error());
    out.dissolvedSourceCount += static_cast<std::uint32_t>(*r);
  }
  return out;
}

// Supplies the lock and the transaction that repoint_container_links expects. The counts are
// handed out only after the commit succeeded.
Result<MergeContainersResult, DbError> merge_containers(WorkspaceDb& db, const MergeContainersArgs& a) {
  auto w = db.lock_writer();
  if (!w) return db_err(std::move(w).error());
  Connection& c = **w;
  auto tx = db::Transaction::begin(c, db::Transaction::Mode::Immediate);
  if (!tx) return db_err(std::move(tx).error());
  auto r = repoint_container_links(c, a);
  if (!r) return db_err(std::move(r).error());
  if (auto x = tx->commit(); !x) return db_err(std::move(x).error());
  return std::move(r).value();
}

// Refuses an id that is not a link container before writing anything. The members' own rows are
// left alone; only their links and the container are marked deleted.
Result<DissolveContainerResult, DbError> dissolve_container(WorkspaceDb& db, const std::string& id,
                                                            const std::string& now) {
  auto w = db.lock_writer();
  if (!w) return db_err(std::move(w).error());
  Connection& c = **w;
  auto tx = db::Transaction::begin(c, db::Transaction::Mode::Immediate);
  if (!tx) return db_err(std::move(tx).error());
  if (auto r = require_link_container(c, "id", id); !r) return db_err(std::move(r).error());
  // Both updates number their parameters the same way, the time as ?1 and the id as ?2, so one
  // array serves both.
  const Value v[] = {now, id};
  auto n = run_changes(
      c, "UPDATE entity_link SET deletedAt = ?1, updatedAt = ?1 WHERE toId = ?2 AND kind = 'member-of' AND deletedAt IS NULL",
      v);
  if (!n) return db_err(std::move(n).error());
  if (auto r = run_changes(c,
                           "UPDATE entities SET deletedAt = ?1, updatedAt = ?1 WHERE id = ?2 AND kind = 'linkContainer' "
                           "AND deletedAt IS NULL",
                           v);
      !r)
    return db_err(std::move(r).error());
  if (auto r = tx->commit(); !r) return db_err(std::move(r).error());
  // The count comes from the first update, so it is the number of memberships ended and does not
  // include the container.
  return DissolveContainerResult{id, static_cast<std::uint32_t>(*n)};
}

// Finds an unnamed live container whose members are exactly the given ones. If several match, the
// smallest id is returned, so the same data gives the same answer each time.
Result<std::optional<std::string>, DbError> find_anonymous_link_container(WorkspaceDb& db,
                                                                          const FindAnonymousLinkContainerArgs& a) {
  auto r = db.checkout_reader();
  if (!r) return db_err(std::move(r).error());
  // The members go in as one JSON parameter: the exact-set test needs the
  // whole list in one statement, whatever its length.
  const auto n = static_cast<std::int64_t>(a.memberIds.size());
  // Two counts make the match exact. For members a and b, n is 2: a container with a alone fails
  // the distinct count, and one with a, b and c passes it but has 3 links in total and fails the
  // second. The list must be free of repeats, as a, a gives n = 2 with one distinct member and
  // matches nothing.
  constexpr std::string_view sql =
      "SELECT el.toId FROM entity_link el WHERE el.fromId IN (SELECT value FROM json_each(?)) AND el.kind = ? AND "
      "el.deletedAt IS NULL AND EXISTS ( SELECT 1 FROM entities c WHERE c.id = el.toId AND c.kind = 'linkContainer' "
      "AND c.workspaceId = ? AND c.name IS NULL AND c.deletedAt IS NULL ) GROUP BY el.toId HAVING COUNT(DISTINCT "
      "el.fromId) = ? AND ? = ( SELECT COUNT(*) FROM entity_link el2 WHERE el2.toId = el.toId AND el2.kind = ? AND "
      "el2.deletedAt IS NULL ) ORDER BY el.toId LIMIT 1";
  // Bound in the order of the question marks: members, link kind, workspace, n for each of the two
  // counts, and the kind again for the inner count.
  const std::vector<Value> p = {id_list_json(a.memberIds), a.kind, a.workspaceId, n, n, a.kind};
  auto ids = detail::first_texts(**r, sql, p);
  if (!ids) return db_err(std::move(ids).error());
  // No match is a normal answer, an empty optional, and not an error.
  if (ids->empty()) return std::optional<std::string>{};
  return std::optional<std::string>((*ids)[0]);
}

// Takes the files one at a time, in list order, so each file is judged after the departures of
// those before it. A file leaves its group when its folder differs from that of another live
// member.
Result<FolderLocalityResult, DbError> apply_member_of_folder_locality(WorkspaceDb& db, const ApplyFolderLocalityArgs& a) {
  auto w = db.lock_writer();
  if (!w) return db_err(std::move(w).error());
  Connection& c = **w;
  auto tx = db::Transaction::begin(c, db::Transaction::Mode::Immediate);
  if (!tx) return db_err(std::move(tx).error());
  // Sets, so that a container left by several files is listed once in its list, in sorted order.
  std::set<std::string> dissolved, abandoned;
  FolderLocalityResult out;
  for (const auto& f : a.fileIds) {
    // Declared outside the block so that both ids outlive the statement, which ends with the block
    // before anything is updated.
    std::string link_id, container;
    {
      const Value v[] = {f};
      auto st = bound(c, "SELECT id, toId FROM entity_link WHERE fromId = ?1 AND kind = 'member-of' AND deletedAt IS NULL LIMIT 1", v);
      if (!st) return db_err(std::move(st).error());
      auto row = st->step();
      if (!row) return db_err(std::move(row).error());
      // A file that is in no group has nothing to leave; the loop goes on to the next file.
      if (!*row) continue;
      auto l = st->get_text(0);
      if (!l) return db_err(std::move(l).error());
      auto t = st->get_text(1);
      if (!t) return db_err(std::move(t).error());
      link_id = *l;
      container = *t;
    }
    auto mine = detail::live_parent(c, f);
    if (!mine) return db_err(std::move(mine).error());
    std::optional<std::string> theirs;
    {
      // One other live member stands for the whole group's folder. That is enough while the others
      // share a folder, which create_group_from_members demands when a group is made.
      const Value v[] = {container, f};
      auto st = bound(c,
                      "SELECT e.parentId FROM entity_link el JOIN entities e ON e.id = el.fromId AND e.deletedAt IS NULL "
                      "WHERE el.toId = ?1 AND el.kind = 'member-of' AND el.deletedAt IS NULL AND el.fromId != ?2 LIMIT 1",
                      v);
      if (!st) return db_err(std::move(st).error());
      auto row = st->step();
      if (!row) return db_err(std::move(row).error());
      // With no other live member there is no folder to compare with, so the file keeps its link.
      if (!*row) continue;
      auto p = st->get_optional_text(0);
      if (!p) return db_err(std::move(p).error());
      if (*p) theirs = std::string(**p);
    }
    // Two empty parents compare equal, so files without a parent are in the same place. A file in
    // folder F whose group has no parent differs and loses its link.
    if (theirs == *mine) continue;
    const Value u[] = {a.now, link_id};
    if (auto r = run_changes(c, "UPDATE entity_link SET deletedAt = ?1, updatedAt = ?1 WHERE id = ?2", u); !r)
      return db_err(std::move(r).error());
    ++out.removedLinkCount;
    // Must follow the update, so that the container is judged without this file. The answer
    // decides which of the two lists names it.
    auto gone = db::commands::abandon_container_if_sparse(c, container, a.now);
    if (!gone) return db_err(std::move(gone).error());
    (*gone ? dissolved : abandoned).insert(container);
  }
  if (auto r = tx->commit(); !r) return db_err(std::move(r).error());
  out.dissolvedContainerIds.assign(dissolved.begin(), dissolved.end());
  out.abandonedContainerIds.assign(abandoned.begin(), abandoned.end());
  return out;
}

// ---- JSON ---------------------------------------------------------------------------

std::string to_json(const GroupFromMembersResult& r) {
  // Ids go through the JSON string writer and are never pasted in raw, so that a quote or
  // backslash in one cannot break the text.
  std::string out = "{\"containerId\":";
  db::append_json_string(r.containerId, out);
  out += ",\"linkIds\":" + id_list_json(r.linkIds) + ",\"abandonedContainerIds\":" + id_list_json(r.abandonedContainerIds) + "}";
  return out;
}
std::string to_json(const MergeContainersResult& r) {
  std::string out = "{\"containerId\":";
  db::append_json_string(r.containerId, out);
  // In the format text a doubled brace is a literal one, so the three at the end are the close of
  // the last placeholder and the brace that ends the object.
  out += fmt::format(",\"reboundLinkCount\":{},\"extraLinkCount\":{},\"dissolvedSourceCount\":{}}}", r.reboundLinkCount,
                     r.extraLinkCount, r.dissolvedSourceCount);
  return out;
}
std::string to_json(const DissolveContainerResult& r) {
  std::string out = "{\"containerId\":";
  db::append_json_string(r.containerId, out);
  out += fmt::format(",\"dissolvedLinkCount\":{}}}", r.dissolvedLinkCount);
  return out;
}
std::string to_json(const FolderLocalityResult& r) {
  return fmt::format("{{\"removedLinkCount\":{},\"dissolvedContainerIds\":{},\"abandonedContainerIds\":{}}}",
                     r.removedLinkCount, id_list_json(r.dissolvedContainerIds), id_list_json(r.abandonedContainerIds));
}

// ---- argument records ---------------------------------------------------------------

namespace {
// Captures the whole value at the cursor and gives it to the entity parser. The output is assigned
// only after parsing succeeded.
json_strict::Status read_entity(json_strict::Cursor& c, db::Entity& out) {
  auto v = c.capture();
  if (!v) return err(v.error());
  auto e = db::entity_from_json(*v);
  if (!e) return err(e.error());
  out = std::move(*e);
  return {};
}
}  // namespace

// The callback gets the index of the key in the keys array, so the cases must stay in the order of
// that array, and the required flags too.
Result<CreateGroupFromMembersArgs, std::string> group_args_from_json(const nlohmann::json& v) {
  static constexpr std::array<std::string_view, 4> keys = {"container", "memberIds", "linkIds", "now"};
  static constexpr std::array<bool, 4> required = {true, true, true, true};
  static constexpr std::array<bool, 4> defaulted = {};
  CreateGroupFromMembersArgs a;
  auto c = json_strict::Cursor::over_value(v);
  auto r = json_strict::read_record(c, {"CreateGroupFromMembersArgs", keys, required, defaulted, true, nullptr},
                                    [&](std::size_t i, json_strict::Cursor& cc) -> json_strict::Status {
                                      switch (i) {
                                        case 0: return read_entity(cc, a.container);
                                        case 1: return detail::read_string_list(cc, a.memberIds);
                                        case 2: return detail::read_string_list(cc, a.linkIds);
                                        default: return json_strict::read_string(cc, a.now);
                                      }
                                    });
  if (!r) return err(r.error());
  return a;
}

Result<MergeContainersArgs, std::string> merge_args_from_json(const nlohmann::json& v) {
  static constexpr std::array<std::string_view, 6> keys = {"workspaceId",    "newContainer", "sourceContainerIds",
                                                           "extraMemberIds", "extraLinkIds", "now"};
  // The two extra lists may be left out; they then stay empty vectors, which the merge treats as
  // no extra members.
  static constexpr std::array<bool, 6> required = {true, true, true, false, false, true};
  static constexpr std::array<bool, 6> defaulted = {};
  MergeContainersArgs a;
  auto c = json_strict::Cursor::over_value(v);
  auto r = json_strict::read_record(c, {"MergeContainersArgs", keys, required, defaulted, true, nullptr},
                                    [&](std::size_t i, json_strict::Cursor& cc) -> json_strict::Status {
                                      std::optional<std::vector<std::string>> list;
                                      switch (i) {
                                        case 0: return json_strict::read_string(cc, a.workspaceId);
                                        case 1: return read_entity(cc, a.newContainer);
                                        case 2: return detail::read_string_list(cc, a.sourceContainerIds);
                                        case 3:
                                        case 4: {
                                          // An absent list is stored as an empty vector, so the
                                          // rest of the code has one form of nothing to handle.
                                          if (auto s = detail::read_optional_string_list(cc, list); !s) return s;
                                          (i == 3 ? a.extraMemberIds : a.extraLinkIds) =
                                              list.value_or(std::vector<std::string>{});
                                          return {};
                                        }
                                        default: return json_strict::read_string(cc, a.now);
                                      }
                                    });
  if (!r) return err(r.error());
  return a;
}

Result<FindAnonymousLinkContainerArgs, std::string> find_args_from_json(const nlohmann::json& v) {
  static constexpr std::array<std::string_view, 3> keys = {"workspaceId", "memberIds", "kind"};
  static constexpr std::array<bool, 3> required = {true, true, true};
  static constexpr std::array<bool, 3> defaulted = {};
  FindAnonymousLinkContainerArgs a;
  auto c = json_strict::Cursor::over_value(v);
  auto r = json_strict::read_record(c, {"FindAnonymousLinkContainerArgs", keys, required, defaulted, true, nullptr},
                                    [&](std::size_t i, json_strict::Cursor& cc) -> json_strict::Status {
                                      switch (i) {
                                        case 0: return json_strict::read_string(cc, a.workspaceId);
                                        case 1: return detail::read_string_list(cc, a.memberIds);
                                        default: return json_strict::read_string(cc, a.kind);
                                      }
                                    });
  if (!r) return err(r.error());
  return a;
}

// With two keys a plain test replaces the switch: index 0 is the file list, the other one the
// time.
Result<ApplyFolderLocalityArgs, std::string> locality_args_from_json(const nlohmann::json& v) {
  static constexpr std::array<std::string_view, 2> keys = {"fileIds", "now"};
  static constexpr std::array<bool, 2> required = {true, true};
  static constexpr std::array<bool, 2> defaulted = {};
  ApplyFolderLocalityArgs a;
  auto c = json_strict::Cursor::over_value(v);
  auto r = json_strict::read_record(c, {"ApplyFolderLocalityArgs", keys, required, defaulted, true, nullptr},
                                    [&](std::size_t i, json_strict::Cursor& cc) -> json_strict::Status {
                                      if (i == 0) return detail::read_string_list(cc, a.fileIds);
                                      return json_strict::read_string(cc, a.now);
                                    });
  if (!r) return err(r.error());
  return a;
}

// ---- commands -----------------------------------------------------------------------

namespace {
using db::WorkspaceDbState;
using db::commands::with_workspace_db;
using dispatch::RawJson;

// Members from which a group's freed memory goes back to the system.
constexpr std::size_t LARGE_GROUP = 10000;

// Asks glibc to hand free heap pages back to the system; with other C libraries it does nothing.
void return_freed_memory() {
#ifdef __GLIBC__
  ::malloc_trim(0);
#endif
}

// Kind and workspace are checked before the database is touched. The JSON answered is that of the
// returned entity, which may be an older container of the same name.
Result<RawJson> db_create_one_link_container(WorkspaceDbState& state, db::Entity entity) {
  if (entity.kind != db::EntityKind::LinkContainer)
    return err(fmt::format("expected kind LinkContainer, got {}", db::entity_kind_debug_name(entity.kind)));
  if (!entity.workspaceId) return err("link container requires workspaceId");
  auto r = with_workspace_db(state, [&](WorkspaceDb& db) { return create_link_container(db, entity); });
  if (!r) return err(std::move(r).error());
  std::string out;
  db::entity_to_json(*r, out);
  return RawJson{std::move(out)};
}

// The arguments are taken by value so that their memory can be given up after the write.
Result<RawJson> db_create_group_from_members(WorkspaceDbState& state, CreateGroupFromMembersArgs a) {
  if (a.container.kind != db::EntityKind::LinkContainer) return err("container kind must be linkContainer");
  // The write stops at the shorter list, so unequal lengths would silently drop members if they
  // got through here.
  if (a.memberIds.size() != a.linkIds.size())
    return err(fmt::format("member_ids ({}) and link_ids ({}) must have the same length", a.memberIds.size(),
                           a.linkIds.size()));
  if (!a.container.workspaceId) return err("container requires workspaceId");
  auto r = with_workspace_db(state, [&](WorkspaceDb& db) { return create_group_from_members(db, a); });
  if (!r) return err(std::move(r).error());
  // The text is built before the result is cleared below, as it is read from that result.
  RawJson out{to_json(*r)};
  if (a.memberIds.size() >= LARGE_GROUP) {
    // What the write used is free now; the allocator keeps it unless asked.
    std::vector<std::string>().swap(a.memberIds);
    // Swapping with an empty temporary frees the storage, where clear would keep the capacity. It
    // has to happen before the trim, which can return only memory that is already free.
    std::vector<std::string>().swap(a.linkIds);
    *r = GroupFromMembersResult{};
    return_freed_memory();
  }
  return out;
}

Result<RawJson> db_merge_containers(WorkspaceDbState& state, MergeContainersArgs a) {
  if (a.newContainer.kind != db::EntityKind::LinkContainer) return err("new_container kind must be linkContainer");
  // Lists that were both left out have length 0 and pass.
  if (a.extraMemberIds.size() != a.extraLinkIds.size())
    return err(fmt::format("extra_member_ids ({}) and extra_link_ids ({}) must have the same length",
                           a.extraMemberIds.size(), a.extraLinkIds.size()));
  auto r = with_workspace_db(state, [&](WorkspaceDb& db) { return merge_containers(db, a); });
  if (!r) return err(std::move(r).error());
  return RawJson{to_json(*r)};
}

Result<RawJson> db_dissolve_container(WorkspaceDbState& state, std::string id, std::string now) {
  auto r = with_workspace_db(state, [&](WorkspaceDb& db) { return dissolve_container(db, id, now); });
  if (!r) return err(std::move(r).error());
  return RawJson{to_json(*r)};
}

Result<std::optional<std::string>> db_find_anonymous_link_container_with_exact_members(
    WorkspaceDbState& state, FindAnonymousLinkContainerArgs a) {
  // Comes before the check of the kind, so an empty member list answers with no container even
  // when the kind is unknown.
  if (a.memberIds.empty()) return std::optional<std::string>{};
  // A misspelt kind would match no link and look like a plain miss; here it becomes an error.
  if (!LinkKind::from_wire(a.kind)) return err("unknown link kind: " + a.kind);
  return with_workspace_db(state, [&](WorkspaceDb& db) { return find_anonymous_link_container(db, a); });
}

Result<RawJson> db_apply_member_of_folder_locality(WorkspaceDbState& state, ApplyFolderLocalityArgs a) {
  // Without files the answer is a zero count and two empty lists, given without taking the writer
  // lock.
  if (a.fileIds.empty()) return RawJson{to_json(FolderLocalityResult{})};
  auto r = with_workspace_db(state, [&](WorkspaceDb& db) { return apply_member_of_folder_locality(db, a); });
  if (!r) return err(std::move(r).error());
  return RawJson{to_json(*r)};
}
}  // namespace

// The quoted names are what callers send, so renaming a C++ function leaves them as they are. The
// injected state and the arguments are listed in the order of the handler's parameters.
void register_group_commands(dispatch::CommandRegistry& reg) {
  using dispatch::arg;
  using dispatch::inject;
  using dispatch::Mode;
  reg.add(Mode::Async, "db_create_one_link_container", db_create_one_link_container, inject<WorkspaceDbState>("state"),
          arg<db::Entity>("entity"));
  reg.add(Mode::Async, "db_create_group_from_members", db_create_group_from_members, inject<WorkspaceDbState>("state"),
          arg<CreateGroupFromMembersArgs>("args"));
  reg.add(Mode::Async, "db_merge_containers", db_merge_containers, inject<WorkspaceDbState>("state"),
          arg<MergeContainersArgs>("args"));
  // The caller sends the id as containerId, though the handler's parameter is called id.
  reg.add(Mode::Async, "db_dissolve_container", db_dissolve_container, inject<WorkspaceDbState>("state"),
          arg<std::string>("containerId"), arg<std::string>("now"));
  reg.add(Mode::Async, "db_find_anonymous_link_container_with_exact_members",
          db_find_anonymous_link_container_with_exact_members, inject<WorkspaceDbState>("state"),
          arg<FindAnonymousLinkContainerArgs>("args"));
  reg.add(Mode::Async, "db_apply_member_of_folder_locality", db_apply_member_of_folder_locality,
          inject<WorkspaceDbState>("state"), arg<ApplyFolderLocalityArgs>("args"));
}

}  // namespace lumora::links
