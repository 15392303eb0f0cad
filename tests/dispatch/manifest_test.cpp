// Every registered command must match its row of the command manifest
// exactly: mode, parameters in declared order, keys and injected states.
// Commands not built yet are absent, never placeholders.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "app/commands.hpp"

namespace lumora {
namespace {

// Holds the registered commands to a text manifest read from the source tree. load_manifest turns
// each line into a Row keyed by command name, describe spells a registered parameter the way the
// manifest does, and the tests compare the two sides. Each test loads its own rows, so none
// depends on another. The match runs from registry to manifest: a row whose command is not
// registered passes.
struct Row {
  std::string mode;
  std::vector<std::string> params;
};

std::map<std::string, Row> load_manifest() {
  // If the file cannot be opened the loop never runs and the map stays empty, which the size check
  // in the first test reports.
  std::ifstream in(std::string(LUMORA_SOURCE_DIR) + "/tests/dispatch/command_manifest.txt");
  std::map<std::string, Row> rows;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream ss(line);
    std::string name, mode, owner, p;
    // The owner is read only to step past it: "name sync core a b" gives the parameters a and b.
    ss >> name >> mode >> owner;
    Row r{mode, {}};
    while (ss >> p) r.params.push_back(p);
    // emplace keeps the first row of a repeated name, so a duplicate line does not raise the size.
    rows.emplace(name, r);
  }
  return rows;
}

std::string describe(const dispatch::ParamInfo& p) {
  switch (p.kind) {
    case dispatch::ParamKind::State: return p.key + ":" + p.state_type;
    default: return p.key;
  }
}

TEST(CommandManifest, HoldsAllCommandsWithValidNames) {
  auto rows = load_manifest();
  ASSERT_EQ(rows.size(), 223u);
  int sync = 0;
  for (const auto& [name, row] : rows) {
    EXPECT_GE(name.size(), 7u) << name;
    EXPECT_LE(name.size(), 51u) << name;
    EXPECT_EQ(name.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789_"), std::string::npos) << name;
    sync += row.mode == "sync";
  }
  EXPECT_EQ(sync, 31);
  EXPECT_TRUE(rows.count("capture"));
  EXPECT_TRUE(rows.count("db_find_anonymous_link_container_with_exact_members"));
}

TEST(CommandManifest, EveryRegisteredCommandMatchesItsRow) {
  auto rows = load_manifest();
  dispatch::CommandRegistry reg;
  app::register_all_commands(reg);
  // An empty registry would pass the loop below without checking anything.
  ASSERT_FALSE(reg.entries().empty());
  for (const auto& e : reg.entries()) {
    auto it = rows.find(e->name);
    ASSERT_NE(it, rows.end()) << e->name << " is not a lumora command";
    EXPECT_EQ(e->mode == dispatch::Mode::Sync ? "sync" : "async", it->second.mode) << e->name;
    std::vector<std::string> params;
    for (const auto& p : e->params) params.push_back(describe(p));
    EXPECT_EQ(params, it->second.params) << e->name;
  }
}

TEST(CommandManifest, UnbuiltCommandsAreAbsent) {
  auto rows = load_manifest();
  dispatch::CommandRegistry reg;
  app::register_all_commands(reg);
  std::set<std::string> registered;
  for (const auto& e : reg.entries()) registered.insert(e->name);
  for (const auto& [name, row] : rows) {
    if (!registered.count(name)) {
      // Lookup by name must agree with the listing in entries().
      EXPECT_EQ(reg.find(name), nullptr) << name;
    }
  }
}

}  // namespace
}  // namespace lumora
