/*
 * Reads a canvas document strictly but keeps only its elements, then picks the image ids out of
 * them in a separate, forgiving pass. Malformed text fails the parse, while an element of
 * unexpected shape is merely skipped by the second step.
 */
#include "db/canvas_shape.hpp"

#include <array>

#include "base/json_strict.hpp"

namespace lumora::db {

Result<CanvasFileShape, std::string> parse_canvas_file_shape(std::string_view bytes) {
  using namespace json_strict;
  static constexpr std::array<std::string_view, 1> keys = {"elements"};
  static constexpr std::array<bool, 1> required = {false};
  static constexpr std::array<bool, 1> defaulted = {true};
  const RecordShape shape{"CanvasFileShape", keys, required, defaulted, true, nullptr};

  CanvasFileShape out;
  auto c = Cursor::over_text(bytes);
  auto r = read_record(c, shape, [&](std::size_t, Cursor& cc) -> Status {
    out.elements.clear();
    return read_sequence(cc, [&](Cursor& el) -> Status {
      auto v = el.capture();
      if (!v) return err(v.error());
      out.elements.push_back(std::move(*v));
      return {};
    });
  });
  if (!r) return err(r.error());
  // A complete record is not enough: the text is accepted only when finish succeeds too.
  if (auto f = c.finish(); !f) return err(f.error());
  return out;
}

std::vector<std::string> placed_image_ids(const std::vector<nlohmann::json>& elements) {
  std::vector<std::string> ids;
  for (const auto& el : elements) {
    if (!el.is_object()) continue;
    auto type = el.find("type");
    // The value is known to be a string before get_ref runs, which throws on another type.
    if (type == el.end() || !type->is_string() || type->get_ref<const std::string&>() != "image") continue;
    auto id = el.find("imageEntityId");
    if (id == el.end() || !id->is_string()) continue;
    ids.push_back(id->get<std::string>());
  }
  return ids;
}

}  // namespace lumora::db
