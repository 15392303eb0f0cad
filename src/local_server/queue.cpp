/*
 * Keeps the import queue as one JSON array in a file of the given folder. Reading is strict: one
 * invalid item refuses the whole file, while a missing or zero-length file counts as an empty
 * queue. There is no editing in place: the two appends and the removal each read the whole list,
 * change it in memory and write it back through a synced temporary file and a rename. They hold
 * one process-wide lock from read to rename. The plain read and write functions take no lock, so a
 * caller combining them must hold it.
 */
#include "local_server/queue.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <system_error>

#include "backup/file_ops.hpp"
#include "backup/helpers.hpp"
#include "base/file_read.hpp"
#include "base/json_write.hpp"
#include "base/log.hpp"
#include "base/time.hpp"
#include "base/utf8.hpp"
#include "db/entity_json.hpp"

namespace lumora::local_server {

namespace fs = std::filesystem;
using json_strict::Cursor;
using json_strict::Status;

namespace {

constexpr std::string_view ROUTES_TARGET = "lumora_lib::local_server::routes";

// The position in this table is the field number: ITEM_REQUIRED and the switch in
// read_import_queue_item use the same indexes, so position 9 is contentTags in all three. A key
// inserted in the middle shifts everything after it.
constexpr std::array<std::string_view, 12> ITEM_KEYS = {
    "id",         "workspaceId", "filePath",  "filename",    "folderPath", "parentId",
    "rootId",     "sourceName",  "sourceUrl", "contentTags", "createdAt",  "extractedMetadata"};
constexpr std::array<bool, 12> ITEM_REQUIRED = {true, true, true, true, true, false, false, false, false, true, true, false};
// The array form has no defaulted position: an item with fewer than twelve
// values is refused, and with it the whole file.
constexpr std::array<bool, 12> ITEM_DEFAULTED = {};

Status read_strings(Cursor& c, std::vector<std::string>& out) {
  out.clear();
  return json_strict::read_sequence(c, [&](Cursor& e) { return json_strict::read_string(e, out.emplace_back()); });
}

// Captures the value as a JSON tree first, then converts it. Null leaves the field empty; a
// conversion failure is reported through the cursor's own error and so refuses the item.
Status read_metadata(Cursor& c, std::optional<metadata::ExtractedMetadata>& out) {
  auto v = c.capture();
  if (!v) return err(v.error());
  out.reset();
  if (v->is_null()) return {};
  auto m = metadata::extracted_metadata_from_json(*v);
  if (!m) return err(c.error(m.error()));
  out = std::move(m).value();
  return {};
}

// A fresh regular file with these bytes, flushed to disk, through the
// backup layer's file door (so crash tests can stop it at each step).
// O_NONBLOCK and O_NOFOLLOW: a FIFO or link planted under the name fails
// instead of hanging or redirecting the write.
Status write_synced(const fs::path& path, std::string_view bytes) {
  using backup::FileOps;
  int fd = -1;
  if (int e = FileOps::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600, fd))
    return err(std::generic_category().message(e));
  struct stat st {};
  // A FIFO that already has a reader opens without error even with O_NONBLOCK, so the type is
  // checked again on the open descriptor; anything but a regular file becomes EINVAL before a byte
  // is written.
  int e = ::fstat(fd, &st) != 0 ? errno : S_ISREG(st.st_mode) ? 0 : EINVAL;
  if (!e) e = FileOps::write(fd, bytes.data(), bytes.size());
  if (!e) e = FileOps::fsync(fd);
  // The descriptor is closed whatever happened before. A close error counts only when no earlier
  // step failed, so the first cause is the one reported.
  const int closed = FileOps::close(fd);
  if (!e) e = closed;
  if (e) return err(std::generic_category().message(e));
  return {};
}

nlohmann::ordered_json opt(const std::optional<std::string>& v) { return v ? nlohmann::ordered_json(*v) : nullptr; }

}  // namespace

// Absent optionals are written as null, not left out. serialize_import_queue spells out the same
// keys in the same order by hand, so a new field has to go into both, as well as into ITEM_KEYS
// and the reader's switch.
nlohmann::ordered_json to_json(const ImportQueueItem& i) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["id"] = i.id;
  j["workspaceId"] = i.workspaceId;
  j["filePath"] = i.filePath;
  j["filename"] = i.filename;
  j["folderPath"] = i.folderPath;
  j["parentId"] = opt(i.parentId);
  j["rootId"] = opt(i.rootId);
  j["sourceName"] = opt(i.sourceName);
  j["sourceUrl"] = opt(i.sourceUrl);
  j["contentTags"] = i.contentTags;
  j["createdAt"] = i.createdAt;
  j["extractedMetadata"] = i.extractedMetadata ? metadata::to_json(*i.extractedMetadata) : nullptr;
  return j;
}

Result<ImportQueueItem, std::string> read_import_queue_item(Cursor& c) {
  ImportQueueItem item;
  const json_strict::RecordShape shape{"ImportQueueItem", ITEM_KEYS, ITEM_REQUIRED, ITEM_DEFAULTED, true, nullptr};
  auto r = json_strict::read_record(c, shape, [&](std::size_t f, Cursor& cc) -> Status {
    switch (f) {
      case 0: return json_strict::read_string(cc, item.id);
      case 1: return json_strict::read_string(cc, item.workspaceId);
      case 2: return json_strict::read_string(cc, item.filePath);
      case 3: return json_strict::read_string(cc, item.filename);
      case 4: return json_strict::read_string(cc, item.folderPath);
      case 5: return json_strict::read_optional_string(cc, item.parentId);
      case 6: return json_strict::read_optional_string(cc, item.rootId);
      case 7: return json_strict::read_optional_string(cc, item.sourceName);
      case 8: return json_strict::read_optional_string(cc, item.sourceUrl);
      case 9: return read_strings(cc, item.contentTags);
      case 10: return json_strict::read_string(cc, item.createdAt);
      // Stands for index 11, extractedMetadata. A thirteenth key without a case of its own would
      // end up here and be read as metadata.
      default: return read_metadata(cc, item.extractedMetadata);
    }
  });
  if (!r) return err(r.error());
  return item;
}

namespace {
// Text as the JSON writer writes it; bytes that are not UTF-8 (a file name
// on Linux may hold any) get its replacement characters.
void append_queue_text(std::string_view v, std::string& out) {
  if (is_valid_utf8(v)) db::append_json_string(v, out);
  else out += json_write::dump(nlohmann::ordered_json(std::string(v)));
}
void append_queue_optional(const std::optional<std::string>& v, std::string& out) {
  if (v) append_queue_text(*v, out);
  else out += "null";
}
}  // namespace

// Written straight into one buffer (the same bytes as dumping to_json of
// each item): a rewrite of a long queue builds no JSON tree per item.
std::string serialize_import_queue(const std::vector<ImportQueueItem>& items) {
  // An estimate to avoid regrowth, not a limit. The 2 is for the outer brackets; 200 per item
  // covers keys, quotes, nulls and commas, which come to at most 193 when the metadata is null.
  // Each tag adds two quotes and a comma. Escapes and real metadata are not counted; the string
  // simply grows for them.
  std::size_t size = 2;
  for (const auto& i : items) {
    size += 200 + i.id.size() + i.workspaceId.size() + i.filePath.size() + i.filename.size() + i.folderPath.size() +
            i.parentId.value_or("").size() + i.rootId.value_or("").size() + i.sourceName.value_or("").size() +
            i.sourceUrl.value_or("").size() + i.createdAt.size();
    for (const auto& t : i.contentTags) size += t.size() + 3;
  }
  std::string out;
  out.reserve(size);
  out += '[';
  for (std::size_t n = 0; n < items.size(); ++n) {
    const ImportQueueItem& i = items[n];
    if (n) out += ',';
    out += "{\"id\":";
    append_queue_text(i.id, out);
    out += ",\"workspaceId\":";
    append_queue_text(i.workspaceId, out);
    out += ",\"filePath\":";
    append_queue_text(i.filePath, out);
    out += ",\"filename\":";
    append_queue_text(i.filename, out);
    out += ",\"folderPath\":";
    append_queue_text(i.folderPath, out);
    out += ",\"parentId\":";
    append_queue_optional(i.parentId, out);
    out += ",\"rootId\":";
    append_queue_optional(i.rootId, out);
    out += ",\"sourceName\":";
    append_queue_optional(i.sourceName, out);
    out += ",\"sourceUrl\":";
    append_queue_optional(i.sourceUrl, out);
    out += ",\"contentTags\":[";
    for (std::size_t t = 0; t < i.contentTags.size(); ++t) {
      if (t) out += ',';
      append_queue_text(i.contentTags[t], out);
    }
    out += "],\"createdAt\":";
    append_queue_text(i.createdAt, out);
    out += ",\"extractedMetadata\":";
    if (i.extractedMetadata) out += json_write::dump(metadata::to_json(*i.extractedMetadata));
    else out += "null";
    out += '}';
  }
  out += ']';
  return out;
}

Result<std::vector<ImportQueueItem>, std::string> parse_import_queue(std::string_view text) {
  std::vector<ImportQueueItem> items;
  // Counted first: a vector grown by doubling would fill twice the memory
  // with copies of a long queue, and fresh memory costs a fault a page.
  {
    auto count = Cursor::over_text(text);
    std::size_t n = 0;
    // This pass only steps over the items. If it fails nothing is reserved and no error is
    // returned here; the second pass reads the same text and reports.
    if (json_strict::read_sequence(count, [&](Cursor& cc) {
          ++n;
          return cc.skip();
        }))
      items.reserve(n);
  }
  auto c = Cursor::over_text(text);
  auto r = json_strict::read_sequence(c, [&](Cursor& cc) -> Status {
    auto item = read_import_queue_item(cc);
    if (!item) return err(item.error());
    items.push_back(std::move(item).value());
    return {};
  });
  if (!r) return err(r.error());
  // A well-read array is not enough: the rest of the text must satisfy the cursor too before the
  // items are handed out.
  if (auto f = c.finish(); !f) return err(f.error());
  return items;
}

namespace {
// `damaged` tells a file whose bytes are no queue (not UTF-8, not an array
// of valid items) from one that could not be read at all.
Result<std::vector<ImportQueueItem>, std::string> read_queue(const fs::path& folder, bool& damaged) {
  // Cleared first, so true always means that the bytes were read and refused. A missing file gives
  // an empty queue, a failed read gives an error with the flag false, and a file holding {} gives
  // an error with the flag true.
  damaged = false;
  const fs::path path = folder / IMPORT_QUEUE_FILE;
  auto bytes = read_regular_file(path);
  if (!bytes) {
    if (bytes.error() == std::errc::no_such_file_or_directory) return std::vector<ImportQueueItem>{};
    return err("Failed to read import queue: " + bytes.error().message());
  }
  const std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  if (!is_valid_utf8(text)) {
    damaged = true;
    return err("Failed to read import queue: stream did not contain valid UTF-8");
  }
  // Has to come before the parser, since empty text is not a JSON array and would be counted as
  // damage.
  if (text.empty()) return std::vector<ImportQueueItem>{};
  auto items = parse_import_queue(text);
  if (!items) {
    damaged = true;
    log::error(ROUTES_TARGET, "[IMPORT] Failed to parse import queue at {}: {}", path.string(), items.error());
    return err("Failed to parse import queue: " + items.error());
  }
  return items;
}
}  // namespace

Result<std::vector<ImportQueueItem>, std::string> read_import_queue(const fs::path& folder) {
  bool damaged = false;
  return read_queue(folder, damaged);
}

// The order matters: the new bytes are synced under the temporary name before the rename replaces
// the queue, so an interrupted write leaves the former queue in place. The temporary name is
// fixed, so two writers in one folder would share it; the callers in this file prevent that by
// holding import_queue_lock.
Status write_import_queue(const fs::path& folder, const std::vector<ImportQueueItem>& items) {
  const fs::path path = folder / IMPORT_QUEUE_FILE;
  std::string text;
  try {
    text = serialize_import_queue(items);
  } catch (const std::exception& e) {
    return err(std::string("Serialize error: ") + e.what());
  }
  if (path.filename().empty()) return err("Import queue path has no file name");
  const fs::path tmp = backup::path_with_suffix(path, ".tmp");
  if (auto w = write_synced(tmp, text); !w) {
    (void)backup::remove_file_with_retry(tmp);
    return err("Write error: " + w.error());
  }
  if (auto r = backup::rename_with_retry(tmp, path); !r) {
    (void)backup::remove_file_with_retry(tmp);
    return err("Rename error: " + r.error().message());
  }
  backup::fsync_dir_best_effort(folder);
  return {};
}

// Allocated once and never freed, so threads still running while the program exits do not meet a
// destroyed mutex. The one lock serves every folder.
FifoMutex& import_queue_lock() {
  static auto* lock = new FifoMutex();
  return *lock;
}

Result<std::size_t, std::string> append_to_import_queue(const fs::path& folder, std::vector<ImportQueueItem> items) {
  // Held across read and write. Otherwise two appends could start from the same list, and the
  // later rename would drop the earlier one's items.
  std::lock_guard lock(import_queue_lock());
  auto queue = read_import_queue(folder);
  if (!queue) return err(std::move(queue).error());
  const std::size_t added = items.size();
  for (auto& i : items) queue->push_back(std::move(i));
  if (auto w = write_import_queue(folder, *queue); !w) return err(w.error());
  // The number added, not the queue's length: 3 items onto a queue of 5 return 3. Ids already
  // present are not looked for.
  return added;
}

Result<QueueAppend, std::string> append_to_import_queue_or_start_anew(const fs::path& folder,
                                                                       std::vector<ImportQueueItem> items) {
  std::lock_guard lock(import_queue_lock());
  QueueAppend out;
  bool damaged = false;
  auto queue = read_queue(folder, damaged);
  // A file that could not be read may still hold a good queue, so it is left alone and the append
  // fails. Only refused content is set aside.
  if (!queue && !damaged) return err(std::move(queue).error());
  if (!queue) {
    out.damaged = std::move(queue).error();
    // Never over another set-aside file: a second damaged queue in the same
    // millisecond takes the next free number.
    const std::string stamp = backup::file_stamp(time::now_ms());
    // The first try has no number, then come "-1" to "-99": a hundred names before giving up.
    for (int n = 0; n < 100 && out.set_aside.empty(); ++n) {
      const fs::path aside =
          folder / ("import-queue-damaged-" + stamp + (n ? "-" + std::to_string(n) : std::string()) + ".json");
      // RENAME_NOREPLACE makes the test for an existing name and the rename one step. EEXIST moves
      // on to the next number; any other error returns with the damaged file still in its place.
      if (::renameat2(AT_FDCWD, (folder / IMPORT_QUEUE_FILE).c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) == 0)
        out.set_aside = aside;
      else if (errno != EEXIST)
        return err(out.damaged + "; it could not be set aside: " + std::generic_category().message(errno));
    }
    if (out.set_aside.empty()) return err(out.damaged + "; it could not be set aside");
    backup::fsync_dir_best_effort(folder);
    log::warn(ROUTES_TARGET, "[IMPORT] The damaged import queue was set aside as {}; a new queue starts",
              out.set_aside.string());
    queue = std::vector<ImportQueueItem>{};
  }
  out.written = items.size();
  for (auto& i : items) queue->push_back(std::move(i));
  if (auto w = write_import_queue(folder, *queue); !w) return err(w.error());
  return out;
}

// Ids that are not queued are ignored, every item carrying a listed id goes, and the rest keep
// their order. The file is rewritten even when nothing matched, so a missing one becomes []. A
// damaged queue gives an error and stays untouched.
Status remove_from_import_queue(const fs::path& folder, const std::set<std::string>& ids) {
  std::lock_guard lock(import_queue_lock());
  auto queue = read_import_queue(folder);
  if (!queue) return err(std::move(queue).error());
  std::vector<ImportQueueItem> kept;
  for (auto& i : *queue)
    if (!ids.count(i.id)) kept.push_back(std::move(i));
  return write_import_queue(folder, kept);
}

}  // namespace lumora::local_server
