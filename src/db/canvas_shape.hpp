// The one view the back end takes of a canvas document: its `elements`,
// and which of them are placed images. Everything else is scanned past.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.hpp"

namespace lumora::db {

struct CanvasFileShape {
  std::vector<nlohmann::json> elements;
};

// Strict JSON; failures carry " at line L column C".
Result<CanvasFileShape, std::string> parse_canvas_file_shape(std::string_view bytes);

// Ids of elements that are objects with "type" exactly "image" and a string
// "imageEntityId", in element order, duplicates kept.
std::vector<std::string> placed_image_ids(const std::vector<nlohmann::json>& elements);

}  // namespace lumora::db
