// The board's items, pictures and saved view from the rows of its
// database. Where the schema on page 1 names the board's tables and
// columns, each table's rows come from its own b-tree and values are taken
// by column name, whatever order a build declared them in. Otherwise rows
// are recognised by their number of values and the types at certain
// positions. Either way an item row and its kind row share a rowid.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "base/result.hpp"
#include "pur_import/qt.hpp"
#include "pur_import/sqlite.hpp"

namespace lumora::pur_import {

struct PurViewRect {
  double x = 0, y = 0, width = 0, height = 0;
};

struct PurImageItem {
  std::int64_t imageId = -1;
  std::optional<PurTransform> innerTransform;
  std::string clipPath;
};
struct PurTextItem {
  std::string html;
  std::optional<double> width, height;
  std::optional<std::string> backgroundColor;
};
struct PurDrawingItem {
  std::string strokeData;
};
struct PurGroupItem {
  std::optional<std::string> color;
};
using PurItemKind = std::variant<PurImageItem, PurTextItem, PurDrawingItem, PurGroupItem>;

struct PurItem {
  std::int64_t id = 0;
  std::int64_t parentId = -1;
  std::optional<std::string> name;
  std::optional<PurTransform> transform;
  double z = 0;
  double opacity = 1;
  PurItemKind kind;
};

struct PurImageData {
  std::string format;
  std::string hash;
  std::optional<std::string> source;
  std::uint64_t cellOffset = 0;
  std::uint64_t dataColumn = 6;
  // A linked picture (source type 2): the board holds only its path.
  bool linked = false;
  // The picture's size as the board stored it (a reduced copy when the
  // board program downscaled it), where it did: the clip and the image
  // transform are in these pixels.
  std::optional<double> width, height;
};

struct PurScene {
  std::optional<PurViewRect> view;
  std::vector<PurItem> items;  // by z, then id
  std::map<std::int64_t, PurImageData> images;
  // Rows the board's item table holds, read or not: items there but none
  // in `items` means the board was not understood.
  std::uint64_t itemRows = 0;
};

// Whether the reading recovered nothing of a board that has content.
inline bool pur_scene_unread(const PurScene& scene) {
  return scene.items.empty() && (scene.itemRows > 0 || !scene.images.empty());
}

// From the scanned rows of one database, by shape.
PurScene build_pur_scene(const std::vector<RawSqliteRow>& rows);
// From the tables the schema gives, by column name; nothing when a table
// or a column the scene needs is missing or a table's b-tree is damaged
// (the shape rules then read the board).
std::optional<PurScene> build_pur_scene_by_name(const std::vector<SqliteTable>& tables);
// Source type of a linked picture.
inline constexpr std::int64_t PUR_LINKED_SOURCE_TYPE = 2;
// The scan's error passed on. `releasePages` as in BoardDatabase.
Result<PurScene, std::string> build_pur_scene(std::span<const std::uint8_t> file,
                                              std::function<void()> releasePages = {});

// A Text with something besides white space, invalid UTF-8 replaced.
std::optional<std::string> nonblank_text_column(const SqlValue* value);

}  // namespace lumora::pur_import
