// A workspace and a profile database in a scratch folder, the read
// commands registered, and calls made as the dispatcher makes them.
#pragma once
#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "app/app_context.hpp"
#include "db/commands/get.hpp"
#include "db/connection.hpp"
#include "db/entity_row.hpp"
#include "db/states.hpp"
#include "dispatch/registry.hpp"
#include "platform/app.hpp"
#include "support/entity_builders.hpp"
#include "support/fake_host.hpp"
#include "support/temp_dir.hpp"

namespace lumora::test {

// Writes the row with the insert statement itself and not through a create command, so tests can
// set up rows without the checks of those commands. A failed assertion returns from this helper
// only.
inline void insert(db::WorkspaceDb& db, const db::Entity& e) {
  auto w = db.lock_writer();
  ASSERT_TRUE(w);
  auto st = (*w)->prepare(db::insert_entity_sql());
  ASSERT_TRUE(st) << st.error().debug();
  ASSERT_TRUE(db::bind_entity_values(*st, e));
  auto r = st->step();
  ASSERT_TRUE(r) << r.error().debug();
}

// Runs raw SQL under the writer lock, for table states that are awkward to reach through an
// entity.
inline void exec(db::WorkspaceDb& db, const std::string& sql) {
  auto w = db.lock_writer();
  ASSERT_TRUE(w);
  auto r = (*w)->exec(sql);
  ASSERT_TRUE(r) << r.error().debug();
}

// A row of `kind` in workspace w1 (the usual shape of a test row).
inline db::Entity row(std::string id, db::EntityKind kind, std::optional<std::string> parent = std::nullopt,
                      std::optional<std::string> file_type = std::nullopt) {
  auto e = minimal_entity(std::move(id), kind);
  e.workspaceId = "w1";
  e.parentId = std::move(parent);
  e.fileType = std::move(file_type);
  return e;
}

// Member order matters: the folder comes first so that it outlives both database handles, and the
// host comes before the app that is built on it. Both databases start open.
struct ReadFixture {
  TempDir dir;
  db::WorkspaceDbHandle ws;
  db::WorkspaceDbHandle profile;
  FakeHost host;
  platform::App app{host, app::build_generated_context()};
  dispatch::CommandRegistry reg;

  ReadFixture() {
    ws = db::WorkspaceDb::open(dir.path() / "ws" / "lumora-db.sqlite").value();
    profile = db::WorkspaceDb::open(dir.path() / "save.sqlite").value();
    // The states must be in place before the two open calls below, which dereference them.
    app.states().emplace<db::WorkspaceDbState>();
    app.states().emplace<db::ProfileDbState>();
    open_workspace(true);
    open_profile(true);
    db::commands::register_read_commands(reg);
  }
  // Closing only empties the state's cell. The fixture keeps its own handle, so the rows survive
  // and reopening puts the same database back.
  void open_workspace(bool open) { *ws_state().cell->lock() = open ? ws : nullptr; }
  void open_profile(bool open) { *profile_state().cell->lock() = open ? profile : nullptr; }
  db::WorkspaceDbState& ws_state() { return *app.states().get<db::WorkspaceDbState>(); }
  db::ProfileDbState& profile_state() { return *app.states().get<db::ProfileDbState>(); }

  // Looks up the entry and runs it directly, so the answer is there on return and the payload
  // needs to live only for the call. An unknown name is recorded as a test failure and answered as
  // a failed call.
  dispatch::Answer call(const std::string& name, const nlohmann::json& payload) {
    const dispatch::CommandEntry* e = reg.find(name);
    if (!e) {
      ADD_FAILURE() << name << " is not registered";
      return dispatch::Answer::failure("not registered");
    }
    return e->run(dispatch::Call{name, &payload, &app, "main"});
  }
  // The answer's JSON value; a failure is reported and gives its text.
  nlohmann::json ok(const std::string& name, const nlohmann::json& payload) {
    auto a = call(name, payload);
    EXPECT_TRUE(a.ok) << name << ": " << a.body;
    return nlohmann::json::parse(a.body);
  }
  // An error body is itself a JSON string, so it is parsed to remove the quotes; a body of another
  // JSON type makes get() throw.
  std::string fails(const std::string& name, const nlohmann::json& payload) {
    auto a = call(name, payload);
    EXPECT_FALSE(a.ok) << name << ": " << a.body;
    return nlohmann::json::parse(a.body).get<std::string>();
  }
};

// The ids of a JSON array of entities, in order.
inline std::vector<std::string> ids_of(const nlohmann::json& list) {
  std::vector<std::string> out;
  // at() throws if an element has no id, so a malformed entity cannot slip through as an empty
  // string.
  for (const auto& e : list) out.push_back(e.at("id").get<std::string>());
  return out;
}

}  // namespace lumora::test
