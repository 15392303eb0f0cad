/*
 * Brings the images of an Allusion backup into a workspace, either by copying them below the
 * workspace root or by marking rows for files that can be used where they lie. The backup is read
 * and its tags and folders are made first, which yields one list to copy and one to reuse. Each
 * group of copies goes through the same cycle: note the destinations, copy in the pool, insert
 * rows, remove the note. Thumbnails and a JSON report follow. Cancelling is looked at between
 * groups, and a cancelled run still reports what it has done.
 */
#include "allusion_import/commands.hpp"

#include <malloc.h>

#include <chrono>
#include <optional>
#include <thread>

#include <fmt/format.h>

#include "allusion_import/folders.hpp"
#include "allusion_import/reuse.hpp"
#include "allusion_import/tags.hpp"
#include "base/log.hpp"
#include "base/utf8.hpp"
#include "base/uuid.hpp"
#include "db/commands/insert.hpp"
#include "db/commands/roots.hpp"
#include "db/commands/workspace.hpp"
#include "db/connection.hpp"
#include "db/sqlite.hpp"
#include "import_common/common.hpp"
#include "import_common/copy_pool.hpp"
#include "import_common/fs_ops.hpp"
#include "metadata/prefs.hpp"
#include "pipeline/index_run.hpp"
#include "pipeline/storage.hpp"
#include "pipeline/thumbnail_phase.hpp"
#include "platform/runtime.hpp"

namespace lumora::allusion_import {

namespace fs = std::filesystem;
using import_common::AllusionCopiedFile;
using import_common::AllusionCopyFailed;
using import_common::AllusionCopyJob;
using import_common::AllusionCopyOutcome;
using pipeline::PipelinePhase;

namespace {

constexpr std::string_view ALLUSION_COMMANDS_LOG_TARGET = "lumora_lib::allusion_import::commands";
constexpr std::string_view ALLUSION_COMMAND_NAME = "db_import_allusion_backup_streaming";
// One group shares one pending note, one pool run and one insert transaction, so this is also the
// number of copies an interruption can leave without rows.
constexpr std::size_t ALLUSION_GROUP = 200;
// With groups of 200 this makes up to 5000 reused items per transaction.
constexpr std::size_t ALLUSION_REUSE_GROUPS_PER_TRANSACTION = 25;
// Counted across groups, not per group, and any successful copy sets the count back to zero.
constexpr std::uint32_t ALLUSION_DRIVE_ABORT_FAILURES = 64;

// A path that ends in a slash, such as "/backups/lib/", has an empty file name; the whole path is
// then shown instead.
std::string allusion_library_name(const std::string& backup_path) {
  const fs::path p(backup_path);
  const std::string name = decode_utf8_lossy(p.filename().native());
  return name.empty() ? backup_path : name;
}

// Swapping with an empty temporary gives the storage back, whereas clear() on a vector would keep
// its capacity.
template <class T>
void release(T& held) {
  T().swap(held);
}

// Freed records sit in the allocator's arenas until handed back.
void return_freed_memory() {
#ifdef __GLIBC__
  ::malloc_trim(0);
#endif
}

// For cleaning up on paths where an error is already being handled or the file may not exist; a
// failed removal does not change the outcome of the run.
void remove_quietly(const fs::path& p) {
  std::error_code ignored;
  fs::remove(import_common::long_path(p), ignored);
}

// Errors kept for the report: the first FAILED_ITEM_CAP; the counters count
// every one.
struct AllusionErrorList {
  std::vector<AllusionFileError> items;
  void push(std::string file_id, std::string message) {
    if (items.size() < import_common::FAILED_ITEM_CAP) items.push_back({std::move(file_id), std::move(message)});
  }
};

// The copy's name: the source's stem cleaned, with the backup's extension.
std::string allusion_dest_candidate(const AllusionFile& f) {
  // Both separators are accepted because the path comes from the backup and may have been written
  // on another platform. For "C:\pics\Cat.JPG" the name is "Cat.JPG" and the stem "Cat"; with
  // extension "jpg" the result is "Cat.JPG", with "png" it is "Cat.png", provided cleaning leaves
  // the stem alone.
  const std::size_t sep = f.absolutePath.find_last_of("/\\");
  const std::string_view name =
      sep == std::string::npos ? std::string_view(f.absolutePath) : std::string_view(f.absolutePath).substr(sep + 1);
  // A dot in first place starts a hidden file's name rather than an extension, so ".cover" is all
  // stem.
  const std::size_t dot = name.rfind('.');
  const std::string_view stem = dot == std::string_view::npos || dot == 0 ? name : name.substr(0, dot);
  // The id stands in for an empty stem; it is outside text too, so cleaned.
  const std::string base =
      import_common::sanitize_folder_name(stem, import_common::sanitize_folder_name(f.id, "file"));
  if (f.extension.empty()) return base;
  // The source's own spelling of the extension ("JPG") when it is the same
  // one: a copy is not renamed.
  const std::string_view own = dot == std::string_view::npos || dot == 0 ? std::string_view() : name.substr(dot + 1);
  return base + "." + (ascii_lower(own) == f.extension ? std::string(own) : f.extension);
}

// No tags gives an absent value rather than "[]". Ids that are not valid UTF-8 have the bad bytes
// replaced, since the default dump would throw.
std::optional<std::string> tag_ids_json(const std::vector<std::string>& ids) {
  if (ids.empty()) return std::nullopt;
  nlohmann::json a = nlohmann::json::array();
  for (const auto& id : ids) a.push_back(id);
  return a.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// What the plan knows of a file's future entity.
db::Entity planned_values(const AllusionCopyAssignment& a, const std::string& dest_name,
                          const AllusionTagIdMap& tag_ids, const AllusionImportInputs& in) {
  db::Entity e;
  e.kind = db::EntityKind::File;
  e.workspaceId = in.workspaceId;
  e.userId = in.userId;
  e.parentId = a.folderId;
  e.path = a.folderPath;
  e.name = dest_name;
  e.extension = a.file.extension;
  e.sizeInBytes = a.file.size;
  e.contentTags = tag_ids_json(allusion_tag_entity_ids(a.file.tags, tag_ids));
  nlohmann::json custom = nlohmann::json::object();
  // This id is what a later run looks for through build_resume_set with the same key, so renaming
  // it would make files imported earlier look new.
  custom["allusionFileId"] = a.file.id;
  e.customMetadata = custom.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  // A missing date, or one that cannot be converted, leaves createdAt unset, and
  // build_allusion_entity then keeps the time given to the new entity.
  if (a.file.dateAdded) {
    if (auto iso = import_common::iso_from_unix_ms(*a.file.dateAdded)) e.createdAt = *iso;
  }
  return e;
}

}  // namespace

// Combines the values planned before the copy with what the copy itself found out. Each call makes
// a new id, so a row tried again after a failed batch does not carry the id of the first attempt.
db::Entity build_allusion_entity(const AllusionCopiedFile& copied, const std::string& batch_time) {
  const db::Entity& v = copied.values;
  db::Entity e = import_common::new_import_entity(new_uuid_v4(), db::EntityKind::File, batch_time);
  e.workspaceId = v.workspaceId;
  e.userId = v.userId;
  e.parentId = v.parentId;
  e.path = v.path;
  e.name = v.name;
  e.fileType = "image";
  e.extension = v.extension.value_or("");
  e.isDir = false;
  e.isSymlink = false;
  e.isHidden = false;
  e.readonly = false;
  // The size measured while copying wins over the one from the backup, which serves only when the
  // copy reports zero.
  e.sizeInBytes = copied.sizeInBytes > 0 ? static_cast<std::int64_t>(copied.sizeInBytes) : v.sizeInBytes.value_or(0);
  e.width = copied.width;
  e.height = copied.height;
  e.contentTags = v.contentTags;
  e.customMetadata = v.customMetadata;
  if (!v.createdAt.empty()) e.createdAt = v.createdAt;
  // Files directly in the top folder "/" get no parentPath from here.
  if (v.path && *v.path != "/") e.parentPath = v.path;
  e.nameLower = unicode_lower(v.name.value_or(""));
  return e;
}

// Answers one flag per file in the order given, true where the row was skipped because a twin
// exists. On an error nothing has been committed, so the caller may try the same files again one
// at a time.
Result<std::vector<bool>, db::DbError> insert_allusion_batch(db::WorkspaceDb& db,
                                                             const std::vector<AllusionCopiedFile>& files,
                                                             const std::string& batch_time) {
  // The writer stays locked until return, so the insert, the lookup of skipped rows and the commit
  // are not mixed with another writer's work.
  auto writer = db.lock_writer();
  if (!writer) return Err{std::move(writer).error()};
  auto txn = db::Transaction::begin(**writer, db::Transaction::Mode::Immediate);
  if (!txn) return Err{std::move(txn).error()};
  std::vector<db::Entity> rows;
  rows.reserve(files.size());
  for (const auto& f : files) rows.push_back(build_allusion_entity(f, batch_time));
  auto inserted = db::commands::insert_entities_skipping_twins(**writer, rows, ALLUSION_COMMAND_NAME);
  if (!inserted) return Err{std::move(inserted).error()};
  std::vector<bool> skipped(rows.size(), false);
  // The insert tells how many rows went in but not which. The ids were made just above, so an id
  // that cannot be found belongs to a skipped row: if 198 of 200 were inserted, the lookups find
  // the two missing. When the counts agree, no lookup is made.
  if (*inserted != rows.size()) {
    auto st = (*writer)->prepare_cached("SELECT 1 FROM entities WHERE id = ?1");
    if (!st) return Err{std::move(st).error()};
    for (std::size_t i = 0; i < rows.size(); ++i) {
      // SQLite refuses to bind a statement that is still being stepped, so it is reset before each
      // new id.
      if (auto r = st->reset(); !r) return Err{std::move(r).error()};
      if (auto b = st->bind_text(1, rows[i].id); !b) return Err{std::move(b).error()};
      auto row = st->step();
      if (!row) return Err{std::move(row).error()};
      skipped[i] = !*row;
    }
    (void)st->reset();
  }
  if (auto c = txn->commit(); !c) return Err{std::move(c).error()};
  return skipped;
}

// The sense is the reverse of the batch flags: true means the row was inserted, false that a twin
// kept it out.
Result<bool, db::DbError> insert_allusion_one(db::WorkspaceDb& db, const AllusionCopiedFile& file,
                                              const std::string& batch_time) {
  std::vector<AllusionCopiedFile> one;
  one.push_back(AllusionCopiedFile{file.fileId, file.width, file.height, file.values, file.destPath,
                                   file.sizeInBytes});
  auto r = insert_allusion_batch(db, one, batch_time);
  if (!r) return Err{std::move(r).error()};
  return !(*r)[0];
}

Result<nlohmann::ordered_json, std::string> run_allusion_import(db::WorkspaceDb& profile, db::WorkspaceDb& workspace,
                                                                const AllusionImportInputs& in,
                                                                Mutex<pipeline::PipelineProgress>& progress,
                                                                pipeline::AdmissionState& admission,
                                                                const pipeline::CancelToken& cancel) {
  const auto started = std::chrono::steady_clock::now();
  const std::string library_name = allusion_library_name(in.backupPath);
  // Outside text that becomes a path: a NUL would cut it short.
  if (in.backupPath.find('\0') != std::string::npos || in.workspaceRoot.find('\0') != std::string::npos)
    return err(std::string("Couldn't read the backup (io: the path holds a NUL byte)"));
  import_common::reset_guarded_timeout_streak();
  const import_common::UnmappedRun unmapped(workspace);

  // A backup that cannot be read ends the run before any tag, folder or copy is made.
  auto backup = read_allusion_backup(fs::path(in.backupPath));
  if (!backup) return err(backup.error());
  // Has to run before the first group, because this run writes its own note under the same name
  // and would replace the list of leftover copies.
  if (const std::size_t removed = import_common::recover_interrupted_batches(
          workspace, in.workspaceId, in.workspaceRoot, ALLUSION_ROOT_FOLDER_NAME, ALLUSION_PENDING_NOTE))
    log::info(ALLUSION_COMMANDS_LOG_TARGET, "[ALLUSION] removed {} copies an interrupted import left without rows",
              removed);

  AllusionImportCounters counters;
  // Every file row of the backup counts as discovered, the unreadable ones included. The later
  // stages sort them into buckets, and unaccounted() shows what is left over.
  counters.discovered = backup->fileRowCount;
  counters.unreadable = backup->rowErrors.size();
  AllusionErrorList errors;
  for (auto& e : backup->rowErrors) errors.push(std::move(e.fileId), std::move(e.message));

  import_common::set_import_progress_phase(progress, PipelinePhase::Scanning);
  import_common::set_progress_scanned(progress, counters.discovered.load());
  import_common::set_progress_inserted(progress, 0);
  import_common::set_progress_rss_mb(progress, pipeline::sample_rss_mb(admission));

  // Failing here ends the run: without the ids already imported, a repeated import could not tell
  // finished files from new ones.
  auto resume = import_common::build_resume_set(workspace, in.workspaceId, "allusionFileId");
  if (!resume) return err(resume.error());
  const std::string now = import_common::now_iso();

  AllusionFolderInputs folder_in;
  folder_in.workspaceId = in.workspaceId;
  folder_in.userId = in.userId;
  folder_in.workspaceRoot = in.workspaceRoot;
  folder_in.now = now;
  // Reuse is an optional saving, so failing to read the roots is logged and turns it off instead
  // of ending the import.
  if (in.reuseInPlace) {
    if (auto roots = db::commands::read_workspace_roots(profile, in.workspaceId))
      folder_in.roots = std::move(roots).value();
    else
      log::warn(ALLUSION_COMMANDS_LOG_TARGET, "[ALLUSION] read roots for {} failed: {}; reuse disabled",
                in.workspaceId, roots.error().display());
  }
  // On only if the caller asked for it and at least one root was read.
  folder_in.reuse = !folder_in.roots.empty();

  // The tags, folders, rows and marks checkpoint the log seldom; one
  // checkpoint follows them, before the thumbnail phase.
  std::optional<db::BulkWriteScope> bulk(std::in_place, workspace);
  // Stays empty when the backup has no tags; the later stages then look ids up in an empty map.
  AllusionTagsResult tags;
  if (!backup->tags.empty()) {
    auto made = create_allusion_tags(workspace, in.workspaceId, in.userId, now, backup->tags);
    if (!made) return err("build Allusion tags: " + made.error().display());
    tags = std::move(made).value();
  }

  // The counters go along because skippedUnsupported, skippedMissing and skippedAlreadyImported
  // are reported below but not raised in this function.
  auto plan = create_allusion_folders(workspace, folder_in, backup->files, backup->locations, *resume, counters);
  if (!plan) return err(plan.error());
  // A file whose dates cannot be read still comes in, dated by the import,
  // and the report names it: its real date is not silently replaced.
  std::uint64_t undated = 0;
  for (const AllusionCopyAssignment& a : plan->assignments) {
    if (!a.file.undated) continue;
    ++undated;
    // Listed among the errors without raising errored, since the file is still imported; the
    // report's error list can therefore be longer than its errored count.
    errors.push(a.file.id, std::string(UNDATED_FILE_TEXT));
  }

  // One location stands for the whole source: the first of the backup, or the workspace root when
  // it lists none.
  const std::string source_probe = backup->locations.empty() ? in.workspaceRoot : backup->locations.front().path;
  const std::uint32_t source_concurrency = import_common::import_read_concurrency(profile, source_probe);
  // Not used for copying; it sets the read concurrency of the thumbnail pass, which works on the
  // workspace root.
  const std::uint32_t dest_concurrency = import_common::import_read_concurrency(profile, in.workspaceRoot);
  using Pool = import_common::CopyPool<AllusionCopyJob, AllusionCopyOutcome>;
  // Built once and used for all groups, with its size taken from the source side.
  auto pool = Pool::build(source_concurrency, [](AllusionCopyJob job, const pipeline::CancelToken& c) {
    return import_common::copy_allusion_file(std::move(job), c);
  });
  if (!pool) return err("build copy pool: " + pool.error());

  // The copy stage.
  std::vector<fs::path> location_paths;
  for (const auto& l : backup->locations) location_paths.emplace_back(l.path);
  const auto location_roots = import_common::canonical_roots(location_paths);
  // Lives across the groups, so two files of the same name bound for one folder get different
  // names even if they are copied in different groups.
  std::unordered_map<std::string, std::unordered_set<std::uint64_t>> used_names;
  std::uint32_t failures_in_row = 0;
  const fs::path root(in.workspaceRoot);
  // Without a root name there is no import folder to hold a note, and the path stays empty.
  const fs::path note = plan->rootName.empty()
                            ? fs::path()
                            : import_common::pending_note_path(root, plan->root.path, ALLUSION_PENDING_NOTE);
  // The inner loop moves the position on, so 450 files make groups of 200, 200 and 50. A group
  // that has started is carried through to its rows before cancelling is looked at again.
  for (std::size_t at = 0; at < plan->assignments.size() && !pipeline::is_cancelled(cancel);) {
    const std::size_t end = std::min(plan->assignments.size(), at + ALLUSION_GROUP);
    std::vector<AllusionCopyJob> jobs;
    std::vector<std::string> dests;
    for (; at < end; ++at) {
      const AllusionCopyAssignment& a = plan->assignments[at];
      const std::string dest_name = import_common::unique_file_name(used_names[a.folderPath], allusion_dest_candidate(a.file));
      // The top folder is already "/", so adding another slash would give "//name".
      const std::string rel = a.folderPath == "/" ? "/" + dest_name : a.folderPath + "/" + dest_name;
      AllusionCopyJob job;
      job.fileId = a.file.id;
      job.width = a.file.width;
      job.height = a.file.height;
      // The job carries the values for its future row, so the insert works from the copy's outcome
      // without going back to the plan.
      job.values = planned_values(a, dest_name, tags.entityIdByTagId, in);
      job.sourcePath = a.file.absolutePath;
      job.allowedRoots = location_roots;
      // rel starts with a slash; fs::path's own "/" operator would take it as absolute and throw
      // the root away.
      job.destPath = import_common::join_slash_path(root, rel);
      dests.push_back(rel);
      jobs.push_back(std::move(job));
    }
    // The note must be on disk before the first copy starts, or a crash in between would leave
    // files that the next run has no list of. If it cannot be written, the import stops here.
    if (auto w = import_common::write_pending_note(note, dests); !w) return err(w.error());
    std::vector<AllusionCopyOutcome> outcomes = (*pool)->run(std::move(jobs), cancel);
    std::vector<AllusionCopiedFile> copied;
    for (AllusionCopyOutcome& outcome : outcomes) {
      if (auto* ok = std::get_if<std::unique_ptr<AllusionCopiedFile>>(&outcome)) {
        // One good copy shows that the drive still answers.
        failures_in_row = 0;
        copied.push_back(std::move(**ok));
      } else if (auto* bad = std::get_if<AllusionCopyFailed>(&outcome)) {
        counters.errored.fetch_add(1);
        errors.push(bad->fileId, bad->message);
        // A failed copy may have left something at its destination, and no row will list it.
        remove_quietly(bad->destPath);
        // A refused source says something about that file and not about the drive, so it does not
        // add to the streak. It does not end it either: 63 failures, a refusal and one more
        // failure still reach 64.
        if (import_common::is_source_refusal_text(bad->message)) continue;
        if (++failures_in_row >= ALLUSION_DRIVE_ABORT_FAILURES) {
          // This group's copies get no rows: take them back rather than
          // leave files the workspace does not list.
          for (auto& rest : outcomes)
            if (auto* done = std::get_if<std::unique_ptr<AllusionCopiedFile>>(&rest); done && *done)
              remove_quietly((*done)->destPath);
          // Records already moved into copied no longer hold their path in outcomes, so their
          // files are taken back from here.
          for (const auto& c : copied) remove_quietly(c.destPath);
          // With this group's copies taken back, nothing is left for the next run to recover.
          // Earlier groups have their rows and stay.
          import_common::remove_pending_note(note);
          return err(fmt::format("The source drive stopped responding ({} copies failed in a row). Imported items "
                                 "are kept; re-run the import to continue once the drive is back.",
                                 failures_in_row));
        }
      }
    }
    if (!copied.empty()) {
      const std::string batch_time = import_common::now_iso();
      auto count = [&](const AllusionCopiedFile& c, bool ignored) {
        if (ignored) {
          counters.skippedDuplicatePath.fetch_add(1);
          // The row was kept out by a twin, so nothing would list this copy.
          remove_quietly(c.destPath);
        } else {
          counters.imported.fetch_add(1);
        }
      };
      if (auto flags = insert_allusion_batch(workspace, copied, batch_time)) {
        for (std::size_t i = 0; i < copied.size(); ++i) count(copied[i], (*flags)[i]);
      } else {
        // One bad row makes the whole batch fail, so each copy is tried again in its own
        // transaction; only those that fail again are counted as errors and removed.
        for (const auto& c : copied) {
          auto one = insert_allusion_one(workspace, c, batch_time);
          if (one) {
            // insert_allusion_one says whether the row went in, while count wants to know whether
            // it was ignored, hence the negation.
            count(c, !*one);
            continue;
          }
          counters.errored.fetch_add(1);
          errors.push(c.fileId, one.error().display());
          remove_quietly(c.destPath);
        }
      }
    }
    // Comes after the rows: by now each finished copy either has one or has been removed. Dropping
    // the note any earlier would leave a gap in which a crash strands files.
    import_common::remove_pending_note(note);
    import_common::set_progress_inserted(progress, counters.imported.load());
    import_common::set_progress_scanned(progress, counters.discovered.load());
    import_common::set_progress_rss_mb(progress, pipeline::sample_rss_mb(admission));
  }

  // The reuse stage: groups of 200, as many as ALLUSION_REUSE_GROUPS_PER_TRANSACTION
  // in one transaction (each commit pays a full-text index flush); when one
  // fails, its groups are marked one transaction each, and a failing group's
  // items one by one.
  auto mark_group = [&](std::span<const AllusionReuseItem> group) {
    // The group attempt and the single attempts after it share one time, so items of a group are
    // dated alike whichever way they succeed.
    const std::string batch_time = import_common::now_iso();
    if (mark_allusion_reuse_batch(workspace, group, tags.entityIdByTagId, batch_time)) {
      counters.reused.fetch_add(group.size());
      return;
    }
    // Here errored rises for an item, not for its group, so a group with one bad item still counts
    // the others as reused.
    for (const AllusionReuseItem& item : group) {
      if (auto r = mark_allusion_reuse_one(workspace, item, tags.entityIdByTagId, batch_time)) {
        counters.reused.fetch_add(1);
      } else {
        counters.errored.fetch_add(1);
        errors.push(item.file.id, r.error().display());
      }
    }
  };
  for (std::size_t at = 0; at < plan->reuse.size() && !pipeline::is_cancelled(cancel);) {
    // 12000 items are taken as 5000, 5000 and 2000.
    const std::size_t n = std::min(ALLUSION_GROUP * ALLUSION_REUSE_GROUPS_PER_TRANSACTION, plan->reuse.size() - at);
    const std::span<const AllusionReuseItem> span(plan->reuse.data() + at, n);
    if (auto marked = mark_allusion_reuse_groups(workspace, span, ALLUSION_GROUP, tags.entityIdByTagId, cancel)) {
      counters.reused.fetch_add(*marked);
      // Moves on by the number reported as marked, not by n, because cancelling may stop the call
      // partway.
      at += *marked;
    } else {
      // The large transaction failed, so the same items are gone through again in groups; the last
      // group may be shorter than 200.
      for (std::size_t g = 0; g < n && !pipeline::is_cancelled(cancel); g += ALLUSION_GROUP)
        mark_group(span.subspan(g, std::min(ALLUSION_GROUP, n - g)));
      // The whole span is passed even if cancelling ended the loop early, which is harmless to the
      // outer loop since it stops on the same token.
      at += n;
    }
    // From here the progress figure adds the reused files to the copied ones, as both are now
    // listed in the workspace.
    import_common::set_progress_inserted(progress, counters.imported.load() + counters.reused.load());
    import_common::set_progress_rss_mb(progress, pipeline::sample_rss_mb(admission));
  }

  bulk.reset();
  // Read once and kept: cancelling later, during the thumbnails, does not make the report say
  // cancelled.
  const bool cancelled = pipeline::is_cancelled(cancel);
  // The records are done with: let them go before the thumbnail phase,
  // whose own reads and decodes come on top of whatever is still held.
  release(backup->files);
  release(backup->tags);
  // Only the large lists go. The plan's root and folder count, the tag counts and backup->leftOut
  // are still needed for the report.
  release(plan->assignments);
  release(plan->reuse);
  release(used_names);
  release(tags.entityIdByTagId);
  release(*resume);
  return_freed_memory();
  // A cancelled run goes straight to its closing steps and report.
  if (!cancelled)
    import_common::run_import_thumbnail_pass(profile, workspace,
                                             {.workspaceId = in.workspaceId,
                                              .workspaceRoot = in.workspaceRoot,
                                              .userId = in.userId,
                                              .readConcurrency = dest_concurrency,
                                              .embeddedMetadata = true},
                                             progress, admission, cancel, ALLUSION_COMMANDS_LOG_TARGET, "ALLUSION");
  // The sweep covers the whole import folder, so it is made only when some item failed and such a
  // folder exists.
  if (counters.errored.load() > 0 && !plan->rootName.empty())
    import_common::sweep_eagle_temp_files(import_common::join_slash_path(root, plan->root.path));
  // Runs for cancelled imports too, so that the progress is closed in both cases.
  import_common::finish_import_run(profile, in.workspaceId, progress, ALLUSION_COMMANDS_LOG_TARGET, "ALLUSION");

  // Taken after all stages have raised their counters. A cancelled run is expected to have files
  // left over, so the figure is reported but no warning is logged.
  const std::uint64_t unaccounted = counters.unaccounted();
  if (!cancelled && unaccounted > 0)
    log::warn(ALLUSION_COMMANDS_LOG_TARGET,
              "[ALLUSION] RECONCILE UNACCOUNTED: {} discovered but not bucketed (discovered={}, imported={})",
              unaccounted, counters.discovered.load(), counters.imported.load());

  nlohmann::ordered_json report;
  report["libraryName"] = library_name;
  report["importedFolderRootName"] = plan->rootName;
  report["importedFolderRootId"] = plan->root.id;
  report["importedFolderRootPath"] = plan->root.path;
  report["discovered"] = counters.discovered.load();
  report["imageCount"] = counters.imported.load();
  report["reusedInPlace"] = counters.reused.load();
  report["folderCount"] = plan->folderCount;
  report["tagsCreated"] = tags.tagsCreated;
  report["tagsMerged"] = tags.tagsMerged;
  report["skippedUnsupported"] = counters.skippedUnsupported.load();
  report["skippedMissing"] = counters.skippedMissing.load();
  report["skippedAlreadyImported"] = counters.skippedAlreadyImported.load();
  report["skippedDuplicatePath"] = counters.skippedDuplicatePath.load();
  report["unreadable"] = counters.unreadable.load();
  report["undatedFiles"] = undated;
  report["unaccounted"] = unaccounted;
  report["cancelled"] = cancelled;
  // The list stops at FAILED_ITEM_CAP entries; errored gives the full number of failures.
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const auto& e : errors.items) {
    nlohmann::ordered_json j;
    j["fileId"] = e.fileId;
    j["message"] = e.message;
    list.push_back(std::move(j));
  }
  report["errors"] = std::move(list);
  report["errored"] = counters.errored.load();
  report["cyclicSubTagLinksDropped"] = tags.cyclicLinksDropped;
  // What the backup holds that the import does not carry over.
  nlohmann::ordered_json left;
  left["hiddenTags"] = backup->leftOut.hiddenTags;
  left["savedSearches"] = backup->leftOut.savedSearches;
  nlohmann::ordered_json formats = nlohmann::ordered_json::object();
  // Files without an extension are grouped under "(none)", as an empty JSON key would be hard to
  // read.
  for (const auto& [ext, n] : plan->unsupportedByExtension) formats[ext.empty() ? "(none)" : ext] = n;
  left["unsupportedFormats"] = std::move(formats);
  left["unsupportedFiles"] = plan->unsupportedNames;
  report["notCarriedOver"] = std::move(left);

  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  log::info(ALLUSION_COMMANDS_LOG_TARGET,
            "[ALLUSION] import complete: discovered={}, imported={}, reused={}, folders={}, tags={}, "
            "skipped(unsupported={},missing={},already={},dup={}), unreadable={}, errored={}, unaccounted={}, "
            "cancelled={}, {:.1f}s",
            counters.discovered.load(), counters.imported.load(), counters.reused.load(), plan->folderCount,
            tags.tagsCreated, counters.skippedUnsupported.load(), counters.skippedMissing.load(),
            counters.skippedAlreadyImported.load(), counters.skippedDuplicatePath.load(), counters.unreadable.load(),
            counters.errored.load(), unaccounted, cancelled, seconds);
  log::info(ALLUSION_COMMANDS_LOG_TARGET,
            "[ALLUSION] not carried over: hiddenTags={}, savedSearches={}, unsupportedFiles={}, "
            "cyclicSubTagLinks={}",
            backup->leftOut.hiddenTags, backup->leftOut.savedSearches, counters.skippedUnsupported.load(),
            tags.cyclicLinksDropped);
  return report;
}

// run_import_command provides the two databases, the progress and the cancel token; this function
// only adds the inputs and the admission state.
Result<nlohmann::ordered_json, std::string> db_import_allusion_backup_streaming(
    pipeline::ProgressState& progress_state, pipeline::AdmissionState& admission, db::ProfileDbState& profile_state,
    db::WorkspaceDbState& workspace_state, const std::string& backup_path, const std::string& user_id,
    const std::string& workspace_id, const std::string& workspace_root, bool reuse_in_place) {
  const AllusionImportInputs in{backup_path, user_id, workspace_id, workspace_root, reuse_in_place};
  return import_common::run_import_command(
      progress_state, profile_state, workspace_state,
      [&](db::WorkspaceDb& profile, db::WorkspaceDb& workspace, Mutex<pipeline::PipelineProgress>& progress,
          const pipeline::CancelToken& cancel) {
        return run_allusion_import(profile, workspace, in, progress, admission, cancel);
      });
}

// Answers the counts of a backup without touching a database, so it can be called before an import
// is decided on.
Result<nlohmann::ordered_json, std::string> db_peek_allusion_backup(const std::string& backup_path) {
  auto r = platform::run_blocking([&] { return peek_allusion_backup(fs::path(backup_path)); });
  // Two layers can fail: the outer result is that of running the blocking work, the inner one that
  // of the peek itself. Both must be checked before the counts are read.
  if (!r) return err(r.error());
  if (!*r) return err(r->error());
  nlohmann::ordered_json out;
  out["fileCount"] = (*r)->fileCount;
  out["tagCount"] = (*r)->tagCount;
  return out;
}

void register_allusion_import_commands(dispatch::CommandRegistry& reg) {
  using dispatch::arg;
  using dispatch::inject;
  // Injected states and arguments are listed in the order of the function's parameters. Four of
  // the arguments are strings, so swapping two of them would still compile.
  reg.add(dispatch::Mode::Async, "db_import_allusion_backup_streaming", db_import_allusion_backup_streaming,
          inject<pipeline::ProgressState>("progressState"), inject<pipeline::AdmissionState>("admissionState"),
          inject<db::ProfileDbState>("profileState"), inject<db::WorkspaceDbState>("workspaceState"),
          arg<std::string>("backupPath"), arg<std::string>("userId"), arg<std::string>("workspaceId"),
          arg<std::string>("workspaceRoot"), arg<bool>("reuseInPlace"));
  reg.add(dispatch::Mode::Async, "db_peek_allusion_backup", db_peek_allusion_backup, arg<std::string>("backupPath"));
}

}  // namespace lumora::allusion_import
