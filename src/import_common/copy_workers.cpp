/*
 * Copies single files into an import folder and tidies up after a run that ended between copying
 * and saving rows. copy_allusion_file wraps copy_import_file: it adds the picture and location
 * checks to the opener and fills gaps in the measured facts from the job. The note functions keep
 * a JSON list of planned destinations on disk, and recover_interrupted_batches later compares that
 * list with the entities table. A listed file goes only when the database clearly answers that no
 * row names it, so doubt keeps files.
 */
#include "import_common/copy_workers.hpp"

#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "base/file_read.hpp"
#include "base/file_write.hpp"
#include "files/file_info.hpp"
#include "import_common/common.hpp"
#include "import_common/copy_pool.hpp"

namespace lumora::import_common {

namespace fs = std::filesystem;

// Failures come back as values: a cancel before or during the copy gives CopySkipped, any other
// copy error gives CopyFailed with its text. The facts are read from the finished copy at dst, so
// the source drive is not touched again.
CopyResultFacts copy_import_file(const std::filesystem::path& src, const std::filesystem::path& dst,
                                 const pipeline::CancelToken& cancel, std::chrono::milliseconds stall,
                                 const SourceOpener& open_source) {
  if (pipeline::is_cancelled(cancel)) return CopySkipped{};
  // An empty open_source means the opener installed at this moment; it is moved into the copy, so
  // a later swap of the installed calls does not affect it.
  SourceOpener opener = open_source ? open_source : current_guarded_fs_ops().open_source;
  auto copied = copy_file_guarded(src, dst, cancel, stall, CopyTiming{}, std::move(opener));
  if (!copied) {
    if (copied.error().kind == GuardedFsError::Kind::Cancelled) return CopySkipped{};
    return CopyFailed{copied.error().text()};
  }
  const std::filesystem::path at = long_path(dst);
  CopiedFacts facts;
  const files::ImageSize size = files::open_image_for_decode(at);
  facts.width = size.width;
  facts.height = size.height;
  struct stat st {};
  // A failed stat leaves sizeInBytes at 0 and still counts as a finished copy.
  if (::stat(at.c_str(), &st) == 0) facts.sizeInBytes = static_cast<std::uint64_t>(st.st_size);
  return facts;
}

AllusionCopyOutcome copy_allusion_file(AllusionCopyJob job, const pipeline::CancelToken& cancel,
                                       std::chrono::milliseconds stall) {
  // Only pictures, and only from the backup's own locations: a row may name
  // any path.
  const SourceOpener opener = checked_picture_opener(current_guarded_fs_ops().open_source, job.allowedRoots);
  // A refusal by the opener arrives here as an ordinary CopyFailed whose message holds the refusal
  // text, which is_source_refusal_text can recognise.
  CopyResultFacts r = copy_import_file(job.sourcePath, job.destPath, cancel, stall, opener);
  if (std::holds_alternative<CopySkipped>(r)) return CopySkipped{};
  if (auto* f = std::get_if<CopyFailed>(&r))
    return AllusionCopyFailed{std::move(job.fileId), std::move(job.destPath), std::move(f->message)};
  const auto& facts = std::get<CopiedFacts>(r);
  auto out = std::make_unique<AllusionCopiedFile>();
  out->fileId = std::move(job.fileId);
  // Width and height fall back separately. If the copy yields no width and the job says 800, 800
  // is kept; if neither knows, the field stays empty.
  out->width = facts.width ? std::optional<std::int64_t>(*facts.width) : job.width;
  out->height = facts.height ? std::optional<std::int64_t>(*facts.height) : job.height;
  out->values = std::move(job.values);
  out->destPath = std::move(job.destPath);
  out->sizeInBytes = facts.sizeInBytes;
  return out;
}

// ---- the notes of pending copies ------------------------------------------



namespace {

// Asks whether a file row exists for this folder and name. Every database failure answers true,
// because the caller deletes the file on false.
bool row_holds_place(db::WorkspaceDb& db, const std::string& workspace_id, const std::string& path,
                     const std::string& name) {
  auto conn = db.checkout_reader();
  if (!conn) return true;  // unsure: keep the file
  auto st = (*conn)->prepare_cached(
      "SELECT 1 FROM entities WHERE workspaceId = ?1 AND kind = 'file' AND path = ?2 AND name = ?3 LIMIT 1");
  if (!st) return true;
  for (auto b : {st->bind_text(1, workspace_id), st->bind_text(2, path), st->bind_text(3, name)})
    if (!b) return true;
  auto row = st->step();
  return !row || *row;
}

// A workspace-relative path we wrote ourselves: "/"-separated, no "." or
// ".." piece, no NUL.
bool plain_relative_path(std::string_view rel) {
  // The leading "/" is required, and the loop below refuses empty pieces: "/a/b.jpg" passes, while
  // "/", "/a//b" and "/a/" fail. This keeps a damaged note from naming something above the
  // workspace root.
  if (rel.empty() || rel.front() != '/' || rel.find('\0') != std::string_view::npos) return false;
  std::size_t i = 1;
  while (i <= rel.size()) {
    std::size_t end = rel.find('/', i);
    if (end == std::string_view::npos) end = rel.size();
    const std::string_view piece = rel.substr(i, end - i);
    if (piece.empty() || piece == "." || piece == "..") return false;
    i = end + 1;
  }
  return true;
}

}  // namespace

fs::path pending_note_path(const fs::path& workspace_root, const std::string& root_path, std::string_view note_name) {
  return join_slash_path(workspace_root, root_path) / std::string(note_name);
}

Result<void, std::string> write_pending_note(const fs::path& note, const std::vector<std::string>& destinations) {
  nlohmann::json list = nlohmann::json::array();
  for (const auto& d : destinations) list.push_back(d);
  // The replace handler swaps invalid UTF-8 for a replacement character where dump would otherwise
  // throw, so failures leave this function only as a Result.
  if (auto w = write_file_atomically(note, list.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)); !w)
    return err("note pending copies: " + w.error());
  return {};
}

void remove_pending_note(const fs::path& note) {
  // A note that is already gone is no error, so this may be called twice.
  std::error_code ignored;
  fs::remove(note, ignored);
}

// Must not run while an import into the same workspace is under way: its copies have no rows yet
// and would be taken for leftovers.
std::size_t recover_interrupted_batches(db::WorkspaceDb& db, const std::string& workspace_id,
                                        const fs::path& workspace_root, std::string_view root_prefix,
                                        std::string_view note_name) {
  std::size_t removed = 0;
  std::error_code ec;
  for (fs::directory_iterator it(workspace_root, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // Links are skipped so that the clean-up stays within real folders of the workspace.
    if (!name.starts_with(root_prefix) || !it->is_directory(ec) || it->is_symlink(ec)) continue;
    const fs::path note = it->path() / std::string(note_name);
    auto bytes = read_regular_file(note, ReadOptions{64u << 20, false});
    // Without a readable note the folder is left entirely alone, temporary files included.
    if (!bytes) continue;
    // With exceptions turned off, broken JSON gives a discarded value that is no array. No copies
    // are removed then, but the sweep and the removal of the note still happen.
    auto list = nlohmann::json::parse(bytes->begin(), bytes->end(), nullptr, false);
    if (list.is_array()) {
      for (const auto& entry : list) {
        if (!entry.is_string()) continue;
        const std::string rel = entry.get<std::string>();
        if (!plain_relative_path(rel)) continue;
        const std::size_t slash = rel.rfind('/');
        // Splits as the rows store it: "/Import/a/b.jpg" becomes folder "/Import/a" and name
        // "b.jpg", and "/b.jpg" becomes folder "/" and name "b.jpg".
        const std::string folder = slash == 0 ? "/" : rel.substr(0, slash);
        const std::string file = rel.substr(slash + 1);
        if (row_holds_place(db, workspace_id, folder, file)) continue;
        std::error_code gone;
        // remove answers false for a file that does not exist, so destinations the run never
        // reached are not counted.
        if (fs::remove(join_slash_path(workspace_root, rel), gone)) ++removed;
      }
    }
    sweep_eagle_temp_files(it->path());
    // The note goes last: if this run is cut short as well, the next one finds the note and
    // repeats the work, which does no harm.
    remove_pending_note(note);
  }
  return removed;
}

}  // namespace lumora::import_common
