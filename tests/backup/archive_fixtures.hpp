// Workspace databases with rows worth exporting, fault scripts over
// FileOps, and the rows of a database as one comparable value.
#pragma once
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "backup/file_ops.hpp"
#include "db/sqlite.hpp"
#include "fixtures.hpp"

namespace lumora::backup::test {

// A migrated workspace database with n file rows under workspace "ws" and,
// when asked, a 512-float embedding per row.
inline void make_workspace_db(const fs::path& p, int n, bool embeddings = false, bool wal = true) {
  make_db(p, "live", wal);
  auto conn = db::Connection::open(p);
  ASSERT_TRUE(conn) << conn.error().display();
  ASSERT_TRUE(conn->exec("BEGIN"));
  auto ins = conn->prepare(
      "INSERT INTO entities (id, kind, workspaceId, path, name, fileType, sizeInBytes, weight, description, "
      "createdAt, updatedAt) VALUES (?1, 'file', 'ws', '/lib', ?2, 'image', ?3, ?4, ?5, "
      "'2026-01-01T00:00:00.000Z', '2026-01-01T00:00:00.000Z')");
  ASSERT_TRUE(ins) << ins.error().display();
  auto emb = conn->prepare(
      "INSERT INTO entity_embedding (entityId, model, dim, scale, vector, updatedAt) VALUES (?1, 'clip', 512, 0.5, ?2, "
      "'2026-01-01T00:00:00.000Z')");
  ASSERT_TRUE(emb) << emb.error().display();
  std::vector<std::uint8_t> vec(2048);
  for (int i = 0; i < n; ++i) {
    const std::string id = fmt::format("{:08x}-0000-4000-8000-{:012x}", i, i * 7919);
    ASSERT_TRUE(ins->bind_text(1, id));
    ASSERT_TRUE(ins->bind_text(2, fmt::format("image-{}.jpg", i)));
    ASSERT_TRUE(ins->bind_int64(3, 1000 + i));
    ASSERT_TRUE(ins->bind_double(4, i * 0.25));
    ASSERT_TRUE(ins->bind_text(5, fmt::format("row {} \"quoted\" \\ caf\xC3\xA9 \t", i)));
    ASSERT_TRUE(ins->step());
    ASSERT_TRUE(ins->reset());
    if (embeddings) {
      for (std::size_t k = 0; k < vec.size(); ++k) vec[k] = static_cast<std::uint8_t>(k * 31 + i);
      ASSERT_TRUE(emb->bind_text(1, id));
      ASSERT_TRUE(emb->bind_blob(2, vec));
      ASSERT_TRUE(emb->step());
      ASSERT_TRUE(emb->reset());
    }
  }
  ASSERT_TRUE(conn->exec("COMMIT"));
}

// Every row of the named tables, each cell tagged with its storage class,
// sorted: equal values mean equal contents.
inline std::map<std::string, std::vector<std::string>> table_rows(const fs::path& p,
                                                                  std::vector<std::string> tables = {
                                                                      "entities", "entity_embedding", "entity_link",
                                                                      "test_marker"}) {
  std::map<std::string, std::vector<std::string>> out;
  auto conn = db::Connection::open(p, SQLITE_OPEN_READONLY);
  if (!conn) return {{"<open failed>", {conn.error().display()}}};
  for (const auto& t : tables) {
    auto st = conn->prepare("SELECT * FROM \"" + t + "\"");
    if (!st) continue;
    auto& rows = out[t];
    for (;;) {
      auto r = st->step();
      if (!r || !*r) break;
      std::string line;
      for (int i = 0; i < st->column_count(); ++i) {
        const int type = sqlite3_column_type(st->raw(), i);
        const auto* bytes = static_cast<const char*>(sqlite3_column_blob(st->raw(), i));
        // Appended in pieces: formatting each blob through fmt took most of
        // the fault tests' time in unoptimised builds.
        line += st->column_name(i);
        line += ':';
        line += std::to_string(type);
        line += ':';
        if (bytes) line.append(bytes, static_cast<std::size_t>(sqlite3_column_bytes(st->raw(), i)));
        line += '|';
      }
      rows.push_back(std::move(line));
    }
    std::sort(rows.begin(), rows.end());
  }
  return out;
}

inline std::string integrity(const fs::path& p) {
  auto conn = db::Connection::open(p, SQLITE_OPEN_READONLY);
  if (!conn) return "open: " + conn.error().display();
  auto st = conn->prepare("PRAGMA integrity_check");
  if (!st) return "prepare: " + st.error().display();
  std::string out;
  while (true) {
    auto r = st->step();
    if (!r) return "step: " + r.error().display();
    if (!*r) break;
    out += std::string(*st->get_text(0));
  }
  return out;
}

// Fails the nth file operation (counting from 1) that matches `only` (all
// when unset) with errno `code`, for as long as the object lives.
class FaultScript {
 public:
  FaultScript(int nth, int code, std::optional<FileOp> only = std::nullopt, int repeat = 1)
      : nth_(nth), code_(code), only_(only), repeat_(repeat) {
    previous_ = FileOps::set_hook_for_tests([this](FileOp op, const fs::path&) {
      if (only_ && op != *only_) return 0;
      const int n = ++count_;
      return (n >= nth_ && n < nth_ + repeat_) ? code_ : 0;
    });
  }
  ~FaultScript() { FileOps::set_hook_for_tests(std::move(previous_)); }
  int calls() const { return count_.load(); }

 private:
  int nth_, code_;
  std::optional<FileOp> only_;
  int repeat_;
  std::atomic<int> count_{0};
  FileOpHook previous_;
};

// Counts the file operations an action performs.
inline int count_file_ops(const std::function<void()>& action) {
  std::atomic<int> n{0};
  auto prev = FileOps::set_hook_for_tests([&](FileOp, const fs::path&) {
    ++n;
    return 0;
  });
  action();
  FileOps::set_hook_for_tests(std::move(prev));
  return n.load();
}

}  // namespace lumora::backup::test
