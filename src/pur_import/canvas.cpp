/*
 * Turns a parsed board scene into the JSON canvas document. The build makes several passes over
 * the same item list: an id table first, then world transforms gathered up the group chain, then
 * one layer per group, and last the elements, which read the transforms and layer ids found before
 * them. One key cursor serves group layers and elements alike, so the order of the take() calls
 * decides the stacking, and a cursor that runs out ends the whole build with its error. Positions
 * taken from world transforms are made relative to the centre of the board's view, with y negated.
 */
#include "pur_import/canvas.hpp"

#include <algorithm>
#include <cmath>
#include <unordered_set>

#include "base/uuid.hpp"
#include "pur_import/canvas_note.hpp"
#include "pur_import/order_keys.hpp"
#include "pur_import/strokes.hpp"

namespace lumora::pur_import {

namespace {

constexpr double EPSILON = 2.220446049250313e-16;
constexpr double DEFAULT_PICTURE_SIZE = 400;
constexpr double MIN_DRAWING_SIZE = 20;
constexpr std::string_view MISSING_FILL = "#9ca3af33";
constexpr std::string_view MISSING_STROKE = "#6b7280";

// NaN is tested first because min and max would let it through; it counts as fully opaque.
double unit_opacity(double v) { return std::isnan(v) ? 1.0 : std::min(std::max(v, 0.0), 1.0); }

// What the walk up the parents needs to know of an item. An empty `local` on a group leaves the
// matrix as it is, but the walk still goes on to that group's parent.
struct ItemEntry {
  std::optional<PurTransform> local;
  std::int64_t parent = -1;
  bool group = false;
};

std::string hex_byte(std::uint8_t b) {
  static const char* digits = "0123456789abcdef";
  return {digits[b >> 4], digits[b & 0xF]};
}

}  // namespace

// A point maps as x' = x * m11 + y * m21 + dx, so b also acts on a's offset: a move by 10 followed
// by a scaling by 2 gives dx = 20, while the swapped call gives 10. The inner transform therefore
// goes first.
PurTransform compose(const PurTransform& a, const PurTransform& b) {
  return {a.m11 * b.m11 + a.m12 * b.m21,
          a.m11 * b.m12 + a.m12 * b.m22,
          a.m21 * b.m11 + a.m22 * b.m21,
          a.m21 * b.m12 + a.m22 * b.m22,
          a.dx * b.m11 + a.dy * b.m21 + b.dx,
          a.dx * b.m12 + a.dy * b.m22 + b.dy};
}

Decomposed decompose(const PurTransform& w) {
  Decomposed d;
  const double sx2 = w.m11 * w.m11 + w.m12 * w.m12;
  const double sx = std::sqrt(sx2);
  const double det = w.m11 * w.m22 - w.m12 * w.m21;
  // det / sx is the y scale square to the x axis and carries the sign of the mirroring. With an x
  // axis of almost no length the division is avoided and the length of the second row is used.
  const double sy = std::fabs(sx) > EPSILON ? det / sx : std::sqrt(w.m21 * w.m21 + w.m22 * w.m22);
  // A scale of exactly zero is read as 1, so a collapsed axis keeps the item's own size.
  d.scaleX = sx2 == 0 ? 1 : sx;
  d.scaleY = sy == 0 ? 1 : std::fabs(sy);
  d.mirrored = det < 0;
  // Example: m11 = -2, m22 = 2 and zeros elsewhere give det = -4, so the transform is mirrored
  // with both scales 2 and theta 0. Without the negated arguments the flip would be read as a half
  // turn.
  d.theta = d.mirrored ? std::atan2(-w.m12, -w.m11) : std::atan2(w.m12, w.m11);
  return d;
}

Result<PurCanvasBuild, std::string> build_pur_canvas(const PurScene& scene, const PurResolvedImageTable& images,
                                                     const PurResolvedImageTable& missing) {
  PurCanvasBuild out;
  // Filled completely before a chain is walked, so a group may come after its children in the
  // list. For a repeated id the last item stands.
  std::unordered_map<std::int64_t, ItemEntry> table;
  for (const auto& item : scene.items)
    table[item.id] = {item.transform, item.parentId, std::holds_alternative<PurGroupItem>(item.kind)};

  // World transforms up the chain of group ancestors, each group once.
  std::unordered_map<std::int64_t, PurTransform> world;
  for (const auto& item : scene.items) {
    // Such an item gets no entry in `world`; the element pass sees that as a null `wm` and takes
    // its branches without a transform.
    if (!item.transform) continue;
    PurTransform m = *item.transform;
    std::unordered_set<std::int64_t> visited{item.id};
    for (std::int64_t cur = item.parentId;;) {
      const auto it = table.find(cur);
      // The walk ends at an unknown parent, at a parent that is no group, or at an id already met.
      // The item's own id is in the set from the start, so groups that contain each other cannot
      // make it loop forever.
      if (it == table.end() || !it->second.group || !visited.insert(cur).second) break;
      // The ancestor goes on the right: the item's transform applies first, then its group's, then
      // the outer group's.
      if (it->second.local) m = compose(m, *it->second.local);
      cur = it->second.parent;
    }
    world[item.id] = m;
  }

  double cx = 0, cy = 0;
  if (scene.view) {
    cx = scene.view->x + scene.view->width * 0.5;
    cy = scene.view->y + scene.view->height * 0.5;
  }
  // One unusable coordinate resets both, since a non-finite centre would spoil each position it is
  // subtracted from.
  if (!std::isfinite(cx) || !std::isfinite(cy)) cx = cy = 0;

  nlohmann::json layers = nlohmann::json::array();
  layers.push_back({{"id", ROOT_LAYER_ID}, {"name", "Root"}, {"parentId", nullptr}, {"index", "a0"},
                    {"opacity", 1.0}, {"blendMode", "normal"}, {"visible", true}, {"locked", false}});

  // All group ids are known before the first layer is written, so a group listed ahead of its
  // parent group still finds it.
  std::unordered_map<std::int64_t, std::string> group_ids;
  for (const auto& item : scene.items)
    if (std::holds_alternative<PurGroupItem>(item.kind)) {
      group_ids[item.id] = "pur-group-" + std::to_string(item.id);
      ++out.groups;
    }
  auto layer_of = [&](const PurItem& item) -> std::string {
    const auto it = group_ids.find(item.parentId);
    return it == group_ids.end() ? std::string(ROOT_LAYER_ID) : it->second;
  };

  OrderKeyCursor keys;
  for (const auto& item : scene.items) {
    const auto* group = std::get_if<PurGroupItem>(&item.kind);
    if (!group) continue;
    auto key = keys.take();
    if (!key) return Err{std::move(key).error()};
    nlohmann::json layer = {{"id", group_ids[item.id]},
                            {"name", item.name.value_or("Group")},
                            {"index", *key},
                            {"opacity", unit_opacity(item.opacity)},
                            {"blendMode", "normal"},
                            {"visible", true},
                            {"locked", false}};
    const auto parent = group_ids.find(item.parentId);
    // A group outside other groups gets a null parent, not the root layer's id; elements outside
    // groups do go to the root layer through layer_of.
    layer["parentId"] = parent == group_ids.end() ? nlohmann::json(nullptr) : nlohmann::json(parent->second);
    if (group->color) {
      // A colour that does not parse leaves the layer without a background and does not fail the
      // build.
      if (auto c = parse_qt_color(*group->color))
        layer["background"] = {{"enabled", true},  {"color", c->hex},       {"opacity", unit_opacity(c->alpha)},
                               {"padding", 24.0},  {"cornerRadius", 16.0}, {"showLabel", true},
                               {"labelSize", 48.0}, {"labelColor", nullptr}};
    }
    layers.push_back(std::move(layer));
  }

  nlohmann::json elements = nlohmann::json::array();
  for (const auto& item : scene.items) {
    const auto w = world.find(item.id);
    const PurTransform* wm = w == world.end() ? nullptr : &w->second;
    if (const auto* image = std::get_if<PurImageItem>(&item.kind)) {
      // A resolved picture wins over a missing one with the same id. An id in neither table is
      // skipped before a key is taken, and is not counted.
      auto placed = images.find(image->imageId);
      if (placed == images.end()) {
        placed = missing.find(image->imageId);
        if (placed == missing.end()) continue;
      }
      auto key = keys.take();
      if (!key) return Err{std::move(key).error()};
      const double nw = placed->second.width > 0 ? placed->second.width : DEFAULT_PICTURE_SIZE;
      const double nh = placed->second.height > 0 ? placed->second.height : DEFAULT_PICTURE_SIZE;
      const auto crop = clip_path_crop(image->clipPath.empty() ? std::nullopt : std::optional(image->clipPath),
                                       image->innerTransform, nw, nh);
      // The crop is in fractions of the picture: x = 0.5 and width = 0.5 on a 400 wide picture
      // give bw = 200 and, below, ox = (0.75 - 0.5) * 400 = 100.
      const double bw = crop ? crop->width * nw : nw;
      const double bh = crop ? crop->height * nh : nh;
      // The item's origin is the picture's centre: a crop off the centre
      // moves the element's centre with it.
      const double ox = crop ? (crop->x + crop->width * 0.5 - 0.5) * nw : 0;
      const double oy = crop ? (crop->y + crop->height * 0.5 - 0.5) * nh : 0;
      nlohmann::json e = {{"id", new_uuid_v4()}, {"type", "image"}, {"layerId", layer_of(item)},
                          {"index", *key}, {"locked", false}, {"opacity", unit_opacity(item.opacity)},
                          {"visible", true}, {"aspectRatioLocked", true},
                          {"imageEntityId", placed->second.entityId}};
      if (placed->second.missing) {
        // No file to show: a grey frame of the picture's size and place.
        e.erase("imageEntityId");
        e["type"] = "shape";
        e["shape"] = "rectangle";
        e["style"] = {{"fillColor", MISSING_FILL}, {"strokeColor", MISSING_STROKE}, {"strokeWidth", 2.0}};
      }
      if (wm) {
        const Decomposed d = decompose(*wm);
        // The crop's offset goes through the full matrix, so it turns and scales with the picture;
        // adding it to dx and dy directly would misplace a rotated crop.
        const double px = ox * wm->m11 + oy * wm->m21 + wm->dx;
        const double py = ox * wm->m12 + oy * wm->m22 + wm->dy;
        e["x"] = finite_or(px - cx, 0);
        // y changes sign here, and the rotation below changes sign with it; the two must stay
        // together.
        e["y"] = finite_or(-(py - cy), 0);
        e["rotation"] = finite_or(-d.theta, 0);
        // At least 1 unit wide; a size that is not finite falls back to the unscaled one.
        e["width"] = finite_or(std::max(d.scaleX * bw, 1.0), bw);
        e["height"] = finite_or(std::max(d.scaleY * bh, 1.0), bh);
        if (d.mirrored) e["flipX"] = true;
      } else {
        // Without a transform the element sits at the canvas origin, moved only by the crop's
        // offset.
        e["x"] = ox;
        e["y"] = -oy;
        e["rotation"] = 0.0;
        e["width"] = bw;
        e["height"] = bh;
      }
      if (placed->second.missing) {
        e.erase("flipX");
        // The file's name across the frame, so the canvas says what stood there.
        auto label_key = keys.take();
        if (!label_key) return Err{std::move(label_key).error()};
        // The label copies its place and size from the frame, so it must be built before `e` is
        // moved away below. Its key is taken after the frame's.
        const double fw = e["width"].get<double>(), fh = e["height"].get<double>();
        // A 600 by 400 frame gives min(50, 100) = 50 for the font and 150 for the label's height.
        const double font = std::clamp(std::min(fw / 12, fh / 4), 8.0, 2000.0);
        nlohmann::json label = {{"id", new_uuid_v4()}, {"type", "text"}, {"layerId", e["layerId"]},
                                {"x", e["x"]}, {"y", e["y"]}, {"width", fw}, {"height", font * 3},
                                {"rotation", e["rotation"]}, {"index", *label_key}, {"locked", false},
                                {"opacity", e["opacity"]}, {"visible", true}, {"aspectRatioLocked", false},
                                {"text", std::string(MISSING_LABEL) + "\n" + placed->second.name},
                                {"fontSize", font}, {"fontFamily", "Inter"}, {"color", MISSING_STROKE},
                                {"align", "center"}, {"verticalAlign", "middle"}, {"bold", false},
                                {"italic", false}};
        elements.push_back(std::move(e));
        elements.push_back(std::move(label));
        ++out.placeholders;
        continue;
      }
      // Placeholders have left the loop by now: their frame has the cropped size but carries no
      // crop.
      if (crop) e["crop"] = {{"x", crop->x}, {"y", crop->y}, {"width", crop->width}, {"height", crop->height}};
      elements.push_back(std::move(e));
      ++out.images;
    } else if (const auto* note = std::get_if<PurTextItem>(&item.kind)) {
      auto key = keys.take();
      if (!key) return Err{std::move(key).error()};
      NoteInput in;
      in.richText = note->html;
      in.backgroundColor = note->backgroundColor;
      in.width = note->width;
      in.height = note->height;
      in.opacity = item.opacity;
      if (wm) in.world = *wm;
      in.viewCentre = {cx, cy};
      in.layerId = layer_of(item);
      in.index = *key;
      elements.push_back(build_note_text_element(in));
      ++out.notes;
    } else if (const auto* drawing = std::get_if<PurDrawingItem>(&item.kind)) {
      // Counts drawing items, not strokes, even if none of the strokes yields an element.
      ++out.drawings;
      // A stroke has a single thickness, so the two scales are averaged: 2 and 4 widen the pen by
      // 3.
      const double scale = wm ? [&] {
        const Decomposed d = decompose(*wm);
        return (d.scaleX + d.scaleY) * 0.5;
      }() : 1.0;
      for (const auto& stroke : parse_pur_strokes(drawing->strokeData)) {
        const std::string layer = layer_of(item);
        // Taken before the stroke is checked, so a stroke dropped below still uses up a key.
        auto key = keys.take();
        if (!key) return Err{std::move(key).error()};
        std::vector<PurPoint> pts;
        pts.reserve(stroke.points.size());
        for (const auto& p : stroke.points) {
          // The whole world transform goes into the points, which is why the element's rotation is
          // written as 0.
          PurPoint q = wm ? PurPoint{p.x * wm->m11 + p.y * wm->m21 + wm->dx - cx,
                                     -(p.x * wm->m12 + p.y * wm->m22 + wm->dy - cy)}
                          : PurPoint{p.x - cx, -(p.y - cy)};
          if (std::isfinite(q.x) && std::isfinite(q.y)) pts.push_back(q);
        }
        if (pts.empty()) continue;
        const double thickness = finite_or(std::max(stroke.width * scale, 0.5), 0.5);
        const auto outline = stroke_outline_polygon(pts, thickness);
        if (outline.size() < 2) continue;
        double min_x = INFINITY, max_x = -INFINITY, min_y = INFINITY, max_y = -INFINITY;
        // The outline is a flat list x, y, x, y, hence the step of two; NaN coordinates are left
        // out of the bounds.
        for (std::size_t i = 0; i + 1 < outline.size(); i += 2) {
          if (!std::isnan(outline[i])) min_x = std::min(min_x, outline[i]), max_x = std::max(max_x, outline[i]);
          if (!std::isnan(outline[i + 1]))
            min_y = std::min(min_y, outline[i + 1]), max_y = std::max(max_y, outline[i + 1]);
        }
        // Points and outline are stored relative to the middle of the outline's bounds: x from 10
        // to 30 gives cxs = 20 and stored values from -10 to 10.
        const double cxs = finite_or((min_x + max_x) * 0.5, 0), cys = finite_or((min_y + max_y) * 0.5, 0);
        nlohmann::json points = nlohmann::json::array(), ring = nlohmann::json::array();
        for (const auto& p : pts) points.push_back(p.x - cxs), points.push_back(p.y - cys);
        for (std::size_t i = 0; i + 1 < outline.size(); i += 2)
          ring.push_back(finite_or(outline[i] - cxs, 0)), ring.push_back(finite_or(outline[i + 1] - cys, 0));
        std::string color = "#" + hex_byte(stroke.color[0]) + hex_byte(stroke.color[1]) + hex_byte(stroke.color[2]);
        // Alpha is appended only when the colour is not opaque: 255, 0, 0, 128 becomes #ff000080.
        if (stroke.color[3] != 255) color += hex_byte(stroke.color[3]);
        // The minimum size widens only the box of a dot or a straight line; its points are not
        // stretched.
        elements.push_back({{"id", new_uuid_v4()}, {"type", "drawing"}, {"layerId", layer},
                            {"x", cxs}, {"y", cys},
                            {"width", finite_or(std::max(max_x - min_x, MIN_DRAWING_SIZE), MIN_DRAWING_SIZE)},
                            {"height", finite_or(std::max(max_y - min_y, MIN_DRAWING_SIZE), MIN_DRAWING_SIZE)},
                            {"rotation", 0.0}, {"index", *key}, {"locked", false},
                            {"opacity", unit_opacity(item.opacity)}, {"visible", true},
                            {"aspectRatioLocked", true}, {"points", std::move(points)}, {"color", color},
                            {"thickness", thickness}, {"smoothing", 0.5}, {"dashStyle", "solid"},
                            {"outline", nlohmann::json::array({std::move(ring)})}});
      }
    }
  }

  out.document = {{"version", CANVAS_VERSION},
                  {"viewport", {{"x", 0.0}, {"y", 0.0}, {"zoom", 1.0}}},
                  {"layers", std::move(layers)},
                  {"elements", std::move(elements)},
                  {"showGrid", true}};
  return out;
}

}  // namespace lumora::pur_import
