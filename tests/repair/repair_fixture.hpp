// Workspace databases at older schema versions, filled by hand, for the
// repairs that run at open and through commands.
#pragma once
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "backup/file_ops.hpp"
#include "base/log.hpp"
#include "db/connection.hpp"
#include "db/migrations.hpp"
#include "db/migrations_post.hpp"
#include "repair/audit_files.hpp"
#include "repair/group_dedupe_recovery.hpp"
#include "repair/repair_steps.hpp"
#include "support/temp_dir.hpp"
#include "support/fork_quiet.hpp"

namespace lumora::repair::test {

namespace fs = std::filesystem;

struct Raw {
  sqlite3* db = nullptr;
  explicit Raw(const fs::path& p) {
    EXPECT_EQ(sqlite3_open(p.c_str(), &db), SQLITE_OK);
    sqlite3_busy_timeout(db, 5000);
    exec("PRAGMA foreign_keys = ON");
  }
  ~Raw() { sqlite3_close(db); }
  void exec(const std::string& sql) {
    char* msg = nullptr;
    const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &msg);
    EXPECT_EQ(rc, SQLITE_OK) << (msg ? msg : "") << "\n" << sql;
    sqlite3_free(msg);
  }
  void migrate(int to) {
    auto r = db::run_migrations(db, to);
    ASSERT_TRUE(r) << r.error();
  }
  // Every row of the query, columns joined by '|', rows by '\n'; NULL as ∅.
  std::string dump(const std::string& sql) {
    sqlite3_stmt* st = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr), SQLITE_OK) << sqlite3_errmsg(db) << "\n" << sql;
    std::string out;
    while (st && sqlite3_step(st) == SQLITE_ROW) {
      for (int i = 0; i < sqlite3_column_count(st); ++i) {
        if (i) out += '|';
        const auto* t = sqlite3_column_text(st, i);
        out += t ? reinterpret_cast<const char*>(t) : "∅";
      }
      out += '\n';
    }
    sqlite3_finalize(st);
    return out;
  }
  std::string one(const std::string& sql) {
    auto d = dump(sql);
    if (!d.empty() && d.back() == '\n') d.pop_back();
    return d;
  }
};

// An entity row for the old schema; `extra` is ", col = value" pairs as
// "col1, col2" / "v1, v2" through the two optional texts.
inline std::string row(const std::string& id, const std::string& kind, const std::string& ws, const std::string& path,
                       const std::string& name, const std::string& cols = "", const std::string& vals = "") {
  auto q = [](const std::string& s) { return s == "NULL" ? s : "'" + s + "'"; };
  return "INSERT INTO entities (id, kind, workspaceId, path, name, createdAt, updatedAt" +
         (cols.empty() ? "" : ", " + cols) + ") VALUES (" + q(id) + ", " + q(kind) + ", " + q(ws) + ", " + q(path) +
         ", " + q(name) + ", '2024-01-01T00:00:00.000Z', '2024-01-01T00:00:00.000Z'" +
         (vals.empty() ? "" : ", " + vals) + ");";
}

struct LogLines {
  std::mutex mu;
  std::vector<std::string> lines;
  LogLines() {
    log::set_test_sink([this](log::Level, std::string_view, std::string_view m) {
      std::lock_guard g(mu);
      lines.emplace_back(m);
    });
  }
  ~LogLines() { log::set_test_sink(nullptr); }
  bool has(std::string_view part) {
    std::lock_guard g(mu);
    for (const auto& l : lines)
      if (l.find(part) != std::string::npos) return true;
    return false;
  }
};

// Read-only by mode where the mode binds this user; otherwise (root) the
// writes are refused through the file door, as the mode would refuse them.
class ReadOnlyFolder {
 public:
  explicit ReadOnlyFolder(const fs::path& folder) : folder_(folder) {
    fs::create_directories(folder_);
    ::chmod(folder_.c_str(), 0555);
    const fs::path probe = folder_ / "probe";
    if (!std::ofstream(probe)) return;
    fs::remove(probe);
    previous_ = backup::FileOps::set_hook_for_tests([f = folder_](backup::FileOp op, const fs::path& p) {
      return (op == backup::FileOp::Open || op == backup::FileOp::Mkdir || op == backup::FileOp::Rename) &&
                     p.parent_path() == f
                 ? EACCES
                 : 0;
    });
    hooked_ = true;
  }
  ~ReadOnlyFolder() {
    if (hooked_) backup::FileOps::set_hook_for_tests(std::move(previous_));
    ::chmod(folder_.c_str(), 0755);
  }

 private:
  fs::path folder_;
  backup::FileOpHook previous_;
  bool hooked_ = false;
};

struct RepairDb : ::testing::Test {
  lumora::test::TempDir dir;
  fs::path db_path = dir / "lumora-db.sqlite";
  fs::path audit = audit_backups_dir(dir.path());

  RepairDb() { install_post_migration_repairs(); }
  // Other suites open databases without the repairs installed.
  ~RepairDb() override { db::set_post_migration_repairs({}); }

  db::WorkspaceDbHandle open() {
    auto h = db::WorkspaceDb::open(db_path);
    EXPECT_TRUE(h) << (h ? "" : h.error().display());
    return h ? *h : nullptr;
  }
  std::vector<fs::path> files(std::string_view prefix) const {
    std::vector<fs::path> out;
    std::error_code ec;
    for (auto& e : fs::directory_iterator(audit, ec))
      if (e.path().filename().string().starts_with(prefix)) out.push_back(e.path());
    return out;
  }
  static std::vector<std::string> lines_of(const fs::path& p) {
    std::ifstream in(p);
    std::vector<std::string> out;
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
  }
  static std::string without_ts(std::string line) {
    return std::regex_replace(line, std::regex(R"("ts":"[0-9T:.\-]+Z")"), R"("ts":"T")");
  }
};

// Runs action in a forked child that ends at its named step; true when the
// child died there (false: it completed without reaching it).
inline bool crash_at(const char* step, const std::function<void()>& action) {
  static const char* target = nullptr;
  target = step;
  const pid_t pid = ::lumora::test::fork_quiet();
  if (pid == 0) {
    set_step_hook_for_tests([](std::string_view s) {
      if (s == target) ::_exit(77);
    });
    action();
    ::_exit(0);
  }
  int status = 0;
  EXPECT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status));
  return WIFEXITED(status) && WEXITSTATUS(status) == 77;
}

}  // namespace lumora::repair::test
