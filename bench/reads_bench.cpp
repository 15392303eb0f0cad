// Reads and counts against the sqlite3 shell on the same files:
//   - the image listing of a 100,000-image workspace (the get-many read
//     step with its answer written) against `sqlite3 -json` of the same
//     statement;
//   - the folder-tree counts of a 1,900,000-row workspace (files under a
//     few thousand folders) against the shell's bare per-folder count(*)
//     aggregate, with the query plans of the count statements.
//
//   reads_bench [list_rows] [tree_rows] [runs]   (defaults 100000 1900000 3)
// Needs `sqlite3` on PATH. Work files go to $TMPDIR.
//
// bench/reads_bench.sh measures the same listing through `lumora --serve`;
// it uses two helper modes of this program:
//   reads_bench fill FILE LIST_ROWS WORKSPACE_ID   fills a workspace database
//   reads_bench statement                          prints the statement of
//                                                  db_get_many_image, literal
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_common.hpp"
#include "db/commands/counts.hpp"
#include "db/commands/get.hpp"
#include "db/commands/helpers.hpp"
#include "db/connection.hpp"
#include "db/entity_row.hpp"
#include "db/states.hpp"

#include <fmt/format.h>

using namespace lumora;
using namespace lumora::bench;

namespace {



// Shaped like a version 4 UUID: id_of("8001", 5) gives 00000000-0000-4000-8001-100000000005.
// Starting from 100000000000 keeps the last group at 12 digits, and the tag keeps folder ids
// (8001) apart from file ids (8000) with the same number.
std::string id_of(const char* tag, long i) { return std::string("00000000-0000-4000-") + tag + "-" + std::to_string(100000000000 + i); }

// Folders: `folders` directories in a tree of fan-out 16 under one root
// folder each; files spread evenly over them. `heavy` rows carry the
// analysis columns of an indexed image.
void fill(const std::filesystem::path& file, long files, long folders, bool heavy, const std::string& ws = "ws-1") {
  auto db = db::WorkspaceDb::open(file).value();
  auto w = db->lock_writer().value();
  db::Connection& c = *w;
  auto tx = db::Transaction::begin(c).value();
  auto st = c.prepare(db::insert_entity_sql()).value();
  // A prepared statement that has been stepped must be reset before new values can be bound, so
  // put resets first and reuses st for folders and files alike. A failed bind or step ends the
  // whole program, as a partly filled database would skew the figures.
  auto put = [&](const db::Entity& e) {
    (void)st.reset();
    if (!db::bind_entity_values(st, e) || !st.step()) {
      std::fprintf(stderr, "insert failed\n");
      std::exit(1);
    }
  };
  for (long d = 0; d < folders; ++d) {
    db::Entity e;
    e.id = id_of("8001", d);
    e.kind = db::EntityKind::Directory;
    e.workspaceId = ws;
    // Integer division builds the tree: folders 1 to 16 get parent 0, 17 to 32 get parent 1. A
    // parent has a lower number than its children and is therefore inserted before them; folder 0
    // has none.
    if (d > 0) e.parentId = id_of("8001", (d - 1) / 16);
    e.path = "/f" + std::to_string(d);
    e.name = "f" + std::to_string(d);
    e.isDir = true;
    e.createdAt = "2026-01-01T00:00:00.000Z";
    e.updatedAt = "2026-01-02T00:00:00.000Z";
    put(e);
  }
  for (long i = 0; i < files; ++i) {
    db::Entity e;
    e.id = id_of("8000", i);
    e.kind = db::EntityKind::File;
    e.workspaceId = ws;
    e.userId = "user-1";
    // Files are dealt out in turn, so folder sizes differ by at most one. folders must be above 0,
    // or the modulo has no defined result.
    e.parentId = id_of("8001", i % folders);
    e.path = "/f" + std::to_string(i % folders);
    e.name = "IMG_" + std::to_string(i) + ".jpg";
    e.fileType = i % 10 == 9 ? "video" : "image";
    e.extension = "jpg";
    e.isDir = false;
    e.sizeInBytes = 2'000'000 + i;
    e.width = 4000;
    e.height = 3000;
    e.thumbnailExt = "webp";
    e.createdAt = "2026-01-01T00:00:00.000Z";
    e.updatedAt = "2026-01-02T00:00:00.000Z";
    if (heavy) {
      e.isSymlink = false;
      e.isHidden = false;
      e.readonly = false;
      e.phash = base64_of(8, static_cast<unsigned>(i));
      e.visualFeatures = base64_of(512, static_cast<unsigned>(i));
      e.colorPalette = "[\"#1A2B3C\",\"#445566\",\"#778899\"]";
      e.thumbnailHashed = true;
      if (i % 7 == 0) e.contentTags = "[\"tag-1\",\"tag-2\"]";
      if (i % 11 == 0) e.rating = i % 5 + 1;
    }
    // The rows picked, 49, 99, 149 and so on, also satisfy i % 10 == 9, so the deleted files are
    // all videos and the images stay live.
    if (i % 50 == 49) e.deletedAt = "2026-02-01T00:00:00.000Z";
    put(e);
  }
  (void)tx.commit();
}

void fill_and_checkpoint(const std::filesystem::path& file, long files, long folders, bool heavy,
                         const std::string& ws = "ws-1") {
  // fill's writer lock and database handle are locals, gone when it returns, so the checkpoint
  // runs on a fresh handle after the commit with no writer of ours still open.
  fill(file, files, folders, heavy, ws);
  auto db = db::WorkspaceDb::open(file).value();
  (void)db->checkpoint_wal_on_exit();
}

// The same shape as fill() without the analysis columns, written by the
// engine itself (millions of rows).
void fill_tree(const std::filesystem::path& file, long files, long folders) {
  auto db = db::WorkspaceDb::open(file).value();
  {
    auto w = db->lock_writer().value();
    const std::string times = "'2026-01-01T00:00:00.000Z', '2026-01-02T00:00:00.000Z'";
    // {0} is the folder count, {1} the file count and {2} the two timestamps, which fill createdAt
    // and updatedAt together; fmt leaves printf's %d and SQLite's % alone. The recursive CTEs
    // count from 0, and a CASE without ELSE yields NULL, so dir-0 has no parent and only every
    // fiftieth file has a deletedAt.
    const std::string sql = fmt::format(
        "BEGIN;"
        "INSERT INTO entities (id, kind, workspaceId, parentId, path, name, isDir, createdAt, updatedAt) "
        "WITH RECURSIVE d(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM d WHERE i + 1 < {0}) "
        "SELECT printf('dir-%d', i), 'directory', 'ws-1', CASE WHEN i > 0 THEN printf('dir-%d', (i - 1) / 16) END, "
        "printf('/f%d', i), printf('f%d', i), 1, {2} FROM d;"
        "INSERT INTO entities (id, kind, workspaceId, userId, parentId, path, name, fileType, extension, isDir, "
        "sizeInBytes, width, height, thumbnailExt, createdAt, updatedAt, deletedAt) "
        "WITH RECURSIVE f(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM f WHERE i + 1 < {1}) "
        "SELECT printf('file-%d', i), 'file', 'ws-1', 'user-1', printf('dir-%d', i % {0}), printf('/f%d', i % {0}), "
        "printf('IMG_%d.jpg', i), CASE WHEN i % 10 = 9 THEN 'video' ELSE 'image' END, 'jpg', 0, 2000000 + i, 4000, "
        "3000, 'webp', {2}, CASE WHEN i % 50 = 49 THEN '2026-02-01T00:00:00.000Z' END FROM f;"
        "COMMIT;",
        folders, files, times);
    if (auto r = (*w).exec(sql); !r) {
      std::fprintf(stderr, "fill failed: %s\n", r.error().display().c_str());
      std::exit(1);
    }
  }
  (void)db->checkpoint_wal_on_exit();
}


void print_plan(db::WorkspaceDb& db, const std::string& sql) {
  auto r = db.checkout_reader().value();
  // EXPLAIN QUERY PLAN does not run the statement, so callers may pass SQL with unbound ?
  // placeholders, as the listing part does. Column 3 of each row holds the readable plan step.
  auto st = r->prepare("EXPLAIN QUERY PLAN " + sql).value();
  std::printf("  %s\n", sql.c_str());
  while (st.step().value()) std::printf("    -> %s\n", std::string(st.get_text(3).value()).c_str());
}

}  // namespace

// Rows for `list_rows` images: 10% videos beside them, 2% of all deleted.
long files_for(long list_rows) { return list_rows * 10 / 9 * 50 / 49 + 2; }

// db_get_many_image's statement with its values written in.
std::string image_list_statement() {
  db::Filter f;
  f.kind = db::FilterValue::text("file");
  f.fileType = db::FilterValue::text("image");
  const auto q = db::build_entity_query(f, {}, {}, {}).value();
  std::string sql = q.sql;
  // Each pass replaces the first ? still left, so params must be in placeholder order and no value
  // may contain a ? itself. Values are quoted but not escaped, which suits the two fixed words
  // used here; a parameter that is not text ends the program.
  for (const auto& p : q.params) {
    const auto* text = std::get_if<std::string>(&p);
    if (!text) std::exit(1);
    sql.replace(sql.find('?'), 1, "'" + *text + "'");
  }
  return sql;
}

int main(int argc, char** argv) {
  if (argc == 5 && std::string(argv[1]) == "fill") {
    fill_and_checkpoint(argv[2], files_for(std::atol(argv[3])), 200, true, argv[4]);
    return 0;
  }
  if (argc == 2 && std::string(argv[1]) == "statement") {
    std::printf("%s\n", image_list_statement().c_str());
    return 0;
  }
  const long list_rows = argc > 1 ? std::atol(argv[1]) : 100000;
  const long tree_rows = argc > 2 ? std::atol(argv[2]) : 1900000;
  const int runs = argc > 3 ? std::atoi(argv[3]) : 3;
  const auto dir = temp_base() / "lumora-bench-reads";
  // Leftovers of an earlier run go first: the ids are the same every time, so a second fill of an
  // old file would meet them again.
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);

  // ---- listing -------------------------------------------------------------
  {
    const auto file = dir / "list.sqlite";
    // 100,000 images and 10% videos beside them; 2% of the rows deleted.
    const long files = files_for(list_rows);
    fill_and_checkpoint(file, files, 200, true);
    db::WorkspaceDbState state;
    *state.cell->lock() = db::WorkspaceDb::open(file).value();
    db::Filter f;
    f.workspaceId = db::FilterValue::text("ws-1");
    f.kind = db::FilterValue::text("file");
    f.fileType = db::FilterValue::text("image");
    const std::string sql = db::build_entity_query(f, {}, {}, {}).value().sql;
    std::string literal = sql;
    // These values must follow the order of the placeholders in the built statement, which is not
    // the order in which f is filled above. A wrong order raises no error: the shell would compare
    // the wrong columns and time a different answer.
    for (const char* v : {"'ws-1'", "'image'", "'file'"}) literal.replace(literal.find('?'), 1, v);
    std::vector<double> ours, shell;
    std::size_t bytes = 0, n = 0;
    for (int i = 0; i < runs; ++i) {
      auto t0 = Clock::now();
      auto r = db::commands::with_workspace_db(
          state, [&](db::WorkspaceDb& db) { return db::get_many_entities(db, f, {}, {}, {}); });
      ours.push_back(ms_since(t0));
      if (!r) return 1;
      bytes = r->size();
      // Each JSON object opens with one brace, so counting them approximates the rows; a brace
      // within a text value would count too, hence the ~ in the output.
      n = static_cast<std::size_t>(std::count(r->begin(), r->end(), '{'));
      shell.push_back(run_shell(file, {"-json"}, {literal}));
    }
    std::printf("== db_get_many_image, workspace of %ld rows\n", files + 200);
    std::printf("statement and plan:\n");
    print_plan(**state.cell->lock(), sql);
    std::printf("rows answered ~%zu, %zu bytes of JSON\n", n, bytes);
    for (int i = 0; i < runs; ++i) std::printf("run %d: lumora %.1f ms, sqlite3 -json %.1f ms\n", i + 1, ours[i], shell[i]);
    // Ratios in this program are lumora's time over the shell's, so below 1 means lumora is
    // faster.
    std::printf("first run: lumora %.1f ms, sqlite3 -json %.1f ms, ratio %.2f\n", ours[0], shell[0], ours[0] / shell[0]);
    std::printf("median of %d: lumora %.1f ms, sqlite3 -json %.1f ms, ratio %.2f\n\n", runs, median(ours),
                median(shell), median(ours) / median(shell));
  }

  // ---- tree counts ------------------------------------------------------------
  {
    const auto file = dir / "tree.sqlite";
    // 3,000 folders at the default size; a small tree_rows (a listing-only
    // run) keeps nine files a folder instead of going negative.
    const long folders = std::max(1L, std::min(3000L, tree_rows / 10));
    auto t0 = Clock::now();
    // Folders are rows too, so they are taken off the file count to make tree_rows the total. At
    // the default size 1,897,000 files go under 3,000 folders, about 632 each; tree_rows = 1000
    // gives 100 folders and 900 files.
    fill_tree(file, tree_rows - folders, folders);
    std::printf("== tree counts, workspace of %ld rows under %ld folders (filled in %.0f s)\n", tree_rows, folders,
                ms_since(t0) / 1000);
    auto db = db::WorkspaceDb::open(file).value();
    const std::string aggregate =
        "SELECT parentId, count(*) FROM entities WHERE workspaceId = 'ws-1' AND deletedAt IS NULL AND kind IN "
        "('file', 'directory') GROUP BY parentId";
    std::printf("query plans:\n");
    // INDEXED BY makes SQLite refuse to prepare a statement when the named index is missing or
    // unusable, so a plan printed with it shows that the index serves that query. The aggregate
    // has no such clause and leaves the choice to the planner.
    const std::string P = "FROM entities INDEXED BY idx_workspace_kind_parent_live";
    const std::string T = "FROM entities INDEXED BY idx_workspace_kind_filetype_live";
    print_plan(*db, "SELECT id, parentId " + P + " WHERE workspaceId = 'ws-1' AND kind = 'directory' AND deletedAt IS NULL");
    print_plan(*db, "SELECT parentId " + P + " WHERE workspaceId = 'ws-1' AND deletedAt IS NULL AND kind IN ('file', 'directory')");
    print_plan(*db, "SELECT parentId " + P + " WHERE workspaceId = 'ws-1' AND deletedAt IS NULL AND kind IN ('file') AND fileType IN ('image')");
    print_plan(*db, "SELECT parentId, COUNT(*) " + P + " WHERE workspaceId = 'ws-1' AND deletedAt IS NULL AND parentId IS NOT NULL AND kind IN ('file', 'directory') GROUP BY parentId");
    print_plan(*db, "SELECT COUNT(*) " + T + " WHERE workspaceId = 'ws-1' AND deletedAt IS NULL AND kind = 'file' AND fileType = 'image'");
    print_plan(*db, "SELECT COUNT(*) " + P + " WHERE workspaceId = 'ws-1' AND deletedAt IS NULL AND parentId = 'dir-1' AND kind = 'file'");
    print_plan(*db, aggregate);

    const db::Strings kinds{"file", "directory"};
    struct Mode {
      const char* name;
      std::optional<db::Strings> kinds, types;
    };
    const Mode modes[] = {{"default (file, directory)", kinds, std::nullopt},
                          {"images", db::Strings{"file"}, db::Strings{"image"}},
                          {"folders", db::Strings{"directory"}, std::nullopt}};
    std::vector<double> shell;
    // The shell's time is measured for the file-and-directory aggregate alone and is the base of
    // the ratios in all three modes, also for images and folders, which count fewer rows.
    for (int i = 0; i < runs; ++i) shell.push_back(run_shell(file, {"-batch"}, {aggregate}));
    std::printf("sqlite3 shell, bare per-folder count(*): median %.1f ms\n", median(shell));
    for (const auto& m : modes) {
      std::vector<double> desc, grouped;
      std::size_t members = 0;
      for (int i = 0; i < runs; ++i) {
        // The reader is checked out before the clock starts, so waiting for a connection is not
        // timed.
        auto r = db->checkout_reader().value();
        auto s0 = Clock::now();
        auto d = db::count_all_descendants(*r, "ws-1", m.kinds, m.types);
        desc.push_back(ms_since(s0));
        if (!d) return 1;
        members = d->size();
        s0 = Clock::now();
        auto g = db::count_children_grouped(*r, "ws-1", m.kinds, m.types);
        grouped.push_back(ms_since(s0));
        if (!g) return 1;
      }
      std::printf("%-26s descendants %.1f ms (%zu folders, ratio %.2f), children grouped %.1f ms (ratio %.2f)\n",
                  m.name, median(desc), members, median(desc) / median(shell), median(grouped),
                  median(grouped) / median(shell));
    }
  }
  // The database handles have gone out of scope with their blocks by now, so the files can be
  // removed. An early return 1 skips this and leaves the work files for the next run's remove_all
  // to clear.
  std::filesystem::remove_all(dir);
  return 0;
}
