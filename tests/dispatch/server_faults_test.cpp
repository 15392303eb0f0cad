// Faults met by a workspace, driven through the real server as the
// interface drives it: a damaged database at the switch, an image whose
// header declares billions of pixels, a full volume under the thumbnails.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <future>

#include "backup/snapshot.hpp"
#include "db/sqlite.hpp"
#include "support/db_damage.hpp"
#include "support/image_builders.hpp"
#include "support/slow_files.hpp"
#include "support/temp_dir.hpp"
#include "support/test_server.hpp"
#include "thumbnail/encoders.hpp"

namespace lumora {
namespace server_faults_test {

namespace fs = std::filesystem;
using nlohmann::json;
using test::TestServer;

constexpr auto RUN_TIMEOUT = std::chrono::seconds(120);
constexpr const char* USER = "00000000-0000-4000-8000-000000000001";
constexpr const char* NOW = "2026-01-01T00:00:00.000Z";

void write_bytes(const fs::path& p, const std::vector<std::uint8_t>& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

std::vector<std::uint8_t> small_jpeg(std::uint32_t seed) { return test::make_jpeg(test::noise_image(96, 64, seed)); }

// A profile with one user, opened through the server.
struct Profile {
  test::TempDir dir;  // outlives the server, which keeps databases open in it
  TestServer server{TestServer::StartUp::Full};

  Profile() {
    const std::string data = server.app_data_dir().string();
    EXPECT_EQ(post("db_open_profile_db", {{"appDataDir", data}}).status, 200);
    const json user = {{"id", USER},        {"kind", "user"},       {"name", "Test"},
                       {"username", "test"}, {"description", ""},    {"preferences", "{}"},
                       {"createdAt", NOW},   {"updatedAt", NOW}};
    EXPECT_EQ(post("db_create_one_user", {{"entity", user}}).status, 200);
  }

  test::ServerReply post(const std::string& command, const json& args) { return server.post(command, args, RUN_TIMEOUT); }

  // A workspace registered in the profile, not yet opened; its data folder
  // is the content folder unless it has one of its own.
  struct Workspace {
    std::string id;
    fs::path root, data;
    fs::path db() const { return data / "lumora-db.sqlite"; }
    fs::path thumbs() const { return data / "lumora-thumbnails"; }
  };
  Workspace add_workspace(const std::string& id, bool own_data_folder = false) {
    Workspace w{id, dir / id / "content", own_data_folder ? dir / id / "data" : dir / id / "content"};
    fs::create_directories(w.root);
    fs::create_directories(w.data);
    json entity = {{"id", id},          {"kind", "workspace"}, {"userId", USER},   {"name", id},
                   {"rootPath", w.root.string()}, {"description", ""}, {"createdAt", NOW}, {"updatedAt", NOW}};
    if (own_data_folder) entity["dataPath"] = w.data.string();
    EXPECT_EQ(post("db_create_one_workspace", {{"entity", entity}}).status, 200);
    return w;
  }
  test::ServerReply switch_to(const Workspace& w) {
    return post("db_switch_workspace", {{"workspaceRoot", w.root.string()},
                                        {"appDataDir", server.app_data_dir().string()},
                                        {"workspaceId", w.id}});
  }
  test::ServerReply index(const Workspace& w) {
    return post("db_index_workspace_streaming",
                {{"workspaceRoot", w.root.string()}, {"workspaceId", w.id}, {"userId", USER}});
  }
};

// One number of a read-only query on a workspace database.
std::int64_t count_sql(const fs::path& db, const std::string& sql) {
  auto c = db::Connection::open(db, SQLITE_OPEN_READONLY);
  if (!c) {
    ADD_FAILURE() << c.error().display();
    return -1;
  }
  auto st = c->prepare(sql);
  if (!st || !st->step()) {
    ADD_FAILURE() << sql;
    return -1;
  }
  return *st->get_int64(0);
}

// The first column of each row of a read-only query.
std::vector<std::string> texts_sql(const fs::path& db, const std::string& sql) {
  std::vector<std::string> out;
  auto c = db::Connection::open(db, SQLITE_OPEN_READONLY);
  if (!c) {
    ADD_FAILURE() << c.error().display();
    return out;
  }
  auto st = c->prepare(sql);
  if (!st) {
    ADD_FAILURE() << sql;
    return out;
  }
  while (true) {
    auto row = st->step();
    if (!row || !*row) break;
    out.emplace_back(*st->get_text(0));
  }
  return out;
}


// An indexed workspace whose database is found empty or with pages
// overwritten at the next switch: with a snapshot it is restored and the
// damaged file moved aside whole; without one the coded answer, and the
// file stays as it was found.
TEST(ServerFaults, DamagedDatabaseOfAnIndexedWorkspaceAtTheSwitch) {
  Profile p;
  struct Case {
    std::string id;
    bool empty;  // else pages overwritten mid-file
    bool snapshot;
  };
  for (const Case& c : {Case{"empty-bare", true, false}, Case{"empty-snap", true, true},
                        Case{"pages-bare", false, false}, Case{"pages-snap", false, true}}) {
    SCOPED_TRACE(c.id);
    auto w = p.add_workspace(c.id);
    for (std::uint32_t i = 0; i < 3; ++i) write_bytes(w.root / ("p" + std::to_string(i) + ".jpg"), small_jpeg(i + 1));
    ASSERT_EQ(p.switch_to(w).status, 200);
    auto indexed = p.index(w);
    ASSERT_EQ(indexed.status, 200) << indexed.body;
    const std::int64_t rows = count_sql(w.db(), "SELECT COUNT(*) FROM entities");
    ASSERT_GE(rows, 3);
    if (c.snapshot) {
      auto snap = p.post("backup_snapshot_workspace", {{"workspaceRoot", w.data.string()},
                                                       {"appDataDir", p.server.app_data_dir().string()},
                                                       {"appVersion", "1.0.0"}});
      ASSERT_EQ(snap.status, 200) << snap.body;
    } else {
      fs::remove_all(w.data / "lumora-backups");
    }
    ASSERT_EQ(p.post("db_close_workspace", json::object()).status, 200);
    // The file alone, as a failed copy or a sync tool leaves it.
    for (const char* side : {"-wal", "-shm"}) fs::remove(w.db().string() + side);
    if (c.empty) {
      fs::resize_file(w.db(), 0);
    } else {
      ::lumora::test::overwrite_pages_mid_file(w.db());
      ASSERT_TRUE(backup::probe_database(w.db()));
    }
    const auto damaged_size = fs::file_size(w.db());

    auto r = p.switch_to(w);
    if (c.snapshot) {
      ASSERT_EQ(r.status, 200) << r.body;
      auto report = p.post("backup_get_last_restore_report", {{"workspaceId", w.id}});
      ASSERT_EQ(report.status, 200);
      ASSERT_TRUE(report.body.contains("corruptDbMovedTo")) << report.body;
      const fs::path aside = report.body["corruptDbMovedTo"].get<std::string>();
      EXPECT_EQ(fs::file_size(aside), damaged_size);
      EXPECT_EQ(count_sql(w.db(), "SELECT COUNT(*) FROM entities"), rows);
    } else {
      EXPECT_EQ(r.status, 422);
      EXPECT_EQ(r.body, "DB corrupt and no valid backup available: " + w.db().string());
      EXPECT_EQ(fs::file_size(w.db()), damaged_size);
    }
  }
}

// One size of /proc/self/status ("VmRSS:", "VmHWM:"), in bytes.
std::uint64_t status_kb(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(key, 0) == 0) return std::stoull(line.substr(std::strlen(key))) * 1024;
  return 0;
}

// A small real JPEG whose frame header says 64250 x 64250: a decode at any
// scale would need gigabytes. The index refuses it from the header at
// once, and the process barely grows.
TEST(ServerFaults, TinyJpegDeclaringBillionsOfPixelsIsRefusedFromItsHeader) {
  Profile p;
  auto w = p.add_workspace("huge");
  write_bytes(w.root / "small.jpg", small_jpeg(1));
  ASSERT_EQ(p.switch_to(w).status, 200);
  // A first run brings up every pool and cache the second one uses.
  ASSERT_EQ(p.index(w).status, 200);

  auto bytes = test::make_jpeg(test::gradient_image(64, 64), 90);
  bool patched = false;
  for (std::size_t i = 2; i + 9 < bytes.size() && !patched; ++i) {
    if (bytes[i] == 0xFF && (bytes[i + 1] == 0xC0 || bytes[i + 1] == 0xC2)) {
      bytes[i + 5] = 64250 >> 8, bytes[i + 6] = 64250 & 0xFF;  // height
      bytes[i + 7] = 64250 >> 8, bytes[i + 8] = 64250 & 0xFF;  // width
      patched = true;
    }
  }
  ASSERT_TRUE(patched);
  EXPECT_LT(bytes.size(), 2048u);
  write_bytes(w.root / "huge.jpg", bytes);

  // "5" resets the peak to the current size.
  std::ofstream reset("/proc/self/clear_refs");
  reset << "5";
  reset.close();
  const bool peak_reset = !reset.fail();
  const std::uint64_t before = status_kb("VmRSS:");
  auto r = p.index(w);
  const std::uint64_t peak = status_kb("VmHWM:");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.body["inserted"], 1);
  EXPECT_EQ(texts_sql(w.db(), "SELECT phash FROM entities WHERE name = 'huge.jpg'"), std::vector<std::string>{"FAILED"});
  ::testing::Test::RecordProperty("residentGrowthKb", std::to_string((peak - std::min(peak, before)) / 1024));
  if (peak_reset) EXPECT_LT(peak, before + (std::uint64_t(8) << 20)) << "grew by " << (peak - before) / 1024 << " KB";
  else ADD_FAILURE() << "the peak resident size could not be reset";

  // Made again on its own: the generator's "unsupported", no error text.
  const auto id = texts_sql(w.db(), "SELECT id FROM entities WHERE name = 'huge.jpg'");
  ASSERT_EQ(id.size(), 1u);
  auto again = p.post("db_regenerate_thumbnail", {{"workspaceId", w.id}, {"entityId", id[0]}, {"force", true}});
  ASSERT_EQ(again.status, 200) << again.body;
  EXPECT_EQ(again.body["status"], "unsupported");
  EXPECT_TRUE(again.body["error"].is_null()) << again.body;
}

// A thumbnail write that finds the volume full ends the run with the clear
// error, marks no image failed, and the next run makes every thumbnail.
TEST(ServerFaults, FullVolumeUnderTheThumbnailsEndsTheIndexWithTheClearError) {
  Profile p;
  auto w = p.add_workspace("full", true);
  for (std::uint32_t i = 0; i < 6; ++i) write_bytes(w.root / ("f" + std::to_string(i) + ".jpg"), small_jpeg(i + 1));
  ASSERT_EQ(p.switch_to(w).status, 200);
  struct Fault {
    Fault() { thumbnail::set_write_fault(ENOSPC); }
    ~Fault() { thumbnail::set_write_fault(0); }
  };
  {
    Fault full;
    auto r = p.index(w);
    EXPECT_EQ(r.status, 422);
    ASSERT_TRUE(r.body.is_string()) << r.body;
    EXPECT_EQ(r.body.get<std::string>().rfind("not enough space in " + w.thumbs().string() + " (", 0), 0u) << r.body;
  }
  EXPECT_EQ(count_sql(w.db(), "SELECT COUNT(*) FROM entities WHERE kind = 'file'"), 6);
  EXPECT_EQ(count_sql(w.db(), "SELECT COUNT(*) FROM entities WHERE phash = 'FAILED'"), 0);

  auto r = p.index(w);
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.body["thumbsProcessed"], 6);
  const json ids = texts_sql(w.db(), "SELECT id FROM entities WHERE kind = 'file'");
  ASSERT_EQ(ids.size(), 6u);
  auto missing = p.post("find_missing_thumbnails", {{"workspaceRoot", w.data.string()}, {"ids", ids}});
  ASSERT_EQ(missing.status, 200);
  EXPECT_EQ(missing.body, json::array());
}

// Workspaces indexed by commands alone (no interface to ask for a count
// refresh): a run that completes, one over an empty folder, one cancelled
// half-way and one that fails on a full volume. After a restart on the same
// data folder the selector's rows carry the counts of each database.
TEST(ServerFaults, EveryIndexRunLeavesTheSelectorsCounts) {
  test::TempDir home;
  test::TempDir dir;
  struct Run {
    std::string id;
    int images;
    std::string outcome;  // "done", "empty", "cancelled", "full"
  };
  const Run runs[] = {{"whole", 5, "done"}, {"empty", 0, "empty"}, {"halted", 6, "cancelled"}, {"filled", 4, "full"}};
  const auto db_of = [&](const std::string& id) { return dir / id / "lumora-db.sqlite"; };
  {
    TestServer s(TestServer::StartUp::Full, home.path());
    const auto post = [&](const std::string& c, const json& a) { return s.post(c, a, RUN_TIMEOUT); };
    ASSERT_EQ(post("db_open_profile_db", {{"appDataDir", s.app_data_dir().string()}}).status, 200);
    const json user = {{"id", USER},         {"kind", "user"},    {"name", "Test"},   {"username", "test"},
                       {"description", ""}, {"preferences", "{}"}, {"createdAt", NOW}, {"updatedAt", NOW}};
    ASSERT_EQ(post("db_create_one_user", {{"entity", user}}).status, 200);
    for (const auto& run : runs) {
      SCOPED_TRACE(run.id);
      const fs::path root = dir / run.id;
      for (int i = 0; i < run.images; ++i)
        write_bytes(root / (i % 2 ? "sub" : "") / ("f" + std::to_string(i) + ".jpg"), small_jpeg(std::uint32_t(i + 1)));
      fs::create_directories(root);
      const json entity = {{"id", run.id},     {"kind", "workspace"},  {"userId", USER},  {"name", run.id},
                           {"rootPath", root.string()}, {"description", ""}, {"createdAt", NOW}, {"updatedAt", NOW}};
      ASSERT_EQ(post("db_create_one_workspace", {{"entity", entity}}).status, 200);
      ASSERT_EQ(post("db_switch_workspace", {{"workspaceRoot", root.string()},
                                             {"appDataDir", s.app_data_dir().string()},
                                             {"workspaceId", run.id}})
                    .status,
                200);
      const json args = {{"workspaceRoot", root.string()}, {"workspaceId", run.id}, {"userId", USER}};
      if (run.outcome == "cancelled") {
        test::SlowFiles held({"f3.jpg"});
        auto pending = std::async(std::launch::async, [&] { return post("db_index_workspace_streaming", args); });
        ASSERT_TRUE(held.wait_for_held(1, std::chrono::seconds(60)));
        EXPECT_EQ(s.post("db_cancel_pipeline", json::object()).status, 200);
        held.release();
        auto r = pending.get();
        EXPECT_EQ(r.status, 422) << r.body;
        EXPECT_EQ(r.body, "cancelled");
      } else if (run.outcome == "full") {
        thumbnail::set_write_fault(ENOSPC);
        auto r = post("db_index_workspace_streaming", args);
        thumbnail::set_write_fault(0);
        EXPECT_EQ(r.status, 422) << r.body;
      } else {
        EXPECT_EQ(post("db_index_workspace_streaming", args).status, 200);
      }
    }
  }
  TestServer s(TestServer::StartUp::Full, home.path());
  ASSERT_EQ(s.post("db_open_profile_db", {{"appDataDir", s.app_data_dir().string()}}).status, 200);
  auto rows = s.post("db_get_many_workspace", {{"filter", {{"userId", USER}}}});
  ASSERT_EQ(rows.status, 200) << rows.body;
  ASSERT_EQ(rows.body.size(), 4u);
  for (const auto& row : rows.body) {
    const std::string id = row["id"];
    SCOPED_TRACE(id);
    const auto counted = [&](const char* kind) {
      return count_sql(db_of(id), "SELECT COUNT(*) FROM entities WHERE workspaceId = '" + id + "' AND kind = '" +
                                      kind + "' AND deletedAt IS NULL");
    };
    EXPECT_EQ(row.value("fileCount", json(-1)), counted("file"));
    EXPECT_EQ(row.value("directoryCount", json(-1)), counted("directory"));
    if (id == "whole") {
      EXPECT_EQ(row["fileCount"], 5);
    } else if (id == "empty") {
      EXPECT_EQ(row["fileCount"], 0);
    }
  }
}

}  // namespace server_faults_test
}  // namespace lumora
