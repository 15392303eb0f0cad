/*
 * Turns a board file into a workspace folder holding its pictures and one canvas file, with an
 * entity row for the folder and for the canvas. run_pur_import drives the steps in order: map and
 * parse the board, pick a free folder name, create the folder and its row, resolve pictures, build
 * and store the canvas, then thumbnails and the report. The mapping must stay alive until the
 * pictures are resolved, since both parser and resolver read its bytes. A SIGBUS handler shares a
 * fixed slot table with the mappings, so a board that shrinks while being read yields zeros and a
 * flag, which the import checks after each reading stage.
 */
#include "pur_import/commands.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <utility>
#include <chrono>
#include <thread>
#include <unordered_set>

#include "base/file_read.hpp"
#include "base/log.hpp"
#include "base/path_safety.hpp"
#include "base/time.hpp"
#include "base/utf8.hpp"
#include "base/uuid.hpp"
#include "db/commands/helpers.hpp"
#include "db/commands/insert.hpp"
#include "db/commands/roots.hpp"
#include "db/commands/workspace.hpp"
#include "dispatch/registry.hpp"
#include "import_common/common.hpp"
#include "import_common/fs_ops.hpp"
#include "metadata/prefs.hpp"
#include "pipeline/index_run.hpp"
#include "pipeline/storage.hpp"
#include "pipeline/thumbnail_phase.hpp"
#include "platform/runtime.hpp"
#include "pur_import/board_file.hpp"
#include "pur_import/canvas.hpp"
#include "pur_import/resolver.hpp"
#include "pur_import/scene.hpp"
#include "pur_import/sqlite.hpp"

namespace lumora::pur_import {

namespace {

// Reads errno, so it must run straight after the failed call: a close or unlink in between could
// replace the value.
std::error_code last_error() { return {errno, std::generic_category()}; }

// Adds the directory row under "/" in its own immediate transaction, which takes SQLite's write
// lock at the start rather than at the first write. The transaction is declared after the writer,
// so on an early return it is destroyed while the writer is still locked.
Result<void, std::string> insert_pur_folder(db::WorkspaceDb& db, const PurImportInputs& in,
                                            const PurImportFolder& folder, const std::string& timestamp) {
  auto failed = [](const db::DbError& e) { return err("insert import folder: " + e.display()); };
  auto writer = db.lock_writer();
  if (!writer) return failed(writer.error());
  auto txn = db::Transaction::begin(**writer, db::Transaction::Mode::Immediate);
  if (!txn) return failed(txn.error());
  db::Entity e = import_common::new_import_entity(folder.id, db::EntityKind::Directory, timestamp);
  e.workspaceId = in.workspaceId;
  e.userId = in.userId;
  e.path = "/";
  e.name = folder.name;
  e.isDir = true;
  e.nameLower = unicode_lower(folder.name);
  if (auto s = db::commands::insert_entity(**writer, e); !s) return failed(s.error());
  if (auto s = txn->commit(); !s) return failed(s.error());
  return {};
}

// The steady clock keeps the duration right when the system time is changed during an import.
double pur_seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

// For "/x/Mood.pur" the stem "Mood" is sanitized and returned. The default name stands in for a
// path without a file name, and is also passed on as the sanitizer's own fallback. Bytes that are
// not UTF-8 are decoded lossily, so the name can go into JSON and the database.
std::string pur_board_name(const std::filesystem::path& pur_file) {
  const std::string stem = pur_file.has_filename() ? decode_utf8_lossy(pur_file.stem().string()) : std::string();
  return import_common::sanitize_folder_name(stem.empty() ? std::string(DEFAULT_BOARD_NAME) : stem,
                                             DEFAULT_BOARD_NAME);
}

Result<std::string, std::string> choose_pur_folder_name(db::WorkspaceDb& workspace, const std::string& workspace_id,
                                                        const std::filesystem::path& workspace_root,
                                                        const std::string& board_name) {
  // The deletedAt test leaves deleted rows out, so the name of a deleted folder can be used again
  // once it is also gone from disk.
  static constexpr std::string_view TAKEN_SQL =
      "SELECT 1 FROM entities WHERE workspaceId = ?1 AND kind = 'directory' AND path = ?2 AND name = ?3 AND "
      "deletedAt IS NULL LIMIT 1";
  std::string candidate = board_name;
  // The plain name is tried first and n is the suffix of the next candidate: with "Board" and
  // "Board (2)" taken, the rounds test "Board", "Board (2)" and "Board (3)", and return the last.
  // The suffix is always added to board_name, not to the previous candidate.
  for (std::uint64_t n = 2;; ++n) {
    auto on_disk = import_common::path_exists_guarded(import_common::join_slash_path(workspace_root, "/" + candidate));
    if (!on_disk) return err("exists probe: " + on_disk.error().text());
    bool taken = *on_disk;
    // The database is asked just for names that are free on disk. The reader belongs to this
    // block, so it is given back before the next round.
    if (!taken) {
      auto failed = [](const db::DbError& e) { return err("dir-exists probe: " + e.display()); };
      auto reader = workspace.checkout_reader();
      if (!reader) return failed(reader.error());
      auto st = (*reader)->prepare_cached(TAKEN_SQL);
      if (!st) return failed(st.error());
      if (auto b = st->bind_text(1, workspace_id); !b) return failed(b.error());
      if (auto b = st->bind_text(2, "/"); !b) return failed(b.error());
      if (auto b = st->bind_text(3, candidate); !b) return failed(b.error());
      auto row = st->step();
      if (!row) return failed(row.error());
      // A returned row means a live directory already has this name; no row means it is free.
      taken = *row;
    }
    if (!taken) return candidate;
    candidate = board_name + " (" + std::to_string(n) + ")";
  }
}

Result<nlohmann::ordered_json, std::string> run_pur_import(db::WorkspaceDb& profile, db::WorkspaceDb& workspace,
                                                   const PurImportInputs& in,
                                                   Mutex<pipeline::PipelineProgress>& progress,
                                                   pipeline::AdmissionState& admission,
                                                   const pipeline::CancelToken& cancel) {
  using pipeline::PipelinePhase;
  const auto started = std::chrono::steady_clock::now();
  const std::string board_name = pur_board_name(in.purFilePath);
  import_common::set_import_progress_phase(progress, PipelinePhase::Scanning);
  import_common::set_progress_scanned(progress, 0);
  import_common::set_progress_inserted(progress, 0);
  import_common::set_progress_rss_mb(progress, pipeline::sample_rss_mb(admission));

  auto board = MappedBoard::open(in.purFilePath);
  if (!board) return err("read .pur: " + board.error().message());
  // The callback lets the parser release the mapped pages while it works, so a large board need
  // not stay resident as a whole.
  auto scene = build_pur_scene(board->bytes(), [&board] { board->drop_resident_pages(); });
  board->drop_resident_pages();
  // Tested before the scene's own error, because zeroed pages can cause either a parse error or a
  // scene that looks valid. Both have to be reported as a shortened file.
  if (board->shortened()) return err("Couldn't read this PureRef file: " + std::string(BOARD_SHORTENED_TEXT));
  if (!scene) {
    // The match is on the parser's message text, so rewording that message changes which
    // explanation the user gets. Leftover table pages without a header point to a cut file;
    // without them the board is taken to be an older one.
    if (scene.error().find("no embedded SQLite database") != std::string::npos)
      return err(std::string(has_orphaned_table_pages(board->bytes()) ? CUT_BOARD_TEXT : OLDER_BOARD_TEXT));
    return err("Couldn't read this PureRef file: " + scene.error());
  }
  // Stops before anything is written to the workspace, so an unreadable board leaves no folder or
  // row behind.
  if (pur_scene_unread(*scene)) return err(std::string(UNREAD_BOARD_TEXT));
  std::uint64_t discovered = 0;
  // Three image items showing picture ids 7, 7 and 9 give discovered = 3 and distinct_images = 2.
  std::unordered_set<std::int64_t> shown;
  for (const auto& item : scene->items)
    if (const auto* image = std::get_if<PurImageItem>(&item.kind)) ++discovered, shown.insert(image->imageId);
  const std::uint64_t distinct_images = shown.size();

  // One timestamp serves both the folder row and the canvas row.
  const std::string timestamp = time::now_iso();
  const std::filesystem::path root(in.workspaceRoot);
  auto name = choose_pur_folder_name(workspace, in.workspaceId, root, board_name);
  if (!name) return Err{std::move(name).error()};
  // The id is made here because the folder row, the resolver and the canvas row's parentId all
  // need the same one.
  const PurImportFolder folder{new_uuid_v4(), *name, "/" + *name};
  if (auto made = import_common::create_dir_all_long(import_common::join_slash_path(root, folder.relPath)); !made)
    return err("mkdir import folder: " + made.error().text());
  // The row comes after the directory exists, so a failed mkdir leaves no row for a missing
  // folder.
  if (auto f = insert_pur_folder(workspace, in, folder, timestamp); !f) return Err{f.error()};

  PurResolveContext ctx;
  ctx.workspaceId = in.workspaceId;
  ctx.userId = in.userId;
  ctx.workspaceRoot = root;
  ctx.folderId = folder.id;
  ctx.folderPath = folder.relPath;
  ctx.readConcurrency = import_common::import_read_concurrency(profile, in.workspaceRoot);
  ctx.boardFolder = std::filesystem::path(in.purFilePath).parent_path();
  // The resolver reads embedded pictures from the same mapping, and this hook lets it drop those
  // pages after a read.
  ctx.afterEmbeddedRead = [&board] { board->drop_resident_pages(); };
  // Failing to read the roots is no reason to fail the import: it is logged, ctx.roots stays
  // empty, and the run goes on without reuse.
  if (in.reuseInPlace) {
    auto roots = db::commands::read_workspace_roots(profile, in.workspaceId);
    if (roots)
      ctx.roots = std::move(roots).value();
    else
      log::warn(COMMANDS_LOG_TARGET, "[PUREREF] read roots for {} failed: {}; reuse disabled", in.workspaceId,
                roots.error().display());
  }
  // Reuse needs both the caller's wish and at least one known root.
  ctx.reuseInPlace = in.reuseInPlace && !ctx.roots.empty();
  auto resolved = resolve_pur_images(workspace, ctx, *scene, board->bytes(), cancel);
  if (!resolved) return Err{std::move(resolved).error()};
  // Pictures taken from zeroed pages are as damaged as the board: no canvas.
  if (board->shortened()) return err("Couldn't read this PureRef file: " + std::string(BOARD_SHORTENED_TEXT));
  // Pictures reused in place count as inserted too: 5 imported and 2 reused show as 7.
  import_common::set_progress_inserted(progress, resolved->imported + resolved->reusedInPlace);
  import_common::set_progress_scanned(progress, discovered);
  import_common::set_progress_rss_mb(progress, pipeline::sample_rss_mb(admission));

  auto build = build_pur_canvas(*scene, resolved->images, resolved->missing);
  if (!build) return Err{std::move(build).error()};
  // The canvas is named after the board, not after the numbered folder: a second import of "Board"
  // gives "/Board (2)/Board.lumora-canvas".
  auto stored = store_pur_canvas(workspace, in.workspaceId, in.userId, root, folder, board_name, build->document,
                                 timestamp);
  if (!stored) return Err{std::move(stored).error()};

  // Cancelling at this point skips just the thumbnails. The canvas and its row are already stored,
  // so the run is still finished and the report returned.
  if (!pipeline::is_cancelled(cancel))
    import_common::run_import_thumbnail_pass(profile, workspace,
                                             {.workspaceId = in.workspaceId,
                                              .workspaceRoot = in.workspaceRoot,
                                              .readConcurrency = ctx.readConcurrency,
                                              .everyRoot = true},
                                             progress, admission, cancel, COMMANDS_LOG_TARGET, "PUREREF");
  import_common::finish_import_run(profile, in.workspaceId, progress, COMMANDS_LOG_TARGET, "PUREREF");

  // ordered_json keeps the keys in the order they are added, so moving these lines changes the
  // order in the output.
  nlohmann::ordered_json report;
  report["boardName"] = board_name;
  report["folderRootId"] = folder.id;
  report["folderRootName"] = folder.name;
  report["folderRootPath"] = folder.relPath;
  report["canvasFileId"] = stored->canvasId;
  report["canvasFileName"] = stored->fileName;
  report["discovered"] = discovered;
  report["imported"] = resolved->imported;
  report["reusedInPlace"] = resolved->reusedInPlace;
  report["downloadedFromWeb"] = resolved->downloadedFromWeb;
  report["skippedDuplicateImage"] = resolved->skippedDuplicateImage;
  report["flaggedNoSource"] = resolved->flaggedNoSource;
  report["notes"] = build->notes;
  report["drawings"] = build->drawings;
  report["groups"] = build->groups;
  nlohmann::ordered_json errors = nlohmann::ordered_json::array();
  // Refused sources do not fail the import; each becomes a "source: reason" line in the report.
  for (const auto& r : resolved->refusedSources) errors.push_back(r.source + ": " + r.reason);
  report["errors"] = std::move(errors);
  // The pictures the board's items show, each once (`discovered` counts
  // the items), and the linked files that were not found.
  report["distinctImages"] = distinct_images;
  report["missingSources"] = resolved->missingSources;
  log::debug(COMMANDS_LOG_TARGET, "[PUR] extracted {} clipboard image(s) from embedded data",
             resolved->extractedFromEmbedded);
  log::info(COMMANDS_LOG_TARGET,
            "[PUR] import complete: board={}, discovered={}, imported={}, reused={}, web={}, embed={}, dupImg={}, "
            "noSource={}, notes={}, drawings={}, groups={}, {:.1f}s",
            board_name, discovered, resolved->imported, resolved->reusedInPlace, resolved->downloadedFromWeb,
            resolved->extractedFromEmbedded, resolved->skippedDuplicateImage, resolved->flaggedNoSource, build->notes,
            build->drawings, build->groups, pur_seconds_since(started));
  return report;
}

Result<nlohmann::ordered_json, std::string> db_import_pureref_streaming(
    pipeline::ProgressState& progress_state, pipeline::AdmissionState& admission, db::ProfileDbState& profile_state,
    db::WorkspaceDbState& workspace_state, const std::string& pur_file_path, const std::string& user_id,
    const std::string& workspace_id, const std::string& workspace_root, bool reuse_in_place) {
  const PurImportInputs in{pur_file_path, user_id, workspace_id, workspace_root, reuse_in_place};
  // The two databases, the progress and the cancel token are handed to the body by
  // run_import_command; the inputs and the admission state reach it through the capture.
  return import_common::run_import_command(
      progress_state, profile_state, workspace_state,
      [&](db::WorkspaceDb& profile, db::WorkspaceDb& workspace, Mutex<pipeline::PipelineProgress>& progress,
          const pipeline::CancelToken& cancel) {
        return run_pur_import(profile, workspace, in, progress, admission, cancel);
      });
}

void register_pur_import_commands(dispatch::CommandRegistry& reg) {
  using dispatch::arg;
  using dispatch::inject;
  // The injected states and arguments are listed in the order of the function's parameters, so a
  // change to its signature must be repeated here. The quoted argument names are part of the
  // command's interface.
  reg.add(dispatch::Mode::Async, "db_import_pureref_streaming", db_import_pureref_streaming,
          inject<pipeline::ProgressState>("progressState"), inject<pipeline::AdmissionState>("admissionState"),
          inject<db::ProfileDbState>("profileState"), inject<db::WorkspaceDbState>("workspaceState"),
          arg<std::string>("purFilePath"), arg<std::string>("userId"), arg<std::string>("workspaceId"),
          arg<std::string>("workspaceRoot"), arg<bool>("reuseInPlace"));
}

Result<void, std::error_code> write_file_long_path(const std::filesystem::path& path, std::string_view bytes) {
  const std::filesystem::path target = import_common::long_path(path);
  // The temporary file sits beside the target because rename cannot cross file systems. The fresh
  // id keeps parallel writes apart.
  const std::filesystem::path tmp =
      target.parent_path() / ("." + target.filename().string() + std::string(TEMPORARY_WRITE_MARK) + new_uuid_v4());
  // O_EXCL makes open fail rather than write into a file that already has this name.
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return Err{last_error()};
  // Takes the error as a value, captured before the clean-up calls can overwrite errno.
  auto fail = [&](std::error_code ec) -> Result<void, std::error_code> {
    ::unlink(tmp.c_str());
    return Err{ec};
  };
  // write may accept fewer bytes than offered: if 4 of 10 are taken, done becomes 4 and the next
  // call offers the remaining 6. Empty input skips the loop and produces an empty file.
  for (std::size_t done = 0; done < bytes.size();) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    // A signal arrived before any byte was written, so the same range is tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A return of 0 sets no errno, so a general I/O error is reported for it.
      const std::error_code ec = n < 0 ? last_error() : std::make_error_code(std::errc::io_error);
      ::close(fd);
      return fail(ec);
    }
    done += static_cast<std::size_t>(n);
  }
  // The data must reach the disk before the rename; otherwise a crash could leave the final name
  // on a file whose contents were not yet written.
  if (::fsync(fd) != 0) {
    const std::error_code ec = last_error();
    ::close(fd);
    return fail(ec);
  }
  // close can report a late write error, so its result counts. The descriptor is not closed a
  // second time after a failure.
  if (::close(fd) != 0) return fail(last_error());
  // The rename replaces an existing target in one step, so a reader sees either the old file or
  // the whole new one.
  if (::rename(tmp.c_str(), target.c_str()) != 0) return fail(last_error());
  return {};
}

Result<std::string, std::string> insert_pur_canvas_entity(db::WorkspaceDb& db, const std::string& workspace_id,
                                                          const std::string& user_id, const PurImportFolder& folder,
                                                          const std::string& file_name, std::uint64_t size_in_bytes,
                                                          const std::string& timestamp) {
  const std::string id = new_uuid_v4();
  auto failed = [](const db::DbError& e) { return err("insert canvas entity: " + e.display()); };
  auto writer = db.lock_writer();
  if (!writer) return failed(writer.error());
  auto txn = db::Transaction::begin(**writer, db::Transaction::Mode::Immediate);
  if (!txn) return failed(txn.error());
  db::Entity e = import_common::new_import_entity(id, db::EntityKind::File, timestamp);
  e.workspaceId = workspace_id;
  e.userId = user_id;
  e.parentId = folder.id;
  // Holds the path of the containing folder, not of the file: "/Board" here and
  // "Board.lumora-canvas" in name.
  e.path = folder.relPath;
  e.name = file_name;
  e.fileType = "canvas";
  // substr(1) drops the leading dot, giving "lumora-canvas".
  e.extension = std::string(CANVAS_FILE_EXTENSION.substr(1));
  e.isDir = e.isSymlink = e.isHidden = e.readonly = false;
  e.sizeInBytes = static_cast<std::int64_t>(size_in_bytes);
  if (auto s = db::commands::insert_entity(**writer, e); !s) return failed(s.error());
  // A failed commit is rolled back by the transaction's destructor.
  if (auto s = txn->commit(); !s) return failed(s.error());
  return id;
}

Result<StoredCanvas, std::string> store_pur_canvas(db::WorkspaceDb& db, const std::string& workspace_id,
                                                   const std::string& user_id,
                                                   const std::filesystem::path& workspace_root,
                                                   const PurImportFolder& folder, const std::string& board_name,
                                                   const nlohmann::json& document, const std::string& timestamp) {
  const std::string file_name = board_name + std::string(CANVAS_FILE_EXTENSION);
  // A folder at the root would otherwise give a path starting with two slashes.
  const std::string rel = folder.relPath == "/" ? "/" + file_name : folder.relPath + "/" + file_name;
  const std::filesystem::path target = import_common::join_slash_path(workspace_root, rel);
  std::string text;
  // dump throws on strings that are not valid UTF-8; the exception is turned into this function's
  // error text.
  try {
    text = document.dump();
  } catch (const nlohmann::json::exception& e) {
    return err(std::string("serialize canvas: ") + e.what());
  }
  // The file is written before its row, so the row does not describe a canvas that failed to reach
  // the disk. The size recorded is that of the serialized bytes.
  if (auto w = write_file_long_path(target, text); !w) return err("write canvas: " + w.error().message());
  auto id = insert_pur_canvas_entity(db, workspace_id, user_id, folder, file_name, text.size(), timestamp);
  if (!id) return Err{std::move(id).error()};
  return StoredCanvas{file_name, std::move(id).value()};
}

}  // namespace lumora::pur_import

// ---- The mapped board -----------------------------------------------------------

namespace lumora::pur_import {

namespace {

// Mappings the fault handler may patch. Plain atomics: the handler takes no
// lock and allocates nothing.
constexpr int BOARD_MAP_SLOTS = 16;
// A slot being filled in: its range is not yet valid.
constexpr std::uintptr_t BOARD_SLOT_FILLING = 1;
// One mapped range, [start, end). A start of 0 marks a free slot and BOARD_SLOT_FILLING a claimed
// one; any other value is the mapping's address and means that end is valid. faulted stays set
// until the slot is taken again.
struct BoardMapSlot {
  std::atomic<std::uintptr_t> start{0};
  std::atomic<std::uintptr_t> end{0};
  std::atomic<bool> faulted{false};
};
BoardMapSlot g_board_maps[BOARD_MAP_SLOTS];
// The SIGBUS action in place before ours, filled in on installation and used for faults outside
// every board.
struct sigaction g_previous_sigbus {};

// Runs on the thread that touched the lost page. When it returns after patching, the same load is
// executed again and reads zeros.
void board_sigbus(int sig, siginfo_t* info, void* context) {
  const auto at = reinterpret_cast<std::uintptr_t>(info->si_addr);
  for (auto& slot : g_board_maps) {
    const std::uintptr_t start = slot.start.load(std::memory_order_acquire);
    // Free and half-filled slots are passed over before end is read. The acquire load of start
    // pairs with the release store that publishes it, so a valid start comes with its matching
    // end.
    if (start <= BOARD_SLOT_FILLING || at < start || at >= slot.end.load(std::memory_order_acquire)) continue;
    const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    // Rounds down to the start of the page: with 4096-byte pages, 0x5234 becomes 0x5000. MAP_FIXED
    // then replaces just that page and leaves the rest of the board mapped.
    void* base = reinterpret_cast<void*>(at & ~(page - 1));
    // The interrupted code may be about to look at errno, so mmap must not appear to change it.
    const int saved = errno;
    // Zeros in place of the page the file lost; the read then goes on.
    void* patched = ::mmap(base, page, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
    errno = saved;
    // Without a patched page the load would fault again, so the signal goes to the earlier handler
    // instead.
    if (patched == MAP_FAILED) break;
    slot.faulted.store(true, std::memory_order_release);
    return;
  }
  // Not ours: whatever handled it before (or the default, which ends the
  // process as it would have).
  if (g_previous_sigbus.sa_flags & SA_SIGINFO) {
    g_previous_sigbus.sa_sigaction(sig, info, context);
    return;
  }
  // SIG_DFL and SIG_IGN are markers, not functions to call. For both, the default action is
  // restored, and the repeated fault then ends the process.
  if (g_previous_sigbus.sa_handler != SIG_DFL && g_previous_sigbus.sa_handler != SIG_IGN) {
    g_previous_sigbus.sa_handler(sig);
    return;
  }
  ::signal(SIGBUS, SIG_DFL);
}

// Must run once per process: a second installation would record board_sigbus as the previous
// handler, and a foreign fault would make it call itself without end.
void install_board_sigbus() {
  static std::once_flag once;
  std::call_once(once, [] {
    struct sigaction sa {};
    sa.sa_sigaction = board_sigbus;
    // SA_SIGINFO is what delivers the siginfo_t, and with it the fault address the handler
    // searches for.
    sa.sa_flags = SA_SIGINFO | SA_NODEFER;
    sigemptyset(&sa.sa_mask);
    ::sigaction(SIGBUS, &sa, &g_previous_sigbus);
  });
}

// Claims the first free slot and returns its index, or -1 when all 16 are in use. Slots are
// claimed by compare-and-swap, so several threads can open boards at once without a lock.
int take_board_slot(const void* data, std::uint64_t size) {
  const auto start = reinterpret_cast<std::uintptr_t>(data);
  for (int i = 0; i < BOARD_MAP_SLOTS; ++i) {
    auto& slot = g_board_maps[i];
    // Set anew in each round, because a failed exchange overwrites it with the slot's current
    // value.
    std::uintptr_t free_start = 0;
    if (!slot.start.compare_exchange_strong(free_start, BOARD_SLOT_FILLING, std::memory_order_acq_rel)) continue;
    // start is stored last: it makes the slot visible to the handler, so the cleared flag and the
    // new end must already be in place.
    slot.faulted.store(false, std::memory_order_relaxed);
    slot.end.store(start + size, std::memory_order_release);
    slot.start.store(start, std::memory_order_release);
    return i;
  }
  return -1;
}

}  // namespace

Result<MappedBoard, std::error_code> MappedBoard::open(const std::filesystem::path& path) {
  auto file = open_regular_file(path);
  if (!file) return Err{file.error()};
  MappedBoard m;
  m.size_ = file->size();
  // mmap rejects a length of zero, so an empty file becomes a board with no data and no slot, and
  // the other methods do nothing for it.
  if (m.size_ == 0) return m;
  install_board_sigbus();
  void* at = ::mmap(nullptr, m.size_, PROT_READ, MAP_PRIVATE, file->fd(), 0);
  if (at == MAP_FAILED) return Err{std::error_code(errno, std::generic_category())};
  // Set before the slot is taken, so that if none is free the destructor of m still unmaps the
  // file.
  m.data_ = static_cast<const std::uint8_t*>(at);
  m.slot_ = take_board_slot(at, m.size_);
  // Without a slot a shrinking file would end the process, so the board is refused rather than
  // read unprotected.
  if (m.slot_ < 0) return Err{std::make_error_code(std::errc::too_many_files_open)};
  return m;
}

// Leaves the source with no data and slot -1, so its destructor neither unmaps the range nor frees
// the slot the new object now owns.
MappedBoard::MappedBoard(MappedBoard&& o) noexcept
    : data_(std::exchange(o.data_, nullptr)), size_(std::exchange(o.size_, 0)), slot_(std::exchange(o.slot_, -1)) {}

MappedBoard::~MappedBoard() {
  // The slot is released before the unmapping. The other way round, the address range could be
  // reused while the handler still took it for a board and put zero pages over it.
  if (slot_ >= 0) g_board_maps[slot_].start.store(0, std::memory_order_release);
  if (data_) ::munmap(const_cast<std::uint8_t*>(data_), size_);
}

// Pointers into the board stay valid: the next read brings the page back from the file. That read
// can also be the one that finds the file shortened, so shortened() has to be asked again after
// later reads.
void MappedBoard::drop_resident_pages() const {
  if (data_) ::madvise(const_cast<std::uint8_t*>(data_), size_, MADV_DONTNEED);
}

// True once a read has hit a lost page; it does not compare file sizes, so the answer covers just
// the pages read so far. Dropping the pages does not clear it.
bool MappedBoard::shortened() const {
  return slot_ >= 0 && g_board_maps[slot_].faulted.load(std::memory_order_acquire);
}

}  // namespace lumora::pur_import
