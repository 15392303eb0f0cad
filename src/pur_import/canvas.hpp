// The canvas document of one board: a layer per group, an element per
// placed picture, note and pen stroke, keys handed out in stacking order.
#pragma once
#include <cstdint>
#include <string>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "base/result.hpp"
#include "pur_import/scene.hpp"

namespace lumora::pur_import {

// A picture of the board as it was placed in the library.
struct PurResolvedImage {
  std::string entityId;
  // The board's own size of the picture (pixels); 0 when unknown.
  double width = 0, height = 0;
  std::string name;  // the entity's file name; for a missing picture, the file the board links
  // A linked picture whose file was not found: the canvas keeps its place
  // with a placeholder that names the file, and entityId is empty.
  bool missing = false;
};
// By the scene's image id.
using PurResolvedImageTable = std::unordered_map<std::int64_t, PurResolvedImage>;

struct PurCanvasBuild {
  nlohmann::json document;
  std::uint64_t images = 0, notes = 0, drawings = 0, groups = 0;
  std::uint64_t placeholders = 0;  // frames standing for missing pictures
};

inline constexpr std::string_view MISSING_LABEL = "Picture not found";

inline constexpr std::string_view ROOT_LAYER_ID = "default";
inline constexpr int CANVAS_VERSION = 7;

// Fails only when the order keys run out. A picture in `missing` (and not
// in `images`) gets a placeholder frame with its file's name.
Result<PurCanvasBuild, std::string> build_pur_canvas(const PurScene& scene, const PurResolvedImageTable& images,
                                                     const PurResolvedImageTable& missing = {});

// A then B, in the board's row-vector convention.
PurTransform compose(const PurTransform& a, const PurTransform& b);

struct Decomposed {
  double theta = 0, scaleX = 1, scaleY = 1;
  bool mirrored = false;
};
// Rotation and scales of a world transform. A mirrored one is read as a
// flip of x first, as the canvas draws it: theta = atan2(-m12, -m11).
Decomposed decompose(const PurTransform& w);

}  // namespace lumora::pur_import
