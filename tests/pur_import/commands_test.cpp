/*
 * Calls store_pur_canvas with a real workspace database and a temporary folder. The first test
 * follows one canvas to both places it must reach, the file on disk and its row in entities, and
 * checks that the two agree. The second makes the file write and the serialization fail in turn,
 * and expects the error text to begin with the name of the step.
 */
#include "pur_import/commands.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "support/temp_dir.hpp"

namespace lumora::pur_import {
namespace {

namespace fs = std::filesystem;

TEST(BoardCanvasStore, WritesTheFileAndItsRow) {
  test::TempDir dir;
  auto db = db::WorkspaceDb::open(dir / "ws.sqlite").value();
  const fs::path root = dir / "root";
  fs::create_directories(root / "Board (2)");
  const PurImportFolder folder{"folder-id", "Board (2)", "/Board (2)"};
  nlohmann::json doc;
  // A two-byte UTF-8 character that must reach the file as it is, not as an escape. The keys are
  // added out of order on purpose, as the file is expected to have them sorted.
  doc["zeta"] = "\xC3\xA9";
  doc["alpha"] = {{"b", 1}, {"a", 2.5}};
  auto stored = store_pur_canvas(*db, "W", "U", root, folder, "Board", doc, "2026-12-17T10:00:00.000Z");
  ASSERT_TRUE(stored) << stored.error();
  EXPECT_EQ(stored->fileName, "Board.lumora-canvas");
  std::ifstream in(root / "Board (2)" / "Board.lumora-canvas", std::ios::binary);
  const std::string text{std::istreambuf_iterator<char>(in), {}};
  EXPECT_EQ(text, R"({"alpha":{"a":2.5,"b":1},"zeta":")" "\xC3\xA9" R"("})");
  for (const auto& e : fs::directory_iterator(root / "Board (2)"))
    EXPECT_EQ(e.path().filename(), "Board.lumora-canvas");  // no temporary sibling left

  auto r = db->checkout_reader().value();
  auto st = r->prepare("SELECT path, parentPath, name, nameLower, fileType, extension, sizeInBytes, parentId, "
                       "rootId, kind, width FROM entities WHERE id = ?1")
                .value();
  // Parameters count from 1 in SQLite, while the result columns below count from 0.
  ASSERT_TRUE(st.bind_text(1, stored->canvasId));
  ASSERT_TRUE(st.step().value());
  // For a file, path holds the folder it lies in and not its full path, so it equals parentPath.
  EXPECT_EQ(st.get_text(0).value(), "/Board (2)");
  EXPECT_EQ(st.get_text(1).value(), "/Board (2)");
  EXPECT_EQ(st.get_text(2).value(), "Board.lumora-canvas");
  EXPECT_EQ(st.get_text(3).value(), "board.lumora-canvas");
  EXPECT_EQ(st.get_text(4).value(), "canvas");
  EXPECT_EQ(st.get_text(5).value(), "lumora-canvas");
  EXPECT_EQ(st.get_int64(6).value(), static_cast<std::int64_t>(text.size()));
  EXPECT_EQ(st.get_text(7).value(), "folder-id");
  EXPECT_EQ(st.get_text(8).value(), "W");
  EXPECT_EQ(st.get_text(9).value(), "file");
  // A canvas has no pixel size, so the width is NULL rather than 0.
  EXPECT_FALSE(st.get_optional_int64(10).value());
}

TEST(BoardCanvasStore, FailuresNameTheirStep) {
  test::TempDir dir;
  auto db = db::WorkspaceDb::open(dir / "ws.sqlite").value();
  const PurImportFolder folder{"f", "Gone", "/Gone"};
  // The folder was never created under root, so opening the file for writing fails.
  auto r = store_pur_canvas(*db, "W", "U", dir / "root", folder, "Board", nlohmann::json::object(), "t");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "write canvas: No such file or directory");
  // 0xFF cannot occur in UTF-8, and the JSON library throws when dumping it; the function has to
  // turn that into an error value. The folder is created next, so this time the write is not what
  // fails.
  nlohmann::json bad = std::string("\xFF");
  fs::create_directories(dir / "root" / "Gone");
  r = store_pur_canvas(*db, "W", "U", dir / "root", folder, "Board", bad, "t");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().rfind("serialize canvas: ", 0), 0u);
  EXPECT_FALSE(fs::exists(dir / "root" / "Gone" / "Board.lumora-canvas"));
}

}  // namespace
}  // namespace lumora::pur_import
