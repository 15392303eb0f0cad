// The real registry and dispatcher over a fake host, with the managed
// states the database commands need, and a profile database to fill.
#pragma once
#include <future>
#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/app_context.hpp"
#include "app/commands.hpp"
#include "db/commands/duplicates.hpp"
#include "db/connection.hpp"
#include "db/entity_row.hpp"
#include "db/states.hpp"
#include "dispatch/dispatcher.hpp"
#include "pipeline/state.hpp"
#include "app/shell.hpp"
#include "support/entity_builders.hpp"
#include "support/fake_host.hpp"
#include "support/temp_dir.hpp"

namespace lumora::test {

// Runs commands through the dispatcher inside a test and hands back the parsed reply, with helpers
// that fill the database behind them. The members are built from one another (host, then app, then
// registry and dispatcher), so their declaration order is the construction order and must stay. A
// test that needs profile rows calls open_profile first, adds them with insert_entity or
// insert_workspace, and then uses call.
struct CommandFixture {
  FakeHost host;
  platform::App app{host, app::build_generated_context()};
  dispatch::CommandRegistry reg;
  dispatch::Dispatcher dispatcher{reg, app};
  db::ProfileDbState* profile;
  db::WorkspaceDbState* workspace;
  pipeline::ProgressState* progress;

  CommandFixture() {
    app::register_all_commands(reg);
    app.states().emplace<app::AppState>();
    app.states().emplace<db::ProfileDbState>();
    app.states().emplace<db::WorkspaceDbState>();
    app.states().emplace<pipeline::ProgressState>();
    app.states().emplace<db::commands::DuplicateState>();
    // Looked up only after the emplaces above; the fixture keeps plain pointers to states that app
    // holds.
    profile = app.states().get<db::ProfileDbState>();
    workspace = app.states().get<db::WorkspaceDbState>();
    progress = app.states().get<pipeline::ProgressState>();
  }

  struct Reply {
    bool ok;
    nlohmann::json value;
    std::string error() const { return value.is_string() ? value.get<std::string>() : value.dump(); }
  };

  // One request as the transport sends it.
  Reply call(std::string name, nlohmann::json payload = nlohmann::json::object()) {
    std::promise<dispatch::Answer> p;
    auto f = p.get_future();
    // The callback refers to the local promise, which outlives the answer because f.get() below
    // waits for it.
    dispatch::CommandRequest req{std::move(name), std::move(payload), "main",
                                 [&p](dispatch::Answer a) { p.set_value(std::move(a)); }};
    EXPECT_TRUE(dispatcher.dispatch(req)) << "not a command";
    // The fake host has no loop of its own, so posted work runs only here. Without this, f.get()
    // would wait forever for an answer that such work gives.
    host.drain();
    auto a = f.get();
    return {a.ok, nlohmann::json::parse(a.body)};
  }

  // Opens a database at `path` into the profile state.
  db::WorkspaceDb& open_profile(const std::filesystem::path& path) {
    auto db = db::WorkspaceDb::open(path);
    EXPECT_TRUE(db) << (db ? "" : db.error().debug());
    *profile->cell->lock() = *db;
    return **db;
  }
};

// A failed ASSERT returns from this helper alone: the calling test carries on unless it checks for
// fatal failures itself.
inline void insert_entity(db::WorkspaceDb& db, const db::Entity& e) {
  auto w = db.lock_writer();
  ASSERT_TRUE(w);
  auto st = (*w)->prepare(db::insert_entity_sql());
  ASSERT_TRUE(st);
  ASSERT_TRUE(db::bind_entity_values(*st, e));
  auto r = st->step();
  ASSERT_TRUE(r) << r.error().debug();
}

struct WorkspaceRow {
  std::string id;
  std::optional<std::string> name{}, rootPath{}, dataPath{}, roots{}, pipelineState{};
  bool deleted = false;
};

inline void insert_workspace(db::WorkspaceDb& profile, const WorkspaceRow& w) {
  db::Entity e = minimal_entity(w.id, db::EntityKind::Workspace);
  e.name = w.name;
  e.rootPath = w.rootPath;
  e.dataPath = w.dataPath;
  e.roots = w.roots;
  e.pipelineState = w.pipelineState;
  // The flag becomes a timestamp, one day after the updatedAt that minimal_entity sets.
  if (w.deleted) e.deletedAt = "2026-01-03T00:00:00.000Z";
  insert_entity(profile, e);
}

}  // namespace lumora::test
