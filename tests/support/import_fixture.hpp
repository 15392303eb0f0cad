// A library importer's surroundings: a profile, an open workspace database
// and a content folder, with the admission state the import runs under.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>

#include "pipeline/admission.hpp"
#include "support/command_fixture.hpp"
#include "support/temp_dir.hpp"

namespace lumora::test {

struct ImportFixture : CommandFixture {
  TempDir dir;
  std::filesystem::path root = dir / "content";
  db::WorkspaceDb* ws = nullptr;

  ImportFixture() {
    app.states().emplace<pipeline::AdmissionState>();
    std::filesystem::create_directories(root);
    open_profile(dir / "profile.sqlite");
    auto w = db::WorkspaceDb::open(dir / "ws.sqlite");
    EXPECT_TRUE(w);
    ws = w->get();
    *workspace->cell->lock() = *w;
  }
  std::int64_t count(const std::string& where) {
    auto r = ws->checkout_reader().value();
    auto st = r->prepare("SELECT COUNT(*) FROM entities WHERE " + where).value();
    EXPECT_TRUE(st.step().value());
    return st.get_int64(0).value();
  }
};

}  // namespace lumora::test
