// The dispatcher over scratch profile and workspace databases, for the
// create commands' tests: calls, the log lines of the create target, and
// small reads of what was stored.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/log.hpp"
#include "support/command_fixture.hpp"

namespace lumora::test {

// The four fields the entity reader requires.
inline nlohmann::json entity_json(const std::string& id, const std::string& kind) {
  return {{"id", id}, {"kind", kind}, {"createdAt", "2026-01-01T00:00:00.000Z"}, {"updatedAt", "2026-01-02T00:00:00.000Z"}};
}

// An entity JSON placed in workspace w1.
inline nlohmann::json placed_json(const std::string& id, const std::string& kind, const std::string& path,
                                  const std::string& name, const char* file_type = nullptr) {
  auto j = entity_json(id, kind);
  j["workspaceId"] = "w1";
  j["path"] = path;
  j["name"] = name;
  if (file_type) j["fileType"] = file_type;
  return j;
}

struct CreateFixture : ::testing::Test {
  TempDir dir;
  CommandFixture fx;
  db::WorkspaceDbHandle ws;
  db::WorkspaceDb* profile = nullptr;
  std::vector<std::string> warnings;  // of lumora_lib::db::commands::create
  std::vector<std::string> infos;

  void SetUp() override {
    log::set_test_sink([this](log::Level level, std::string_view target, std::string_view msg) {
      if (target != "lumora_lib::db::commands::create") return;
      if (level == log::Level::Warn) warnings.emplace_back(msg);
      if (level == log::Level::Info) infos.emplace_back(msg);
    });
  }
  void TearDown() override { log::set_test_sink(nullptr); }

  void open_workspace() {
    ws = db::WorkspaceDb::open(dir.path() / "ws" / "lumora-db.sqlite").value();
    *fx.workspace->cell->lock() = ws;
  }
  void open_profile() { profile = &fx.open_profile(dir.path() / "app" / "save.sqlite"); }
  db::WorkspaceDb& db() { return ws ? *ws : *profile; }

  std::vector<std::string> ids(const std::string& where = "1") {
    auto r = db().checkout_reader();
    auto st = (*r)->prepare("SELECT id FROM entities WHERE " + where + " ORDER BY id");
    std::vector<std::string> out;
    while (*st->step()) out.emplace_back(*st->get_text(0));
    return out;
  }
  // The first column of the first row as text; "<null>" or "<no row>".
  std::string text(const std::string& sql) {
    auto r = db().checkout_reader();
    auto st = (*r)->prepare(sql);
    if (!*st->step()) return "<no row>";
    auto v = *st->get_optional_text(0);
    return v ? std::string(*v) : "<null>";
  }
  void exec(const std::string& sql) {
    auto w = db().lock_writer();
    auto r = (*w)->exec(sql);
    ASSERT_TRUE(r) << r.error().debug();
  }
  void fts_ok() { exec("INSERT INTO entities_fts(entities_fts) VALUES('integrity-check')"); }
};

}  // namespace lumora::test
