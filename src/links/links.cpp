/*
 * Creates, soft-deletes, orders and queries the links between entities, and registers this as
 * commands. A command checks its arguments and passes the open database to one of the functions
 * above it. The writing functions take the writer lock, open an immediate transaction, apply the
 * rules, change rows and commit last, so an error returns before the commit; the queries check out
 * a reader instead. The endpoint rules exist in two forms that must give the same answers and
 * texts: one queries per link, the other looks into rows read once for a batch. Deletions and
 * member-of moves also apply the sparse-container rule to the containers that lost a link, within
 * the same transaction.
 */
#include "links/links.hpp"

#include <nlohmann/json.hpp>

#include "base/json_write.hpp"

#include <algorithm>
#include <array>
#include <set>
#include <unordered_set>

#include <fmt/format.h>

#include "base/json_strict.hpp"
#include "db/commands/helpers.hpp"
#include "db/commands/link_containers.hpp"
#include "db/entity_json.hpp"
#include "db/states.hpp"
#include "dispatch/registry.hpp"
#include "links/graph.hpp"
#include "links/group_semantics.hpp"
#include "links/link_backfill.hpp"
#include "links/record_fields.hpp"
#include "links/sql_steps.hpp"

namespace lumora::links {

using db::Value;
using detail::bound;
using detail::db_err;
using detail::DbResult;
using detail::run_changes;

namespace {

// The insert itself: true inserted, false an equal live link.
DbResult<bool> raw_insert(Connection& tx, const EntityLink& link) {
  // The cached statement may still carry the state of an earlier use; insert_prepared resets it
  // and binds the nine parameters anew.
  auto st = tx.prepare_cached(INSERT_LINK_SQL);
  if (!st) return db_err(std::move(st).error());
  return insert_prepared(*st, link);
}

// A std::set iterates in ascending order, so the result is in byte order and free of duplicates.
std::vector<std::string> sorted(const std::set<std::string>& s) { return {s.begin(), s.end()}; }

// The stored kind of `id` ("<null>" for a NULL kind); nullopt without a row.
DbResult<std::optional<std::string>> stored_kind(Connection& tx, const std::string& id) {
  const Value v[] = {id};
  // There is no test of deletedAt, so a soft-deleted entity still reports its kind.
  auto st = bound(tx, "SELECT kind FROM entities WHERE id = ?1", v);
  if (!st) return db_err(std::move(st).error());
  auto row = st->step();
  if (!row) return db_err(std::move(row).error());
  if (!*row) return std::optional<std::string>{};
  auto k = st->get_optional_text(0);
  if (!k) return db_err(std::move(k).error());
  return std::optional<std::string>(*k ? std::string(**k) : std::string("<null>"));
}

}  // namespace

// A plain INSERT without a conflict clause: an equal live link has to come back as a constraint
// error, which insert_prepared turns into false. The parameter numbers are tied to the binds
// there.
const std::string_view INSERT_LINK_SQL =
    "INSERT INTO entity_link (id, workspaceId, fromId, toId, kind, position, createdAt, updatedAt, deletedAt) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)";

Result<bool, DbError> insert_prepared(db::Statement& st, const EntityLink& link) {
  // A failed step leaves its error on the statement; the bindings are all set again.
  (void)st.reset();
  // A bind runs only while the ones before it succeeded, so b ends up holding the first failure.
  db::DbStatus b = st.bind_text(1, link.id);
  if (b) b = st.bind_text(2, link.workspaceId);
  if (b) b = st.bind_text(3, link.fromId);
  if (b) b = st.bind_text(4, link.toId);
  if (b) b = st.bind_text(5, link.kind);
  if (b) b = link.position ? st.bind_int64(6, *link.position) : st.bind_null(6);
  if (b) b = st.bind_text(7, link.createdAt);
  if (b) b = st.bind_text(8, link.updatedAt);
  if (b) b = link.deletedAt ? st.bind_text(9, *link.deletedAt) : st.bind_null(9);
  if (!b) return db_err(std::move(b).error());
  auto r = st.step();
  if (r) return true;
  // By SQLite's default a unique violation undoes this one statement and leaves the transaction
  // open, so a batch can count the link as skipped and go on.
  if (is_link_unique_violation(r.error())) return false;
  return db_err(std::move(r).error());
}

// ---- rules ------------------------------------------------------------------------

Result<void, DbError> check_link_endpoints(Connection& tx, const std::string& workspace_id, const std::string& from_id,
                                           const std::string& to_id) {
  // Tested before the count: with two equal ids the query would find one row at best and report a
  // workspace mismatch instead of the self-link.
  if (from_id == to_id) return db_err(DbError::other(fmt::format("self-link not allowed (fromId == toId == {})", from_id)));
  const Value v[] = {from_id, to_id, workspace_id};
  // One count covers existence and workspace together. With fromId in the workspace and toId
  // missing or in another one, n is 1 and the text says 1/2. Soft-deleted entities count as well,
  // since deletedAt is not looked at.
  auto st = bound(tx, "SELECT COUNT(*) FROM entities WHERE id IN (?1, ?2) AND workspaceId = ?3", v);
  if (!st) return db_err(std::move(st).error());
  auto row = st->step();
  if (!row) return db_err(std::move(row).error());
  auto n = st->get_int64(0);
  if (!n) return db_err(std::move(n).error());
  if (*n != 2)
    return db_err(DbError::workspace_mismatch(fmt::format(
        "fromId={}, toId={}, workspaceId={} (only {}/2 endpoints matched)", from_id, to_id, workspace_id, *n)));
  return {};
}

// Refuses a link container as an end of a link. A missing row or a NULL kind passes; the
// transactions below have run check_link_endpoints first, which refuses missing rows.
Result<void, DbError> endpoint_kind(Connection& tx, std::string_view label, const std::string& id,
                                    std::string_view link_kind) {
  auto k = stored_kind(tx, id);
  if (!k) return db_err(std::move(k).error());
  if (*k && **k == "linkContainer")
    return db_err(DbError::invalid_link_endpoint_kind(
        fmt::format("{}={} kind=linkContainer (kind={} disallows linkContainer endpoints)", label, id, link_kind)));
  return {};
}

Result<bool, DbError> insert_link(Connection& tx, const EntityLink& link) {
  // A member-of link points at a container by design, so the rule would refuse it. The
  // transactions send that kind through insert_member_of_link, which has rules of its own.
  if (link.kind != "member-of") {
    if (auto r = endpoint_kind(tx, "fromId", link.fromId, link.kind); !r) return db_err(std::move(r).error());
    if (auto r = endpoint_kind(tx, "toId", link.toId, link.kind); !r) return db_err(std::move(r).error());
  }
  return raw_insert(tx, link);
}

// ---- the same rules over rows read once -------------------------------------------

const EndpointRow* EndpointRows::find(std::string_view id) const {
  // The binary search relies on ids being sorted and unique, and on rows[i] belonging to ids[i],
  // as endpoint_rows leaves them. Null stands both for an id outside the batch and for an id
  // without a row in entities.
  auto it = std::lower_bound(ids.begin(), ids.end(), id);
  if (it == ids.end() || *it != id) return nullptr;
  const EndpointRow& r = rows[std::size_t(it - ids.begin())];
  return r.found ? &r : nullptr;
}

namespace {

// The row's own answers, as check_link_endpoints and endpoint_kind read them.
DbResult<void> read_endpoint_row(db::Statement& st, EndpointRow& r) {
  auto row = st.step();
  if (!row) return db_err(std::move(row).error());
  // Without a row r keeps its initial values, and find reports the id as missing.
  if (!*row) return {};
  // The comparison with the workspace yields NULL for a row whose workspaceId is NULL. That counts
  // as outside the workspace, just as the COUNT query leaves such a row out.
  auto same = st.get_optional_int64(0);
  if (!same) return db_err(std::move(same).error());
  r.found = true;
  r.inWorkspace = *same && **same != 0;
  // A kind of another type fails that link's insert.
  auto kind = st.get_optional_text(1);
  // Kept with the row rather than returned, because a member-of link does not ask for this answer.
  // insert_link raises it when a link of another kind uses the endpoint.
  if (!kind) r.kindError = std::move(kind).error();
  else r.linkContainer = *kind && **kind == "linkContainer";
  return {};
}

// The rowids a statement yields, sorted; false when it yields more than `cap`.
DbResult<bool> rowids_up_to(Connection& tx, std::string_view sql, const std::string& workspace_id, std::size_t cap,
                            std::vector<std::int64_t>& out) {
  auto st = tx.prepare_cached(sql);
  if (!st) return db_err(std::move(st).error());
  if (auto b = st->bind_text(1, workspace_id); !b) return db_err(std::move(b).error());
  // One more row than the cap is asked for: getting it proves the set too large without reading
  // the rest. With a cap of 4 the limit is 5.
  if (auto b = st->bind_int64(2, static_cast<std::int64_t>(cap) + 1); !b) return db_err(std::move(b).error());
  for (;;) {
    auto row = st->step();
    if (!row) return db_err(std::move(row).error());
    if (!*row) break;
    auto id = st->get_int64(0);
    if (!id) return db_err(std::move(id).error());
    out.push_back(*id);
  }
  (void)st->reset();
  // out grows from call to call, so the cap holds for the sum of the sets so far. With a cap of 4,
  // three rows from one statement and two from the next make 5 and give false.
  return out.size() <= cap;
}

}  // namespace

DbResult<EndpointRows> endpoint_rows(Connection& tx, const std::string& workspace_id,
                                      const std::vector<EntityLink>& links) {
  EndpointRows out;
  out.ids.reserve(links.size() * 2);
  for (const auto& l : links) {
    out.ids.emplace_back(l.fromId);
    out.ids.emplace_back(l.toId);
  }
  // Sorting brings equal ids together for unique and gives find its order. The links a to b and c
  // to a leave the ids a, b, c.
  std::sort(out.ids.begin(), out.ids.end());
  out.ids.erase(std::unique(out.ids.begin(), out.ids.end()), out.ids.end());
  out.rows.resize(out.ids.size());
  if (out.ids.empty()) return out;
  // Most endpoints are rows of this workspace of a usual kind: for them the
  // id index alone answers (no table row read, half the cost of the check,
  // measured 2026-12-19). The others are few and read off the indexes as
  // sets; their rows are read as before. A set larger than the batch (a
  // file holding a large other workspace) leaves every row to be read.
  std::vector<std::int64_t> unusual;
  // The number of distinct endpoints, which is also the most rows that reading them one by one
  // would take. A hundred images linked to one canvas make 101.
  const std::size_t cap = out.ids.size();
  bool sets = true;
  // Together the statements collect the rowids that need a closer look: rows outside the
  // workspace, containers in it, and kinds stored as blobs. NULL is neither below nor above a
  // value, so rows without a workspace need a statement of their own.
  for (std::string_view sql : {
           // Apart, each a range of an index: joined by OR the engine scans one
           // whole. (Every statement here binds the workspace as ?1.)
           std::string_view("SELECT rowid FROM entities WHERE workspaceId IS NULL AND ?1 IS NOT NULL LIMIT ?2"),
           std::string_view("SELECT rowid FROM entities WHERE workspaceId < ?1 LIMIT ?2"),
           std::string_view("SELECT rowid FROM entities WHERE workspaceId > ?1 LIMIT ?2"),
           std::string_view("SELECT rowid FROM entities WHERE workspaceId = ?1 AND kind = 'linkContainer' LIMIT ?2"),
           // Text sorts below blobs: a kind stored as a blob.
           std::string_view("SELECT rowid FROM entities WHERE workspaceId = ?1 AND kind >= x'' LIMIT ?2"),
       }) {
    auto r = rowids_up_to(tx, sql, workspace_id, cap, unusual);
    if (!r) return db_err(std::move(r).error());
    if (!*r) {
      // The list is now incomplete, so absence from it proves nothing. With sets false the loop
      // below reads every endpoint's row in full.
      sets = false;
      break;
    }
  }
  // The sets were appended one after another; the binary search below needs a single order over
  // them.
  std::sort(unusual.begin(), unusual.end());
  // In id order the look-ups walk the id index forwards.
  auto by_id = tx.prepare("SELECT workspaceId = ?2, kind FROM entities WHERE id = ?1");
  if (!by_id) return db_err(std::move(by_id).error());
  // The workspace is bound once and stays bound across resets, as SQLite keeps bindings; the loop
  // sets just the id.
  if (auto b = by_id->bind_text(2, workspace_id); !b) return db_err(std::move(b).error());
  auto rowid = tx.prepare("SELECT rowid FROM entities WHERE id = ?1");
  if (!rowid) return db_err(std::move(rowid).error());
  for (std::size_t i = 0; i < out.ids.size(); ++i) {
    EndpointRow& r = out.rows[i];
    if (sets) {
      if (auto x = rowid->reset(); !x) return db_err(std::move(x).error());
      if (auto b = rowid->bind_text(1, out.ids[i]); !b) return db_err(std::move(b).error());
      auto row = rowid->step();
      if (!row) return db_err(std::move(row).error());
      // The id has no row in entities. found stays unset, so check_link_endpoints will not count
      // this endpoint.
      if (!*row) continue;
      auto id = rowid->get_int64(0);
      if (!id) return db_err(std::move(id).error());
      // Not in the list means a row of this workspace that is neither a container nor of a blob
      // kind, so both flags follow without reading it. A listed rowid falls through to the full
      // read below.
      if (!std::binary_search(unusual.begin(), unusual.end(), *id)) {
        r.found = true;
        r.inWorkspace = true;
        continue;
      }
    }
    if (auto x = by_id->reset(); !x) return db_err(std::move(x).error());
    if (auto b = by_id->bind_text(1, out.ids[i]); !b) return db_err(std::move(b).error());
    if (auto x = read_endpoint_row(*by_id, r); !x) return db_err(std::move(x).error());
  }
  return out;
}

// Keeps the order of tests and the texts of the overload that asks the database, so a batch fails
// with the same message as a single link. workspace_id goes into the message alone; membership was
// settled when rows was read.
Result<void, DbError> check_link_endpoints(const EndpointRows& rows, const std::string& workspace_id,
                                           const std::string& from_id, const std::string& to_id) {
  // `rows` were read for this workspace id.
  if (from_id == to_id) return db_err(DbError::other(fmt::format("self-link not allowed (fromId == toId == {})", from_id)));
  auto in_workspace = [&](const std::string& id) {
    const EndpointRow* r = rows.find(id);
    return r && r->inWorkspace;
  };
  // The two ids differ here, so the sum is the count the query would give: 0, 1 or 2.
  const int n = int(in_workspace(from_id)) + int(in_workspace(to_id));
  if (n != 2)
    return db_err(DbError::workspace_mismatch(fmt::format(
        "fromId={}, toId={}, workspaceId={} (only {}/2 endpoints matched)", from_id, to_id, workspace_id, n)));
  return {};
}

// The batch form: kinds come from rows and the one prepared statement is used again for the next
// link. It holds as long as no entity row has changed since rows was read, which
// create_links_transaction watches over.
Result<bool, DbError> insert_link(db::Statement& insert, const EndpointRows& rows, const EntityLink& link) {
  if (link.kind != "member-of") {
    // fromId comes first, as in the single form, so a link between two containers names the same
    // endpoint in its error.
    for (const auto& [label, id] : {std::pair<std::string_view, const std::string*>{"fromId", &link.fromId},
                                    std::pair<std::string_view, const std::string*>{"toId", &link.toId}}) {
      const EndpointRow* r = rows.find(*id);
      // Passes like a missing row in endpoint_kind; the batch has refused such a link before the
      // first insert.
      if (!r) continue;
      if (r->kindError) return db_err(*r->kindError);
      if (r->linkContainer)
        return db_err(DbError::invalid_link_endpoint_kind(fmt::format(
            "{}={} kind=linkContainer (kind={} disallows linkContainer endpoints)", label, *id, link.kind)));
    }
  }
  return insert_prepared(insert, link);
}

// Tells an equal live link from other failures by the error text, since the text is what names the
// constraint. True makes insert_prepared report a skip, so a match that is too wide would hide
// real errors.
bool is_link_unique_violation(const DbError& e) {
  const db::SqliteError* s = e.as_sqlite();
  // Errors from elsewhere, or without a text, cannot be told apart here and stay errors.
  if (!s || s->kind != db::SqliteError::Kind::Failure || s->message.empty()) return false;
  const std::string& m = s->message;
  auto has = [&](std::string_view t) { return m.find(t) != std::string::npos; };
  if (has("idx_entity_link_unique")) return true;
  if (has("entity_link_member_of_unique_live")) return true;
  // From here on the message has to name columns of entity_link; "UNIQUE constraint failed:
  // entities.id" stops at this line.
  if (!has("UNIQUE") || !has("entity_link.")) return false;
  // The shape for the same ends and kind: "UNIQUE constraint failed: entity_link.fromId,
  // entity_link.toId, entity_link.kind".
  if (has("entity_link.fromId") && has("entity_link.toId") && has("entity_link.kind")) return true;
  // fromId named without toId counts as a duplicate too. A clash on entity_link.id names neither
  // column and ends in false, so a reused link id is an error and not a skip.
  if (has("entity_link.fromId") && !has("entity_link.toId")) return true;
  return false;
}

Result<void, DbError> require_link_container(Connection& tx, std::string_view role, const std::string& id) {
  auto kind = stored_kind(tx, id);
  if (!kind) return db_err(std::move(kind).error());
  // A missing row is left to check_link_endpoints, which the creating transactions run before
  // this. A NULL kind arrives as "<null>" and is refused.
  if (!*kind || **kind == "linkContainer") return {};
  return db_err(DbError::invalid_link_endpoint_kind(
      fmt::format("{}={} kind={} (a group must be kind=linkContainer)", role, id, **kind)));
}

// found separates a missing row from a row whose kind and fileType are both NULL; the second
// prints "<null>" for each of them.
DbError member_kind_refusal(const std::string& from_id, std::optional<std::string_view> kind,
                            std::optional<std::string_view> file_type, bool found) {
  if (!found)
    return DbError::invalid_link_endpoint_kind(
        fmt::format("fromId={} not found (member-of requires kind=file fileType=image)", from_id));
  return DbError::invalid_link_endpoint_kind(
      fmt::format("fromId={} kind={} fileType={} (member-of requires kind=file fileType=image)", from_id,
                  kind ? *kind : std::string_view("<null>"), file_type ? *file_type : std::string_view("<null>")));
}

// Adds an image to a group, moving it out of its present group if need be. The refusals come
// before the first write: the group's kind, the member's kind, then the shared folder. After them
// the old membership is closed and the new link inserted. The caller's transaction holds these
// steps together, so this must not run outside one.
Result<MemberOfOutcome, DbError> insert_member_of_link(Connection& tx, const EntityLink& link) {
  MemberOfOutcome out;
  // Before 2026-12-17 any entity was taken as the group, an image too.
  if (auto r = require_link_container(tx, "toId", link.toId); !r) return db_err(std::move(r).error());
  {
    const Value v[] = {link.fromId};
    auto st = bound(tx, "SELECT kind, fileType FROM entities WHERE id = ?1", v);
    if (!st) return db_err(std::move(st).error());
    auto row = st->step();
    if (!row) return db_err(std::move(row).error());
    if (!*row) return db_err(member_kind_refusal(link.fromId, std::nullopt, std::nullopt, false));
    auto kind = st->get_optional_text(0);
    if (!kind) return db_err(std::move(kind).error());
    auto ft = st->get_optional_text(1);
    if (!ft) return db_err(std::move(ft).error());
    // Both columns must match, and NULL in either refuses the link: a file that is not an image
    // cannot be a member, nor can a folder.
    if (!*kind || **kind != "file" || !*ft || **ft != "image")
      return db_err(member_kind_refusal(link.fromId, *kind, *ft, true));
  }
  // The folder of the image, compared below with that of a member already in the group.
  auto mine = detail::live_parent(tx, link.fromId);
  if (!mine) return db_err(std::move(mine).error());
  {
    const Value v[] = {link.toId, link.fromId};
    // One present member stands for the rest, because the rule keeps them in one folder. The image
    // itself is left out, so linking the sole member again is not measured against itself. A group
    // without other live members takes an image from any folder.
    auto st = bound(tx,
                    "SELECT e.parentId FROM entity_link el JOIN entities e ON e.id = el.fromId AND e.deletedAt IS NULL "
                    "WHERE el.toId = ?1 AND el.kind = 'member-of' AND el.deletedAt IS NULL AND el.fromId != ?2 LIMIT 1",
                    v, false);
    if (!st) return db_err(std::move(st).error());
    auto row = st->step();
    if (!row) return db_err(std::move(row).error());
    if (*row) {
      auto p = st->get_optional_text(0);
      if (!p) return db_err(std::move(p).error());
      std::optional<std::string> theirs;
      if (*p) theirs = std::string(**p);
      // A NULL parentId is nullopt on this side, and two absent values compare equal: images
      // without a folder can share a group, while one without and one inside a folder cannot.
      if (theirs != *mine)
        return db_err(DbError::invalid_link_member_folder(fmt::format(
            "containerId={}, newFromId={}, newParentId={}, existingParentId={} (member-of requires every live member "
            "to share parentId)",
            link.toId, link.fromId, detail::folder_text(*mine), detail::folder_text(theirs))));
    }
  }
  {
    const Value v[] = {link.fromId};
    // An image belongs to one group at a time, so a live membership elsewhere has to end before
    // the insert. Left live, it could turn that insert into a unique violation and so into a skip.
    auto st = bound(tx,
                    "SELECT id, toId FROM entity_link WHERE fromId = ?1 AND kind = 'member-of' AND deletedAt IS NULL "
                    "LIMIT 1",
                    v, false);
    if (!st) return db_err(std::move(st).error());
    auto row = st->step();
    if (!row) return db_err(std::move(row).error());
    if (*row) {
      auto old_id = st->get_text(0);
      if (!old_id) return db_err(std::move(old_id).error());
      auto old_to = st->get_text(1);
      if (!old_to) return db_err(std::move(old_to).error());
      // For the same group there is nothing to close; the insert below finds the equal live link
      // and reports it.
      if (*old_to != link.toId) {
        // Copied before the reset, because the texts belong to the row that the reset gives up.
        const std::string oid(*old_id), oto(*old_to);
        (void)st->reset();  // done with the row before writing
        const Value u[] = {link.updatedAt, oid};
        // Both columns take the new link's updatedAt, so the end of the old membership and the
        // start of the new one carry the same time.
        if (auto r = run_changes(tx, "UPDATE entity_link SET deletedAt = ?1, updatedAt = ?1 WHERE id = ?2", u, false);
            !r)
          return db_err(std::move(r).error());
        // Runs after the old link is closed, so that the link no longer counts when the rule
        // judges the container.
        if (auto r = db::commands::abandon_container_if_sparse(tx, oto, link.updatedAt); !r)
          return db_err(std::move(r).error());
        // Names the group the image left; create_links_transaction collects these ids for its
        // result.
        out.previousContainerId = oto;
      }
    }
  }
  auto ins = raw_insert(tx, link);
  if (!ins) return db_err(std::move(ins).error());
  out.inserted = *ins;
  return out;
}

// ---- creation -----------------------------------------------------------------------

std::string to_json(const CreateLinksManyResult& r) {
  // Doubled braces are fmt's way to write a single one. Two inserted, one skipped and no
  // containers give {"inserted":2,"skipped":1,"abandonedContainerIds":[]}.
  std::string out = fmt::format("{{\"inserted\":{},\"skipped\":{},\"abandonedContainerIds\":[", r.inserted, r.skipped);
  for (std::size_t i = 0; i < r.abandonedContainerIds.size(); ++i) {
    if (i) out += ',';
    db::append_json_string(r.abandonedContainerIds[i], out);
  }
  out += "]}";
  return out;
}

// Returns the link when it was stored and nullopt when an equal live link was there already;
// db_create_link passes the second on as null.
Result<std::optional<EntityLink>, DbError> create_link_transaction(WorkspaceDb& db, const EntityLink& link,
                                                                   bool member_of) {
  auto w = db.lock_writer();
  if (!w) return db_err(std::move(w).error());
  Connection& c = **w;
  // An immediate transaction takes SQLite's write lock at the start, so the checks below see the
  // same state the insert will meet.
  auto tx = db::Transaction::begin(c, db::Transaction::Mode::Immediate);
  if (!tx) return db_err(std::move(tx).error());
  // Comes before both insert paths, since their kind checks let a missing endpoint pass.
  if (auto r = check_link_endpoints(c, link.workspaceId, link.fromId, link.toId); !r) return db_err(std::move(r).error());
  bool inserted = false;
  if (member_of) {
    auto r = insert_member_of_link(c, link);
    if (!r) return db_err(std::move(r).error());
    inserted = r->inserted;
  } else {
    auto r = insert_link(c, link);
    if (!r) return db_err(std::move(r).error());
    inserted = *r;
  }
  // Committed before the result is made, so a link that is returned has been stored.
  if (auto r = tx->commit(); !r) return db_err(std::move(r).error());
  if (!inserted) return std::optional<EntityLink>{};
  return std::optional<EntityLink>(link);
}

// Stores the batch as a whole: the first error returns before the commit, while equal live links
// are merely counted as skipped. The links are taken in the order given, which matters when two of
// them move the same image.
Result<CreateLinksManyResult, DbError> create_links_transaction(WorkspaceDb& db, const std::vector<EntityLink>& links,
                                                                const std::string& workspace_id) {
  auto w = db.lock_writer();
  if (!w) return db_err(std::move(w).error());
  Connection& c = **w;
  auto tx = db::Transaction::begin(c, db::Transaction::Mode::Immediate);
  if (!tx) return db_err(std::move(tx).error());
  // The endpoints' rows read once for the whole batch: the same answers as
  // check_link_endpoints and endpoint_kind per link, without four
  // statements per link.
  auto rows = endpoint_rows(c, workspace_id, links);
  if (!rows) return db_err(std::move(rows).error());
  // The whole batch is checked before the first insert, so a bad last link is found before
  // anything is written. Kind rules follow link by link in the second loop.
  for (const auto& l : links)
    if (auto r = check_link_endpoints(*rows, workspace_id, l.fromId, l.toId); !r) return db_err(std::move(r).error());
  CreateLinksManyResult out;
  std::set<std::string> abandoned;
  // A member-of move can remove a container row, after which kinds are read again.
  bool rows_current = true;
  auto insert = c.prepare(INSERT_LINK_SQL);
  if (!insert) return db_err(std::move(insert).error());
  for (const auto& l : links) {
    bool inserted = false;
    if (l.kind == "member-of") {
      // Stays false for the rest of the batch. With the kinds references, member-of, references
      // the first link is judged by the rows read above and the third by fresh queries.
      rows_current = false;
      auto r = insert_member_of_link(c, l);
      if (!r) return db_err(std::move(r).error());
      inserted = r->inserted;
      // The set joins repeats: two images that leave the same group give one id.
      if (r->previousContainerId) abandoned.insert(*r->previousContainerId);
    } else {
      auto r = rows_current ? insert_link(*insert, *rows, l) : insert_link(c, l);
      if (!r) return db_err(std::move(r).error());
      inserted = *r;
    }
    // Picks the counter first and then raises it, so inserted and skipped add up to the number of
    // links.
    ++(inserted ? out.inserted : out.skipped);
  }
  if (auto r = tx->commit(); !r) return db_err(std::move(r).error());
  out.abandonedContainerIds = sorted(abandoned);
  return out;
}

// ---- deletion -----------------------------------------------------------------------

namespace {

// Only a link container can be left sparse by a deletion: the other targets
// (the images, folders and canvases most links point at) are not visited
// one by one afterwards.
constexpr const char* LINK_DELETE_CONTAINER_TARGET =
    "EXISTS (SELECT 1 FROM entities e WHERE e.id = entity_link.toId AND e.kind = 'linkContainer')";

// Targets of the live links the filter selects, then the soft delete, then
// the sparse-group rule for each target: one pass per id chunk.
DbResult<std::uint32_t> delete_where(Connection& c, const std::string& where, const std::vector<Value>& params,
                                     const std::string& now, std::vector<std::string>& targets,
                                     std::unordered_set<std::string>& seen) {
  // The targets must be read before the update: the filter asks for live links, and after the
  // update these no longer match.
  auto t = detail::first_texts(
      c, "SELECT DISTINCT toId FROM entity_link WHERE " + where + " AND " + LINK_DELETE_CONTAINER_TARGET, params, false);
  if (!t) return db_err(std::move(t).error());
  // seen lives through the passes of one call, so a container met in two chunks is listed once.
  for (auto& id : *t)
    if (seen.insert(id).second) targets.push_back(std::move(id));
  // With a filter on workspace w and fromId a, the finished list is now, now, w, a.
  std::vector<Value> up = {now, now};
  up.insert(up.end(), params.begin(), params.end());
  // The filter's unnumbered placeholders follow the two time parameters.
  auto n = run_changes(c, "UPDATE entity_link SET deletedAt = ?, updatedAt = ? WHERE " + where, up, false);
  if (!n) return db_err(std::move(n).error());
  return static_cast<std::uint32_t>(*n);
}

// Runs once the links are marked deleted, so the rule judges each container by what it has left.
// The first error stops the loop and the caller returns without committing.
DbResult<void> abandon_all(Connection& c, const std::vector<std::string>& targets, const std::string& now) {
  for (const auto& t : targets)
    if (auto r = db::commands::abandon_container_if_sparse(c, t, now); !r) return db_err(std::move(r).error());
  return {};
}

}  // namespace

Result<std::uint32_t, DbError> delete_links_transaction(WorkspaceDb& db, const std::vector<std::string>& ids,
                                                        const std::string& now) {
  auto w = db.lock_writer();
  if (!w) return db_err(std::move(w).error());
  Connection& c = **w;
  auto tx = db::Transaction::begin(c, db::Transaction::Mode::Immediate);
  if (!tx) return db_err(std::move(tx).error());
  std::vector<std::string> targets;
  std::unordered_set<std::string> seen;
  // The ids go in as one JSON value: one statement for the targets, one
  // for the update, whatever their number.
  const std::vector<Value> list = {Value(json_write::dump(nlohmann::json(ids)))};
  // Shared by the select and the update, so both work on the same links. Unknown ids match nothing
  // and repeats match once: for a, a, b with b already deleted the count is 1.
  constexpr const char* PICKED = "id IN (SELECT value FROM json_each(?1)) AND deletedAt IS NULL";
  auto t = detail::first_texts(
      c, std::string("SELECT DISTINCT toId FROM entity_link WHERE ") + PICKED + " AND " + LINK_DELETE_CONTAINER_TARGET,
      list, false);
  if (!t) return db_err(std::move(t).error());
  for (auto& id : *t)
    if (seen.insert(id).second) targets.push_back(std::move(id));
  // The id list stays ?1, as PICKED expects, and the time becomes ?2.
  std::vector<Value> p = list;
  p.emplace_back(now);
  auto r = run_changes(c, std::string("UPDATE entity_link SET deletedAt = ?2, updatedAt = ?2 WHERE ") + PICKED, p, false);
  if (!r) return db_err(std::move(r).error());
  // Counts the links this update marked, not what abandon_all changes afterwards.
  const auto count = static_cast<std::uint32_t>(*r);
  if (auto r = abandon_all(c, targets, now); !r) return db_err(std::move(r).error());
  if (auto r = tx->commit(); !r) return db_err(std::move(r).error());
  return count;
}

// Deletes the live links of a workspace that match the given ends and kind. The conditions are
// joined by AND, so fromId together with toIds picks the links from that one entity to the listed
// ones.
Result<std::uint32_t, DbError> delete_links_by_endpoint_transaction(WorkspaceDb& db,
                                                                    const DeleteLinksByEndpointArgs& a) {
  auto w = db.lock_writer();
  if (!w) return db_err(std::move(w).error());
  Connection& c = **w;
  auto tx = db::Transaction::begin(c, db::Transaction::Mode::Immediate);
  if (!tx) return db_err(std::move(tx).error());

  // Text and parameters grow side by side, because a bare ? takes the value at its place in the
  // list. With fromId f and kind k the parameters are the workspace, f, k.
  std::string base = "workspaceId = ? AND deletedAt IS NULL";
  std::vector<Value> base_params = {a.workspaceId};
  // The comma operator keeps the condition and its value under the same if; one without the other
  // would shift the values after it.
  if (a.fromId) base += " AND fromId = ?", base_params.emplace_back(*a.fromId);
  if (a.toId) base += " AND toId = ?", base_params.emplace_back(*a.toId);
  if (a.kind) base += " AND kind = ?", base_params.emplace_back(*a.kind);
  static const std::vector<std::string> none;
  // An absent list and an empty one are treated alike: neither narrows the filter. The command
  // makes sure that at least one end is given.
  const auto& from_ids = a.fromIds ? *a.fromIds : none;
  const auto& to_ids = a.toIds ? *a.toIds : none;
  // Each (fromIds chunk, toIds chunk) pair is one pass; a list that fits in
  // one statement, the usual case, gives exactly the single statement.
  auto chunks = [](const std::vector<std::string>& ids) {
    std::vector<std::pair<std::size_t, std::size_t>> out;
    // The empty chunk lets the loop run once for a list that is not given. Without it a call with
    // toIds alone would make no pass at all.
    if (ids.empty()) out.emplace_back(0, 0);
    // Both lists can stand in the same statement, so each gets half of ID_CHUNK. If that half were
    // 5, twelve ids would give (0, 5), (5, 5) and (10, 2).
    for (std::size_t at = 0; at < ids.size(); at += detail::ID_CHUNK / 2)
      out.emplace_back(at, std::min(detail::ID_CHUNK / 2, ids.size() - at));
    return out;
  };
  std::vector<std::string> targets;
  std::unordered_set<std::string> seen;
  std::uint32_t count = 0;
  // The passes cannot count a link twice: one deleted in an earlier pass has its deletedAt set and
  // no longer matches, even if an id is listed in two chunks.
  for (auto [fa, fn] : chunks(from_ids)) {
    for (auto [ta, tn] : chunks(to_ids)) {
      std::string where = base;
      std::vector<Value> p = base_params;
      if (fn) {
        where += " AND fromId IN (" + detail::placeholders(fn, false) + ")";
        // The fromIds values go in before the toIds values, in the order of their placeholders in
        // the text.
        p.insert(p.end(), from_ids.begin() + fa, from_ids.begin() + fa + fn);
      }
      if (tn) {
        where += " AND toId IN (" + detail::placeholders(tn, false) + ")";
        p.insert(p.end(), to_ids.begin() + ta, to_ids.begin() + ta + tn);
      }
      auto r = delete_where(c, where, p, a.now, targets, seen);
      if (!r) return db_err(std::move(r).error());
      count += *r;
    }
  }
  // Waits for the last pass, because a container can lose links in several of them and should be
  // judged by the final state.
  if (auto r = abandon_all(c, targets, a.now); !r) return db_err(std::move(r).error());
  if (auto r = tx->commit(); !r) return db_err(std::move(r).error());
  return count;
}

// ---- queries ------------------------------------------------------------------------

Result<std::vector<EntityLink>, DbError> query_entity_links(WorkspaceDb& db, const GetLinksForEntityArgs& a) {
  std::string cond;
  std::vector<Value> p;
  switch (a.direction) {
    case LinkDirection::From: cond = "el.fromId = ?"; p.emplace_back(a.entityId); break;
    case LinkDirection::To: cond = "el.toId = ?"; p.emplace_back(a.entityId); break;
    case LinkDirection::Both:
      // One condition with OR gives a link once, whichever end matches. The id is bound twice, as
      // there are two placeholders.
      cond = "(el.fromId = ? OR el.toId = ?)";
      p.emplace_back(a.entityId);
      p.emplace_back(a.entityId);
      break;
  }
  cond += " AND el.deletedAt IS NULL";
  if (a.kind) cond += " AND el.kind = ?", p.emplace_back(*a.kind);
  std::string sql =
      "SELECT el.id, el.workspaceId, el.fromId, el.toId, el.kind, el.position, el.createdAt, el.updatedAt, "
      "el.deletedAt FROM entity_link el";
  // The inner joins drop a link when either end is soft-deleted or has no row. Without this option
  // such links are returned too.
  if (a.endpointAlive)
    sql += " JOIN entities ef ON ef.id = el.fromId AND ef.deletedAt IS NULL JOIN entities et ON et.id = el.toId   AND "
           "et.deletedAt IS NULL";
  // SQLite puts NULL first in ascending order, so NULLS LAST is needed to set links without a
  // position behind the ordered ones. Equal positions, and the links without one, follow their
  // creation time.
  sql += " WHERE " + cond + " ORDER BY el.position ASC NULLS LAST, el.createdAt ASC";
  // Declared before the statement and so destroyed after it; the statement runs on this reader's
  // connection.
  auto r = db.checkout_reader();
  if (!r) return db_err(std::move(r).error());
  auto st = bound(**r, sql, p);
  if (!st) return db_err(std::move(st).error());
  std::vector<EntityLink> out;
  for (;;) {
    auto row = st->step();
    if (!row) return db_err(std::move(row).error());
    if (!*row) break;
    auto l = link_from_row(*st);
    if (!l) return db_err(std::move(l).error());
    out.push_back(std::move(*l));
  }
  return out;
}

// Tells for a selection of entities which ones are in a group or have a cross-reference. An id
// with neither gets no entry in the map, so a caller has to take a missing id as no to both.
Result<std::map<std::string, LinkMembership>, DbError> get_link_membership(WorkspaceDb& db,
                                                                           const std::vector<std::string>& ids) {
  auto r = db.checkout_reader();
  if (!r) return db_err(std::move(r).error());
  Connection& c = **r;
  std::map<std::string, LinkMembership> out;
  // The ids as one JSON value: three fixed statements, prepared once per
  // connection, instead of texts of n placeholders that each new size of
  // selection parsed and planned again (most of a 10,000-id call).
  const Value p[] = {detail::id_list_json(ids)};
  // Looks at the fromId side alone: the member of a group is flagged, the container it points at
  // is not.
  auto members = detail::first_texts(
      c, "SELECT DISTINCT fromId FROM entity_link WHERE fromId IN (SELECT value FROM json_each(?1)) AND kind = 'member-of' AND deletedAt IS NULL", p);
  if (!members) return db_err(std::move(members).error());
  // A cross-reference counts at both ends, hence one query for fromId and one for toId.
  auto from = detail::first_texts(
      c, "SELECT DISTINCT fromId AS id FROM entity_link WHERE fromId IN (SELECT value FROM json_each(?1)) AND kind = 'cross-ref' AND deletedAt IS NULL", p);
  if (!from) return db_err(std::move(from).error());
  auto to = detail::first_texts(
      c, "SELECT DISTINCT toId AS id FROM entity_link WHERE toId IN (SELECT value FROM json_each(?1)) AND kind = 'cross-ref' AND deletedAt IS NULL", p);
  if (!to) return db_err(std::move(to).error());
  // operator[] creates the entry when an id first turns up, and later lists add to it. An image in
  // a group that is also the target of a cross-reference ends with both flags set.
  for (auto& id : *members) out[id].hasMemberOf = true;
  for (auto& id : *from) out[id].hasCrossRef = true;
  for (auto& id : *to) out[id].hasCrossRef = true;
  return out;
}

Result<bool, DbError> set_link_position(WorkspaceDb& db, const std::string& link_id,
                                        std::optional<std::int64_t> position, const std::string& now) {
  auto w = db.lock_writer();
  if (!w) return db_err(std::move(w).error());
  Connection& c = **w;
  auto tx = db::Transaction::begin(c, db::Transaction::Mode::Immediate);
  if (!tx) return db_err(std::move(tx).error());
  // Without a position NULL is stored, and query_entity_links then lists the link behind the
  // ordered ones.
  const Value v[] = {position ? Value(*position) : Value(std::monostate{}), now, link_id};
  auto n = run_changes(c, "UPDATE entity_link SET position = ?1, updatedAt = ?2 WHERE id = ?3 AND deletedAt IS NULL", v);
  if (!n) return db_err(std::move(n).error());
  if (auto r = tx->commit(); !r) return db_err(std::move(r).error());
  // Tells whether a live link had this id, not whether its position differs: writing the same
  // position again still gives true.
  return *n > 0;
}

// Numbers a container's links by their place in the list. Links that are not listed keep the
// position they had, so the caller should pass the full order if it wants no ties.
Result<std::uint32_t, DbError> set_link_positions(WorkspaceDb& db, const SetLinkPositionsManyArgs& a) {
  auto w = db.lock_writer();
  if (!w) return db_err(std::move(w).error());
  Connection& c = **w;
  auto tx = db::Transaction::begin(c, db::Transaction::Mode::Immediate);
  if (!tx) return db_err(std::move(tx).error());
  std::uint32_t total = 0;
  // The index is the position: c, a, b gives c 0, a 1 and b 2. An id without a live link changes
  // nothing, but its number is used up and leaves a gap.
  for (std::size_t i = 0; i < a.orderedFromIds.size(); ++i) {
    const Value v[] = {static_cast<std::int64_t>(i), a.now, a.containerId, a.orderedFromIds[i], a.kind};
    auto n = run_changes(c,
                         "UPDATE entity_link SET position = ?1, updatedAt = ?2 WHERE toId = ?3 AND fromId = ?4 AND "
                         "kind = ?5 AND deletedAt IS NULL",
                         v);
    if (!n) return db_err(std::move(n).error());
    // Adds up updates, so an id listed twice counts twice and keeps the later index.
    total += static_cast<std::uint32_t>(*n);
  }
  // One commit for the whole list, so other connections see the old order or the new one, not a
  // mixture.
  if (auto r = tx->commit(); !r) return db_err(std::move(r).error());
  return total;
}

// ---- argument records ---------------------------------------------------------------

Result<DeleteLinksByEndpointArgs, std::string> delete_by_endpoint_args_from_json(const nlohmann::json& v) {
  // The place in keys is the slot in required and defaulted and the case number below, so a new
  // field has to be entered in all of them. That some end is given is checked in
  // db_delete_links_by_endpoint, not here.
  static constexpr std::array<std::string_view, 7> keys = {"workspaceId", "fromId", "toId", "kind",
                                                           "fromIds",     "toIds",  "now"};
  static constexpr std::array<bool, 7> required = {true, false, false, false, false, false, true};
  static constexpr std::array<bool, 7> defaulted = {};
  DeleteLinksByEndpointArgs a;
  auto c = json_strict::Cursor::over_value(v);
  auto r = json_strict::read_record(c, {"DeleteLinksByEndpointArgs", keys, required, defaulted, true, nullptr},
                                    [&](std::size_t i, json_strict::Cursor& cc) -> json_strict::Status {
                                      switch (i) {
                                        case 0: return json_strict::read_string(cc, a.workspaceId);
                                        case 1: return json_strict::read_optional_string(cc, a.fromId);
                                        case 2: return json_strict::read_optional_string(cc, a.toId);
                                        case 3: return json_strict::read_optional_string(cc, a.kind);
                                        case 4: return detail::read_optional_string_list(cc, a.fromIds);
                                        case 5: return detail::read_optional_string_list(cc, a.toIds);
                                        default: return json_strict::read_string(cc, a.now);
                                      }
                                    });
  if (!r) return err(r.error());
  return a;
}

Result<GetLinksForEntityArgs, std::string> links_for_entity_args_from_json(const nlohmann::json& v) {
  static constexpr std::array<std::string_view, 4> keys = {"entityId", "kind", "direction", "endpointAlive"};
  static constexpr std::array<bool, 4> required = {true, false, false, false};
  static constexpr std::array<bool, 4> defaulted = {false, true, true, true};
  // Serves the error text alone; the comparisons below spell the words out, so a new direction has
  // to be added in both places.
  static constexpr std::array<std::string_view, 3> directions = {"from", "to", "both"};
  GetLinksForEntityArgs a;
  auto c = json_strict::Cursor::over_value(v);
  auto r = json_strict::read_record(
      c, {"GetLinksForEntityArgs", keys, required, defaulted, true, nullptr},
      [&](std::size_t i, json_strict::Cursor& cc) -> json_strict::Status {
        switch (i) {
          case 0: return json_strict::read_string(cc, a.entityId);
          case 1: return json_strict::read_optional_string(cc, a.kind);
          case 2: {
            // The match is byte-exact: "from" is taken, "From" is refused with an error built from
            // the list of directions.
            std::string d;
            if (auto s = json_strict::read_string(cc, d); !s) return s;
            if (d == "from") a.direction = LinkDirection::From;
            else if (d == "to") a.direction = LinkDirection::To;
            else if (d == "both") a.direction = LinkDirection::Both;
            else return err(json_strict::unknown_variant(d, directions));
            return {};
          }
          default: {
            std::optional<bool> b;
            if (auto s = json_strict::read_optional_bool(cc, b); !s) return s;
            // No value counts as false, so links with deleted ends are included unless the caller
            // asks otherwise.
            a.endpointAlive = b.value_or(false);
            return {};
          }
        }
      });
  if (!r) return err(r.error());
  return a;
}

Result<SetLinkPositionsManyArgs, std::string> positions_args_from_json(const nlohmann::json& v) {
  static constexpr std::array<std::string_view, 4> keys = {"kind", "now", "containerId", "orderedFromIds"};
  // The four fields are required, the list too; an empty list is answered later, in
  // db_set_link_positions_many.
  static constexpr std::array<bool, 4> required = {true, true, true, true};
  static constexpr std::array<bool, 4> defaulted = {};
  SetLinkPositionsManyArgs a;
  auto c = json_strict::Cursor::over_value(v);
  auto r = json_strict::read_record(c, {"SetLinkPositionsManyArgs", keys, required, defaulted, true, nullptr},
                                    [&](std::size_t i, json_strict::Cursor& cc) -> json_strict::Status {
                                      switch (i) {
                                        case 0: return json_strict::read_string(cc, a.kind);
                                        case 1: return json_strict::read_string(cc, a.now);
                                        case 2: return json_strict::read_string(cc, a.containerId);
                                        default: return detail::read_string_list(cc, a.orderedFromIds);
                                      }
                                    });
  if (!r) return err(r.error());
  return a;
}

// ---- commands -----------------------------------------------------------------------

namespace {
using db::WorkspaceDbState;
using db::commands::with_workspace_db;
using dispatch::RawJson;

// Shared by single and batch creation, so both refuse an unknown kind with the same words.
std::string unknown_kind(const std::string& kind) { return "unknown link kind: " + kind; }

Result<RawJson> db_create_link(WorkspaceDbState& state, NewLink link) {
  // The table itself takes any kind text, so this is where a misspelt kind is stopped, before the
  // database is used.
  if (!LinkKind::from_wire(link.kind)) return err(unknown_kind(link.kind));
  const EntityLink l = to_entity_link(link);
  // Chooses the path in create_link_transaction: a member-of link has stricter rules and may move
  // the image out of another group.
  const bool member_of = l.kind == "member-of";
  auto r = with_workspace_db(state, [&](WorkspaceDb& db) { return create_link_transaction(db, l, member_of); });
  if (!r) return err(std::move(r).error());
  // Null tells the interface that an equal live link exists already, which is not an error.
  if (!*r) return RawJson{"null"};
  return RawJson{link_json(**r)};
}

Result<RawJson> db_create_links_many(WorkspaceDbState& state, std::string workspace_id, std::vector<NewLink> links) {
  std::vector<EntityLink> out;
  out.reserve(links.size());
  for (auto& l : links) {
    if (!LinkKind::from_wire(l.kind)) return err(unknown_kind(l.kind));
    // The transaction checks the ends against the batch's workspace, while the row stores the
    // link's own workspaceId. Without this test the two could differ.
    if (l.workspaceId != workspace_id)
      return err(fmt::format("workspace mismatch in batch: link {} has workspaceId={}, batch is {}", l.id,
                             l.workspaceId, workspace_id));
    // The same mapping as to_entity_link, but the strings are moved. The tests above must come
    // first, since l is left with moved-from strings.
    out.push_back(EntityLink{std::move(l.id), std::move(l.workspaceId), std::move(l.fromId), std::move(l.toId),
                             std::move(l.kind), l.position, std::move(l.createdAt), std::move(l.updatedAt),
                             std::nullopt});
  }
  auto r = with_workspace_db(state, [&](WorkspaceDb& db) { return create_links_transaction(db, out, workspace_id); });
  if (!r) return err(std::move(r).error());
  return RawJson{to_json(*r)};
}

Result<std::uint32_t> db_delete_links(WorkspaceDbState& state, std::vector<std::string> ids, std::string now) {
  // An empty list is answered here, without a lock or a transaction.
  if (ids.empty()) return std::uint32_t{0};
  return with_workspace_db(state, [&](WorkspaceDb& db) { return delete_links_transaction(db, ids, now); });
}

Result<std::uint32_t> db_delete_links_by_endpoint(WorkspaceDbState& state, DeleteLinksByEndpointArgs a) {
  // kind alone is not enough, since it would reach the links of that kind across the whole
  // workspace. An empty list counts as not given, in line with the transaction, which leaves empty
  // lists out of its filter.
  const bool selected = a.fromId || a.toId || (a.fromIds && !a.fromIds->empty()) || (a.toIds && !a.toIds->empty());
  if (!selected) return err("db_delete_links_by_endpoint: at least one of fromId/toId/fromIds/toIds is required");
  return with_workspace_db(state, [&](WorkspaceDb& db) { return delete_links_by_endpoint_transaction(db, a); });
}

Result<RawJson> db_get_links_for_entity(WorkspaceDbState& state, GetLinksForEntityArgs a) {
  auto r = with_workspace_db(state, [&](WorkspaceDb& db) { return query_entity_links(db, a); });
  if (!r) return err(std::move(r).error());
  // The array is written straight into one string, link after link in the order of the query;
  // without links it is [].
  std::string out = "[";
  for (std::size_t i = 0; i < r->size(); ++i) {
    if (i) out += ',';
    append_link_json((*r)[i], out);
  }
  out += ']';
  return RawJson{std::move(out)};
}

Result<RawJson> db_get_link_membership_for_entities(WorkspaceDbState& state, std::vector<std::string> ids) {
  if (ids.empty()) return RawJson{"{}"};
  auto r = with_workspace_db(state, [&](WorkspaceDb& db) { return get_link_membership(db, ids); });
  if (!r) return err(std::move(r).error());
  std::string out = "{";
  bool first = true;
  // The map is sorted by id, so the text does not depend on the order of the request. Ids without
  // such links are missing from the object.
  for (const auto& [id, m] : *r) {
    if (!first) out += ',';
    first = false;
    db::append_json_string(id, out);
    out += fmt::format(":{{\"hasMemberOf\":{},\"hasCrossRef\":{}}}", m.hasMemberOf, m.hasCrossRef);
  }
  out += '}';
  return RawJson{std::move(out)};
}

Result<bool> db_set_link_position(WorkspaceDbState& state, std::string link_id, std::optional<std::int64_t> position,
                                  std::string now) {
  return with_workspace_db(state, [&](WorkspaceDb& db) { return set_link_position(db, link_id, position, now); });
}

Result<std::uint32_t> db_set_link_positions_many(WorkspaceDbState& state, SetLinkPositionsManyArgs a) {
  // With nothing to order the answer is 0, and no write transaction is opened.
  if (a.orderedFromIds.empty()) return std::uint32_t{0};
  return with_workspace_db(state, [&](WorkspaceDb& db) { return set_link_positions(db, a); });
}

}  // namespace

// Ties the command names to the handlers above. The descriptors after a handler stand in the order
// of its parameters, and their texts are the argument names the interface sends, so renaming one
// changes the interface.
void register_link_commands(dispatch::CommandRegistry& reg) {
  using dispatch::arg;
  using dispatch::inject;
  using dispatch::Mode;
  using dispatch::opt;
  reg.add(Mode::Async, "db_create_link", db_create_link, inject<WorkspaceDbState>("state"), arg<NewLink>("link"));
  reg.add(Mode::Async, "db_create_links_many", db_create_links_many, inject<WorkspaceDbState>("state"),
          arg<std::string>("workspaceId"), arg<std::vector<NewLink>>("links"));
  reg.add(Mode::Async, "db_delete_links", db_delete_links, inject<WorkspaceDbState>("state"),
          arg<std::vector<std::string>>("linkIds"), arg<std::string>("now"));
  reg.add(Mode::Async, "db_delete_links_by_endpoint", db_delete_links_by_endpoint, inject<WorkspaceDbState>("state"),
          arg<DeleteLinksByEndpointArgs>("args"));
  reg.add(Mode::Async, "db_get_links_for_entity", db_get_links_for_entity, inject<WorkspaceDbState>("state"),
          arg<GetLinksForEntityArgs>("args"));
  reg.add(Mode::Async, "db_get_link_membership_for_entities", db_get_link_membership_for_entities,
          inject<WorkspaceDbState>("state"), arg<std::vector<std::string>>("ids"));
  // position is optional here: a call without it clears the link's stored position.
  reg.add(Mode::Async, "db_set_link_position", db_set_link_position, inject<WorkspaceDbState>("state"),
          arg<std::string>("linkId"), opt<std::int64_t>("position"), arg<std::string>("now"));
  reg.add(Mode::Async, "db_set_link_positions_many", db_set_link_positions_many, inject<WorkspaceDbState>("state"),
          arg<SetLinkPositionsManyArgs>("args"));
  // The group, backfill and graph commands are registered from here as well, so one call to this
  // function covers them; calling theirs separately would add them a second time.
  register_group_commands(reg);
  register_backfill_commands(reg);
  register_graph_commands(reg);
}

}  // namespace lumora::links
