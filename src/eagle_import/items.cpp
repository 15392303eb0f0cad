/*
 * Copies the images of scanned items into the workspace and writes a row for each, one group at a
 * time. import_eagle_items takes batches from a channel, looks up the source files, plans names
 * and destinations, notes the destinations on disk, copies, resolves tags and inserts the rows.
 * The pool threads only look up sources and copy; names, tags and rows are handled on the calling
 * thread. The order matters: the note comes before the first copy and goes after the last row, so
 * files of an interrupted group can be told from finished ones. The used names and the tag cache
 * carry over from group to group.
 */
#include "eagle_import/items.hpp"

#include <sys/stat.h>

#include <cmath>
#include <condition_variable>
#include <functional>
#include <iterator>
#include <mutex>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/file_read.hpp"
#include "base/file_write.hpp"
#include "base/log.hpp"
#include "base/path_safety.hpp"
#include "base/utf8.hpp"
#include "base/uuid.hpp"
#include "db/entity_row.hpp"
#include "db/schema.hpp"
#include "import_common/common.hpp"
#include "import_common/copy_pool.hpp"
#include "import_common/fs_ops.hpp"

namespace lumora::eagle_import {

namespace fs = std::filesystem;
using import_common::CopySkipped;

// The count is the run of failures that import_eagle_items has reached when it gives up; the text
// tells the user that rows of earlier groups stay.
std::string drive_abort_text(std::uint64_t failures) {
  return fmt::format(
      "The source drive stopped responding ({} copies failed in a row). Imported items are kept; re-run the import "
      "to continue once the drive is back.",
      failures);
}

// Takes the file operations in force at the time of the call, and copy_eagle_item calls it once
// per job. An empty library path gives no roots to check against.
import_common::SourceOpener eagle_source_opener(fs::path library) {
  // The seam's opener still does the opening; the checks wrap it. An item
  // folder that is itself a link out of the library is caught too: the
  // whole path is resolved, not the file's own name alone.
  auto roots = library.empty() ? nullptr : import_common::canonical_roots({library});
  return import_common::checked_picture_opener(import_common::current_guarded_fs_ops().open_source, std::move(roots));
}

// Runs on a pool thread and owns its job. The id, item and paths are moved into the outcome only
// after copy_import_file has returned, since the copy still reads both paths. A skipped copy
// carries nothing back, so it is neither counted nor listed as failed.
EagleCopyOutcome copy_eagle_item(EagleCopyJob job, const pipeline::CancelToken& cancel,
                                 std::chrono::milliseconds stall) {
  const import_common::SourceOpener opener = eagle_source_opener(job.libraryPath);
  import_common::CopyResultFacts r = import_common::copy_import_file(job.sourcePath, job.destPath, cancel, stall, opener);
  if (std::holds_alternative<CopySkipped>(r)) return CopySkipped{};
  if (auto* f = std::get_if<import_common::CopyFailed>(&r))
    return EagleCopyFailed{std::move(job.item.id), std::move(job.sourcePath), std::move(job.destPath),
                           std::move(f->message)};
  const auto& facts = std::get<import_common::CopiedFacts>(r);
  return EagleCopiedItem{std::move(job.item), std::move(job.folderId), std::move(job.folderPath),
                         std::move(job.fileName), std::move(job.destPath), facts.width, facts.height,
                         facts.sizeInBytes};
}

// The recorded path is tried first; if it lies outside the item folder, is absent or can't be
// probed, the folder's listing decides. A folder that can't be listed gives no source, which the
// caller reports as a missing file.
std::optional<fs::path> find_eagle_source(const EagleItem& item) {
  const fs::path info(item.infoDir);
  const fs::path file(item.filePath);
  // Compared by components and before any normalising: a name holding "/"
  // or ".." gives another parent and falls through to the listing.
  if (file.has_parent_path() && file.parent_path() == info) {
    auto there = import_common::exists_guarded(file);
    if (there && *there) return file;
  }
  auto listing = import_common::read_dir_guarded(info);
  if (!listing) return std::nullopt;
  for (const auto& entry : *listing) {
    if (entry.isDir) continue;
    const std::string lower = ascii_lower(entry.name);
    // The item's folder also holds its metadata and a preview, which must not be imported as the
    // picture. Names are lower-cased first, so "Metadata.JSON" is passed over too. The first other
    // file in the listing is taken.
    if (lower == "metadata.json" || lower.ends_with("_thumbnail.png")) continue;
    return info / entry.name;
  }
  return std::nullopt;
}

std::optional<std::string> eagle_source_name(std::string_view url) {
  const std::size_t colon = url.find("://");
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  for (std::size_t i = 0; i < colon; ++i) {
    const char c = url[i];
    // A scheme starts with a letter; digits, "+", "-" and "." are accepted only after it. This
    // keeps a "://" further on in ordinary text from passing as a URL.
    const bool ok = std::isalpha(static_cast<unsigned char>(c)) ||
                    (i > 0 && (std::isdigit(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.'));
    if (!ok) return std::nullopt;
  }
  std::string_view rest = url.substr(colon + 3);
  // The path, query and fragment are cut off before the "@" is looked for; otherwise an "@" in the
  // path would be taken for the end of the user part.
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (const std::size_t at = rest.rfind('@'); at != std::string_view::npos) rest = rest.substr(at + 1);
  std::string_view host;
  // A bracketed host contains colons of its own, so it is taken up to the "]" and keeps its
  // brackets; cutting at the first ":" would leave only a piece of it.
  if (!rest.empty() && rest.front() == '[') {
    const std::size_t close = rest.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = rest.substr(0, close + 1);
  } else {
    host = rest.substr(0, rest.find(':'));
  }
  if (host.empty()) return std::nullopt;
  for (char c : host)
    if (static_cast<unsigned char>(c) <= 0x20 || c == '\\') return std::nullopt;
  std::string out = ascii_lower(host);
  if (out.starts_with("www.")) out.erase(0, 4);
  if (out.empty()) return std::nullopt;
  return out;
}

// Builds the row without touching the disk or the database. Each call makes a new entity id, so
// building the same item again for a retry gives a different row id; the library's own id is kept
// in customMetadata.
db::Entity build_eagle_entity(const EagleCopiedItem& copied, const EagleImportContext& ctx,
                              const std::vector<std::string>& tag_ids, const std::string& batch_time) {
  const EagleItem& item = copied.item;
  db::Entity e = import_common::new_import_entity(new_uuid_v4(), db::EntityKind::File, batch_time);
  e.workspaceId = ctx.workspaceId;
  e.userId = ctx.userId;
  e.parentId = copied.folderId;
  e.path = copied.folderPath;
  e.name = copied.fileName;
  e.fileType = "image";
  e.extension = ascii_lower(item.ext);
  e.isDir = false;
  e.isSymlink = false;
  e.isHidden = false;
  e.readonly = false;
  e.sizeInBytes = static_cast<std::int64_t>(copied.sizeInBytes);
  if (copied.width) e.width = *copied.width;
  if (copied.height) e.height = *copied.height;
  // A star of 0.9 or a non-finite value leaves the rating unset; 3.5 rounds to 4, and 7 is held at
  // 5. The finite check has to come before the cast, which has no defined result for NaN or
  // infinity.
  if (item.star && std::isfinite(*item.star) && *item.star >= 1)
    e.rating = static_cast<std::int64_t>(std::min(5.0, std::round(*item.star)));
  e.description = item.annotation;
  e.sourceUrl = item.url;
  if (item.url) e.sourceName = eagle_source_name(*item.url);
  e.contentTags = tag_ids_json(tag_ids);

  nlohmann::json custom = nlohmann::json::object();  // keys sort themselves
  // The library's id of the item travels with the row, so the image can be matched to its item in
  // a later import.
  custom["eagleId"] = item.id;
  if (item.importedAt) custom["eagleImportedAt"] = *item.importedAt;
  if (!item.comments.empty()) {
    nlohmann::json comments = nlohmann::json::array();
    for (std::size_t i = 0; i < item.comments.size() && i < MAX_CARRIED_COMMENTS; ++i)
      comments.push_back(item.comments[i]);
    custom["eagleComments"] = std::move(comments);
    // Holds the full number of comments, not the number dropped, and is present only when some
    // were left out.
    if (item.comments.size() > MAX_CARRIED_COMMENTS) custom["eagleCommentsTruncated"] = item.comments.size();
  }
  // The comments are outside text. With the replace handler, a broken UTF-8 sequence becomes a
  // replacement character, where the default handler would throw.
  e.customMetadata = custom.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);

  // The date the user added the item: the format keeps it in
  // modificationTime when importedAt is absent; btime is the file's own.
  std::optional<std::string> created;
  // The first time that is present and can be converted wins; one that iso_from_unix_ms can't
  // convert lets the next be tried. If none fits, createdAt stays as new_import_entity set it.
  for (const auto& ms : {item.importedAt, item.modificationTime, item.btime}) {
    if (!ms) continue;
    created = import_common::iso_from_unix_ms(*ms);
    if (created) break;
  }
  if (created) e.createdAt = *created;
  if (copied.folderPath != "/") e.parentPath = copied.folderPath;
  e.nameLower = unicode_lower(copied.fileName);
  // An item from the library's trash arrives in the workspace's trash, with the time of the import
  // as its deletion time.
  if (item.isDeleted && ctx.includeTrashed) e.deletedAt = batch_time;
  return e;
}

// ---- copy pool and inserts -------------------------------------------------------

namespace {

constexpr std::string_view EAGLE_ITEMS_LOG_TARGET = "lumora_lib::eagle_import::items";

using EagleCopyPool = import_common::CopyPool<EagleCopyJob, EagleCopyOutcome>;

// Cleans up a copy that gets no row. A file that is already gone or can't be removed must not stop
// the import, so the error is dropped.
void eagle_remove_quietly(const fs::path& p) {
  std::error_code ignored;
  fs::remove(import_common::long_path(p), ignored);
}

// Path bytes need not be valid UTF-8, while the failure list holds text.
std::string eagle_items_path_text(const fs::path& p) { return decode_utf8_lossy(p.native()); }

// The batch's rows are staged in a scratch table and written by one
// INSERT OR IGNORE ... SELECT in their order: each statement on entities
// pays a full-text flush of its own (the rows of a 10,000-item import took
// 2,018 ms one statement each, 1,784 ms staged; 2026-12-30).
const std::string& eagle_stage_insert_sql() {
  // Reuses the column list and placeholders of the regular insert, so bind_entity_values fits the
  // staged statement as well. The prefix is cut by its length alone, so that statement has to keep
  // beginning with exactly this text.
  static const std::string s = [] {
    const std::string& sql = db::insert_or_ignore_entity_sql();
    const std::string_view from = "INSERT OR IGNORE INTO entities (";
    return "INSERT INTO temp._eagle_stage (" + sql.substr(from.size());
  }();
  return s;
}

// The same column list stands in the INSERT and the SELECT, so values land by name whatever order
// either table has its columns in. Ordering by rowid writes the rows in the order they were
// staged.
const std::string& eagle_stage_copy_sql() {
  static const std::string s = [] {
    std::string cols;
    for (std::string_view c : db::ENTITY_COLUMNS) {
      if (!cols.empty()) cols += ", ";
      cols += c;
    }
    return "INSERT OR IGNORE INTO main.entities (" + cols + ") SELECT " + cols +
           " FROM temp._eagle_stage ORDER BY rowid";
  }();
  return s;
}

// True per item when the database passed over its row.
Result<std::vector<bool>, db::DbError> insert_eagle_batch(db::WorkspaceDb& db,
                                                          const std::vector<EagleCopiedItem>& items,
                                                          const std::vector<std::vector<std::string>>& tag_ids,
                                                          const EagleImportContext& ctx,
                                                          const std::string& batch_time) {
  auto writer = db.lock_writer();
  if (!writer) return Err{std::move(writer).error()};
  db::Connection& c = **writer;
  auto txn = db::Transaction::begin(c, db::Transaction::Mode::Immediate);
  if (!txn) return Err{std::move(txn).error()};
  // CREATE TABLE AS takes over the column names but no constraints, so staging accepts rows that
  // entities would refuse; the refusal happens in the copy statement. The temp table outlives the
  // transaction on this connection, which is why it is emptied before use and again at the end.
  if (auto r = c.exec("CREATE TEMP TABLE IF NOT EXISTS _eagle_stage AS SELECT * FROM main.entities WHERE 0"); !r)
    return Err{std::move(r).error()};
  if (auto r = c.exec("DELETE FROM temp._eagle_stage"); !r) return Err{std::move(r).error()};
  std::vector<std::string> ids;
  ids.reserve(items.size());
  {
    auto st = c.prepare_cached(eagle_stage_insert_sql());
    if (!st) return Err{std::move(st).error()};
    for (std::size_t i = 0; i < items.size(); ++i) {
      const db::Entity e = build_eagle_entity(items[i], ctx, tag_ids[i], batch_time);
      ids.push_back(e.id);
      if (auto r = st->reset(); !r) return Err{std::move(r).error()};
      if (auto r = db::bind_entity_values(*st, e); !r) return Err{std::move(r).error()};
      if (auto r = st->step(); !r) return Err{std::move(r).error()};
    }
    (void)st->reset();
  }
  if (auto r = c.exec(eagle_stage_copy_sql()); !r) return Err{std::move(r).error()};
  std::vector<bool> ignored(items.size(), false);
  // Ignored rows aren't in the change count, so equal counts mean that everything arrived and the
  // look-up per id can be left out. If 200 were staged and 199 written, the ids are checked one by
  // one to find the missing row.
  if (c.changes() != static_cast<std::int64_t>(items.size())) {
    // Fresh ids: a row passed over is one whose id did not arrive.
    auto st = c.prepare_cached("SELECT 1 FROM main.entities WHERE id = ?1");
    if (!st) return Err{std::move(st).error()};
    for (std::size_t i = 0; i < ids.size(); ++i) {
      if (auto r = st->reset(); !r) return Err{std::move(r).error()};
      if (auto b = st->bind_text(1, ids[i]); !b) return Err{std::move(b).error()};
      auto row = st->step();
      if (!row) return Err{std::move(row).error()};
      ignored[i] = !*row;
    }
    (void)st->reset();
  }
  if (auto r = c.exec("DELETE FROM temp._eagle_stage"); !r) return Err{std::move(r).error()};
  if (auto cm = txn->commit(); !cm) return Err{std::move(cm).error()};
  return ignored;
}

// The same path for a single item, in its own transaction, so that a failing row takes no other
// with it. The answer is turned round: true means the row was written, whereas insert_eagle_batch
// flags the rows passed over.
Result<bool, db::DbError> insert_eagle_one(db::WorkspaceDb& db, const EagleCopiedItem& item,
                                           const std::vector<std::string>& tag_ids, const EagleImportContext& ctx,
                                           const std::string& batch_time) {
  auto r = insert_eagle_batch(db, {item}, {tag_ids}, ctx, batch_time);
  if (!r) return Err{std::move(r).error()};
  return !(*r)[0];
}

}  // namespace

// Deals with notes that import_eagle_items left behind when a run ended between its copies and its
// rows. It has to use the same root folder name and note name as the import, or the notes wouldn't
// be found.
std::size_t recover_interrupted_eagle_batches(db::WorkspaceDb& db, const std::string& workspace_id,
                                              const fs::path& workspace_root) {
  return import_common::recover_interrupted_batches(db, workspace_id, workspace_root, EAGLE_ROOT_FOLDER_NAME,
                                                    EAGLE_PENDING_NOTE);
}

// Runs until the channel closes, the run is cancelled or a step fails. Cancellation returns
// success, with the counters telling how far it came; an error text means the import itself
// stopped. Problems with single items are counted and listed in failed, and the loop goes on.
Result<void, std::string> import_eagle_items(db::WorkspaceDb& db, const EagleImportContext& ctx,
                                             const EagleFolderTree& tree,
                                             const std::unordered_set<std::string>& resume, EagleTagCache& tags,
                                             pipeline::ChannelReceiver<EagleBatch> in,
                                             Mutex<pipeline::PipelineProgress>& progress,
                                             const pipeline::CancelToken& cancel, EagleImportCounters& counters,
                                             FailedItemList& failed, pipeline::AdmissionState& admission) {
  // The stall time is left to copy_eagle_item's default.
  auto pool = EagleCopyPool::build(ctx.copyConcurrency, [](EagleCopyJob job, const pipeline::CancelToken& cancel) {
    return copy_eagle_item(std::move(job), cancel);
  });
  if (!pool) return err("build copy pool: " + pool.error());
  // One after another, the look-ups took 0.5-0.7 s of a 10,000-item import
  // (2026-12-30): each is a guarded call.
  auto finder = import_common::CopyPool<const EagleItem*, std::optional<fs::path>>::build(
      ctx.copyConcurrency,
      [](const EagleItem* item, const pipeline::CancelToken&) { return find_eagle_source(*item); });
  if (!finder) return err("build copy pool: " + finder.error());
  // Names already given out, per destination folder, kept for the whole run: two items "Photo.jpg"
  // in different groups would otherwise get the same destination.
  std::unordered_map<std::string, std::unordered_set<std::uint64_t>> used_names;
  // Declared outside the loop, so a run of failures that spans two groups still adds up.
  std::uint32_t failures_in_row = 0;
  const fs::path root(ctx.workspaceRoot);

  // Where the loop's time went, logged at its end: the benchmark's stage table.
  using SC = std::chrono::steady_clock;
  // Logs in its destructor, so the table is written on each way out of the loop, errors and
  // cancellation included.
  struct StageClock {
    double wait = 0, prep = 0, note = 0, copy = 0, tags = 0, insert = 0;
    ~StageClock() {
      log::info(EAGLE_ITEMS_LOG_TARGET,
                "[EAGLE] stage times (ms): waiting for the scan={:.0f}, sources and names={:.0f}, notes={:.0f}, "
                "copies={:.0f}, tags={:.0f}, rows={:.0f}",
                wait, prep, note, copy, tags, insert);
    }
  } clock;
  // Returns the time since t and moves t forward, so consecutive laps share the time out without
  // overlap. Sorting through the copy outcomes falls under tags, and the one-by-one retry of a
  // failed group is not counted.
  auto lap = [](SC::time_point& t) {
    const SC::time_point n = SC::now();
    const double d = std::chrono::duration<double, std::milli>(n - t).count();
    t = n;
    return d;
  };
  for (;;) {
    SC::time_point t = SC::now();
    std::optional<EagleBatch> batch = in.recv();
    if (!batch) return {};
    // Scanned batches are taken together up to a group of EAGLE_GROUP_ITEMS:
    // the table's twenty-odd indexes take a new row at scattered places, so
    // every transaction writes most of their pages to the log again. At
    // 100,000 rows a transaction of 2,000 wrote 10,117 pages and one of
    // 10,000 wrote 16,312; the rows of a 10,000-item import took 1.25 s in
    // groups of 200 and 0.45 s in groups of 2,000, those of a 100,000-item
    // one 17-33 s in groups of 2,000 and 11 s in groups of 10,000
    // (2026-12-30).
    bool closed = false;
    // The size is checked before a batch is taken and batches are added whole, so a group can pass
    // the limit by up to one batch less one item.
    while (batch->size() < EAGLE_GROUP_ITEMS && !pipeline::is_cancelled(cancel)) {
      std::optional<EagleBatch> more = in.recv();
      if (!more) {
        // The items gathered so far still have to be imported; the flag ends the run after this
        // group.
        closed = true;
        break;
      }
      std::move(more->begin(), more->end(), std::back_inserter(*batch));
    }
    clock.wait += lap(t);
    if (pipeline::is_cancelled(cancel)) return {};

    // Each item's source looked for side by side, taken in the group's order.
    std::vector<const EagleItem*> wanted_items;
    // The pointers are taken only now that the group is complete, since appending another batch
    // could move the items. The three conditions must stay the same as the skips in the loop
    // below: that loop takes one source for each item it doesn't skip, and a difference would pair
    // items with the wrong files.
    for (const EagleItem& item : *batch)
      if (!resume.count(item.id) && !(item.isDeleted && !ctx.includeTrashed) &&
          import_common::is_import_image_extension(item.ext))
        wanted_items.push_back(&item);
    std::vector<std::optional<fs::path>> sources = (*finder)->run(std::move(wanted_items), cancel);
    std::size_t next_source = 0;

    std::vector<EagleCopyJob> jobs;
    for (EagleItem& item : *batch) {
      // The order of the checks decides the counter: an item that was already imported and is now
      // in the library's trash counts as already imported, not as trashed.
      if (resume.count(item.id)) {
        counters.skippedAlreadyImported.fetch_add(1);
        continue;
      }
      if (item.isDeleted && !ctx.includeTrashed) {
        counters.skippedTrashed.fetch_add(1);
        continue;
      }
      if (!import_common::is_import_image_extension(item.ext)) {
        counters.skippedUnsupported.fetch_add(1);
        import_common::record_failed_item(
            failed, {item.id, "unsupported", item.filePath, "Unsupported format: ." + ascii_lower(item.ext)});
        continue;
      }
      // Results come in the order of wanted_items, so the index moves on only for items that
      // passed the checks above.
      std::optional<fs::path> source = std::move(sources[next_source++]);
      if (!source) {
        counters.skippedMissing.fetch_add(1);
        import_common::record_failed_item(
            failed, {item.id, "missing", item.infoDir, "Source file not found in the Eagle item folder"});
        continue;
      }
      // Only the first folder of an item places its file; an item without folders, or whose first
      // folder isn't in the tree, goes into the root folder.
      std::string folder_id = tree.rootId, folder_path = tree.rootPath;
      if (!item.folders.empty() && !tree.foldersByEagleId.empty()) {
        if (auto it = tree.foldersByEagleId.find(item.folders.front()); it != tree.foldersByEagleId.end()) {
          folder_id = it->second.first;
          folder_path = it->second.second;
        }
      }
      // The extension is added after the cleaning and lower-cased: "Photo" with "JPG" becomes
      // "Photo.jpg". A name that cleans to nothing falls back to the item's id.
      const std::string wanted =
          fmt::format("{}.{}", clean_outside_name(item.name, item.id, "item"), ascii_lower(item.ext));
      std::string file_name = import_common::unique_file_name(used_names[folder_path], wanted);
      const std::string rel = folder_path == "/" ? "/" + file_name : folder_path + "/" + file_name;
      EagleCopyJob job;
      job.destPath = import_common::join_slash_path(root, rel);
      job.sourcePath = std::move(*source);
      job.folderId = std::move(folder_id);
      job.folderPath = std::move(folder_path);
      job.fileName = std::move(file_name);
      job.libraryPath = ctx.libraryPath;
      // Moved last, because the name, extension and folders of the item are still read above. The
      // pointers in wanted_items were finished with when the finder returned.
      job.item = std::move(item);
      jobs.push_back(std::move(job));
    }

    clock.prep += lap(t);
    // Noted before the first copy, dropped once every copy has its row or is
    // gone again.
    const fs::path note = import_common::pending_note_path(root, tree.rootPath, EAGLE_PENDING_NOTE);
    if (!jobs.empty()) {
      std::vector<std::string> dests;
      for (const auto& job : jobs)
        dests.push_back(job.folderPath == "/" ? "/" + job.fileName : job.folderPath + "/" + job.fileName);
      // Without a note an interruption would leave files that can't be traced, so a failed write
      // ends the run before anything is copied.
      if (auto w = import_common::write_pending_note(note, dests); !w) return err(w.error());
    }
    clock.note += lap(t);
    // Cancellation isn't checked again until the group is done: copies that arrived before it
    // still get their rows.
    std::vector<EagleCopyOutcome> outcomes = (*pool)->run(std::move(jobs), cancel);
    clock.copy += lap(t);
    std::vector<EagleCopiedItem> copied;
    for (EagleCopyOutcome& outcome : outcomes) {
      if (auto* ok = std::get_if<EagleCopiedItem>(&outcome)) {
        // Only a copy that arrived breaks the run of failures; a skipped one leaves the count as
        // it is.
        failures_in_row = 0;
        copied.push_back(std::move(*ok));
      } else if (auto* bad = std::get_if<EagleCopyFailed>(&outcome)) {
        counters.errored.fetch_add(1);
        import_common::record_failed_item(failed, {bad->eagleId, "errored", eagle_items_path_text(bad->sourcePath), bad->message});
        // A failed copy may have left part of a file at its destination.
        eagle_remove_quietly(bad->destPath);
        // A refused source says nothing about the drive, so it is listed as errored but doesn't
        // add to the run. Failure, refusal, failure counts as two in a row.
        if (import_common::is_source_refusal_text(bad->message)) continue;
        if (++failures_in_row >= DRIVE_ABORT_FAILURES) {
          // Copies of this batch that did arrive get no row: take them back.
          for (auto& rest : outcomes)
            if (auto* done = std::get_if<EagleCopiedItem>(&rest)) eagle_remove_quietly(done->destPath);
          // Copies handled before this failure were moved out of outcomes, so their paths are
          // found here.
          for (const auto& c : copied) eagle_remove_quietly(c.destPath);
          std::error_code ignored;
          fs::remove(note, ignored);
          return err(drive_abort_text(failures_in_row));
        }
      }
    }

    const std::string batch_time = import_common::now_iso();
    if (!copied.empty()) {
      std::vector<const std::vector<std::string>*> names;
      names.reserve(copied.size());
      for (const auto& c : copied) names.push_back(&c.item.tags);
      // Tags are committed before the rows that refer to them. If the rows fail afterwards, the
      // ids remain valid for the one-by-one retry.
      auto ids = resolve_eagle_item_tags(db, names, tags, ctx.workspaceId, ctx.userId, batch_time);
      if (!ids) {
        for (const auto& c : copied) eagle_remove_quietly(c.destPath);
        std::error_code ignored;
        fs::remove(note, ignored);
        return err("eagle resolve tags: " + ids.error().display());
      }

      // Settles one copy whose insert went through without an error. If the database passed over
      // the row, the file is removed again, as nothing would refer to it.
      auto count_inserted = [&](const EagleCopiedItem& c, bool ignored) {
        if (ignored) {
          counters.skippedDuplicatePath.fetch_add(1);
          eagle_remove_quietly(c.destPath);
          return;
        }
        counters.imageCount.fetch_add(1);
        if (c.item.folders.size() >= 2) {
          counters.multiPlacedCount.fetch_add(1);
          // The file is placed once, so an item in three folders adds one to multiPlacedCount and
          // two to extraFolderPlacements.
          counters.extraFolderPlacements.fetch_add(c.item.folders.size() - 1);
        }
      };
      clock.tags += lap(t);
      auto flags = insert_eagle_batch(db, copied, *ids, ctx, batch_time);
      clock.insert += lap(t);
      if (flags) {
        for (std::size_t i = 0; i < copied.size(); ++i) count_inserted(copied[i], (*flags)[i]);
      } else {
        // The failed group was rolled back as a whole, so none of its rows are in. Inserting them
        // singly confines the loss to the rows that really fail; each of those is listed and its
        // file removed.
        for (std::size_t i = 0; i < copied.size(); ++i) {
          auto one = insert_eagle_one(db, copied[i], (*ids)[i], ctx, batch_time);
          if (one) {
            count_inserted(copied[i], !*one);
            continue;
          }
          counters.errored.fetch_add(1);
          import_common::record_failed_item(failed,
                                            {copied[i].item.id, "errored", copied[i].item.filePath, one.error().display()});
          eagle_remove_quietly(copied[i].destPath);
        }
      }
    }
    {
      // Comes after each arrived copy has its row or has been removed. Dropping the note earlier
      // would leave a gap in which an interruption goes unnoticed.
      std::error_code ignored;
      fs::remove(note, ignored);
    }
    // Progress is set to running totals, not increased by this group's share. The discovered count
    // isn't changed in this loop, so it can be ahead of what has been handled here.
    import_common::set_progress_inserted(progress, counters.imageCount.load());
    import_common::set_progress_scanned(progress, counters.discovered.load());
    import_common::set_progress_rss_mb(progress, pipeline::sample_rss_mb(admission));
    if (closed || pipeline::is_cancelled(cancel)) return {};
  }
}

}  // namespace lumora::eagle_import
