// A child process killed in the middle of link writes leaves the database
// whole: every batch and every merge is there entirely or not at all.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "links/group_semantics.hpp"
#include "links/links.hpp"
#include "support/command_fixture.hpp"
#include "support/fork_quiet.hpp"

namespace lumora::test {
namespace {

// Each child tries HUBS batches of TARGETS links, up to 40 * 2000 = 80,000 rows, one transaction
// call per hub. TARGETS is also the divisor that later exposes a partly written batch, so every
// batch must hold exactly that many links.
constexpr int HUBS = 40;
constexpr int TARGETS = 2000;
// Merges take groups in pairs (0 with 1, 2 with 3), so an even count lets every seeded group have
// a partner.
constexpr int GROUPS = 400;

// SQLite answers a sound database with the single row "ok". A failed prepare or step gives "no
// answer", so the caller's comparison fails without an empty result being dereferenced.
std::string integrity(db::WorkspaceDb& db) {
  auto r = db.checkout_reader();
  auto st = (*r)->prepare("PRAGMA integrity_check");
  if (!st || !st->step()) return "no answer";
  return std::string(*st->get_text(0));
}

// Expects SQL that yields a row, as a bare COUNT(*) does even on an empty table.
std::int64_t count(db::WorkspaceDb& db, const char* sql) {
  auto r = db.checkout_reader();
  auto st = (*r)->prepare(sql);
  EXPECT_TRUE(st && st->step());
  return *st->get_int64(0);
}

// Writes everything in one transaction, and the connection goes out of scope on return, before the
// first fork. The function is void because ASSERT macros return from the function they stand in.
void seed(const std::filesystem::path& path) {
  auto db = db::WorkspaceDb::open(path);
  ASSERT_TRUE(db);
  auto w = (*db)->lock_writer();
  auto tx = db::Transaction::begin(**w);
  auto add = [&](const std::string& id, db::EntityKind kind, std::optional<std::string> ft) {
    db::Entity e = minimal_entity(id, kind);
    e.workspaceId = "ws";
    e.fileType = ft;
    e.parentId = "F";
    auto st = (*w)->prepare_cached(db::insert_entity_sql());
    ASSERT_TRUE(db::bind_entity_values(*st, e));
    ASSERT_TRUE(st->step());
  };
  for (int i = 0; i < HUBS; ++i) add("h" + std::to_string(i), db::EntityKind::File, "image");
  for (int i = 0; i < TARGETS; ++i) add("t" + std::to_string(i), db::EntityKind::File, "image");
  for (int g = 0; g < GROUPS; ++g) {
    add("G" + std::to_string(g), db::EntityKind::LinkContainer, std::nullopt);
    for (int m = 0; m < 2; ++m) {
      // For g = 3 and m = 1 this gives image m3_1, joined to G3 by link Lm3_1.
      const std::string img = "m" + std::to_string(g) + "_" + std::to_string(m);
      add(img, db::EntityKind::File, "image");
      const db::Value v[] = {"L" + img, img, "G" + std::to_string(g)};
      auto st = (*w)->prepare(
          "INSERT INTO entity_link VALUES (?1, 'ws', ?2, ?3, 'member-of', NULL, '2026-01-01T00:00:00.000Z', "
          "'2026-01-01T00:00:00.000Z', NULL)");
      ASSERT_TRUE(st->bind_all(v));
      ASSERT_TRUE(st->step());
    }
  }
  ASSERT_TRUE(tx->commit());
}

// Runs `work` in a child killed after `delay`; the parent then checks.
template <class F>
void kill_midway(F work, std::chrono::milliseconds delay) {
  // A failed fork returns -1 and must stop here, because kill(-1, SIGKILL) would signal every
  // process the user may signal.
  const pid_t pid = ::lumora::test::fork_quiet();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // A child that finishes early leaves through _exit, so it neither runs the rest of the test
    // nor the parent's exit handlers.
    work();
    ::_exit(0);
  }
  // If the child has already exited, its pid stays reserved until waitpid, so the signal cannot
  // hit an unrelated process.
  std::this_thread::sleep_for(delay);
  ::kill(pid, SIGKILL);
  // Waiting ensures the child is gone, and its file locks with it, before the parent opens the
  // database.
  int status = 0;
  ::waitpid(pid, &status, 0);
}

TEST(LinkCrashSafety, KilledBatchesAndMergesLeaveAllOrNothing) {
  TempDir dir;
  const auto path = dir.path() / "lumora-db.sqlite";
  seed(path);
  // The rounds share one file, so each child starts from whatever the previous one left. The
  // parent's handle lives inside the loop body and closes before the next fork, since a SQLite
  // connection must not be carried across one.
  for (auto delay : {40, 120, 300}) {
    kill_midway(
        [&] {
          auto db = db::WorkspaceDb::open(path);
          if (!db) ::_exit(2);
          for (int h = 0; h < HUBS; ++h) {
            std::vector<links::EntityLink> batch;
            for (int t = 0; t < TARGETS; ++t)
              batch.push_back({"x" + std::to_string(h) + "_" + std::to_string(t), "ws", "h" + std::to_string(h),
                               "t" + std::to_string(t), "cross-ref", std::nullopt, "now", "now", std::nullopt});
            (void)links::create_links_transaction(**db, batch, "ws");
          }
          // The results are discarded because a later round may name groups that an earlier round
          // already merged. The pid in the new id keeps containers of different rounds apart.
          for (int g = 0; g + 1 < GROUPS; g += 2) {
            links::MergeContainersArgs a;
            a.workspaceId = "ws";
            a.newContainer = minimal_entity("N" + std::to_string(g) + "_" + std::to_string(::getpid()),
                                            db::EntityKind::LinkContainer);
            a.newContainer.workspaceId = "ws";
            a.sourceContainerIds = {"G" + std::to_string(g), "G" + std::to_string(g + 1)};
            a.now = "now";
            (void)links::merge_containers(**db, a);
          }
        },
        std::chrono::milliseconds(delay));
    auto db = db::WorkspaceDb::open(path);
    ASSERT_TRUE(db);
    EXPECT_EQ(integrity(**db), "ok");
    // Three full batches plus 700 stray rows would give 6700 % 2000 = 700. Zero also passes when
    // the kill came before the first commit.
    EXPECT_EQ(count(**db, "SELECT COUNT(*) FROM entity_link WHERE kind = 'cross-ref'") % TARGETS, 0);
    // A merge moves memberships without adding or dropping one, so 800 stay live however many
    // merges got through.
    EXPECT_EQ(count(**db, "SELECT COUNT(*) FROM entity_link WHERE kind = 'member-of' AND deletedAt IS NULL"),
              2 * GROUPS);
    // No live membership points at a group a merge retired.
    EXPECT_EQ(count(**db,
                    "SELECT COUNT(*) FROM entity_link l JOIN entities c ON c.id = l.toId WHERE l.kind = 'member-of' "
                    "AND l.deletedAt IS NULL AND c.deletedAt IS NOT NULL"),
              0);
    // Each surviving group has its two or four members.
    EXPECT_EQ(count(**db,
                    "SELECT COUNT(*) FROM (SELECT toId, COUNT(*) n FROM entity_link WHERE kind = 'member-of' AND "
                    "deletedAt IS NULL GROUP BY toId) WHERE n NOT IN (2, 4)"),
              0);
  }
}

}  // namespace
}  // namespace lumora::test
