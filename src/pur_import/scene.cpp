#include "pur_import/scene.hpp"

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "base/utf8.hpp"
#include "metadata/text.hpp"

namespace lumora::pur_import {

namespace {

using Values = std::vector<SqlValue>;

bool is_null(const Values& v, std::size_t i) { return std::holds_alternative<std::monostate>(v[i]); }
const std::int64_t* integer(const Values& v, std::size_t i) { return std::get_if<std::int64_t>(&v[i]); }
const SqlText* text(const Values& v, std::size_t i) { return std::get_if<SqlText>(&v[i]); }

double number_or(const Values& v, std::size_t i, double fallback) {
  if (const auto* n = integer(v, i)) return static_cast<double>(*n);
  if (const auto* d = std::get_if<double>(&v[i])) return *d;
  return fallback;
}

bool is_image_format(std::string_view s) {
  const std::string upper = [&] {
    std::string u(s);
    for (char& c : u)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return u;
  }();
  for (std::string_view f : {"JPG", "PNG", "GIF", "BMP", "JPEG", "WEBP", "TIFF"})
    if (upper == f) return true;
  return false;
}

bool usable_size(double v) { return std::isfinite(v) && std::fabs(v) < 1e7 && (v >= 1 || v == -1); }

void note_size(const std::optional<std::string>& bytes, PurTextItem& note) {
  if (!bytes || bytes->size() < 16) return;
  for (std::size_t off = 0; off + 16 <= bytes->size(); ++off) {
    const double a = read_be_double(*bytes, off);
    const double b = read_be_double(*bytes, off + 8);
    if (!usable_size(a) || !usable_size(b)) continue;
    if (a >= 1) note.width = a;
    if (b >= 1) note.height = b;
    return;
  }
}

std::optional<PurViewRect> view_rect(const std::string& bytes) {
  auto ok = [](double v) { return std::isfinite(v) && std::fabs(v) < 1e12; };
  for (std::size_t off = 0; off + 32 <= bytes.size(); ++off) {
    const double x = read_be_double(bytes, off), y = read_be_double(bytes, off + 8);
    const double w = read_be_double(bytes, off + 16), h = read_be_double(bytes, off + 24);
    if (ok(x) && ok(y) && ok(w) && ok(h) && w > 1 && h > 1) return PurViewRect{x, y, w, h};
  }
  return std::nullopt;
}

struct ItemRow {
  std::int64_t parentId = -1;
  std::optional<std::string> name;
  std::optional<PurTransform> transform;
  double z = 0, opacity = 1;
};

}  // namespace

std::optional<std::string> nonblank_text_column(const SqlValue* value) {
  if (!value) return std::nullopt;
  const auto* t = std::get_if<SqlText>(value);
  if (!t) return std::nullopt;
  std::string s = decode_utf8_lossy(t->bytes);
  if (metadata::trim_unicode_ws(s).empty()) return std::nullopt;
  return s;
}

PurScene build_pur_scene(const std::vector<RawSqliteRow>& rows) {
  PurScene scene;
  std::unordered_map<std::int64_t, ItemRow> items;
  std::unordered_map<std::int64_t, PurImageItem> images;
  std::unordered_map<std::int64_t, PurTextItem> notes;
  std::unordered_map<std::int64_t, PurDrawingItem> drawings;
  std::unordered_map<std::int64_t, PurGroupItem> groups;

  for (const auto& row : rows) {
    const Values& v = row.values;
    const std::size_t n = v.size();
    if (n >= 6 && is_null(v, 0) && integer(v, 1) && text(v, 4) && is_image_format(text(v, 4)->bytes) && text(v, 5) &&
        text(v, 5)->bytes.size() == 32) {
      scene.images[row.rowid] = PurImageData{decode_utf8_lossy(text(v, 4)->bytes), decode_utf8_lossy(text(v, 5)->bytes),
                                             nonblank_text_column(&v[3]), row.cellOffset, 6};
      continue;
    }
    if (n == 9 && is_null(v, 1)) {
      const auto xf = sql_value_to_text(v[3]);
      const auto extra = sql_value_to_text(v[4]);
      if (xf && xf->size() >= 9 && extra && !extra->empty()) {
        ItemRow item;
        if (const auto* p = integer(v, 0)) item.parentId = *p;
        item.name = nonblank_text_column(&v[2]);
        item.transform = find_qtransform(*xf);
        item.z = number_or(v, 5, 0);
        item.opacity = number_or(v, 6, 1);
        items[row.rowid] = std::move(item);
        continue;
      }
    }
    if (n == 2 && is_null(v, 0)) {
      if (auto strokes = sql_value_to_text(v[1])) {
        drawings[row.rowid] = PurDrawingItem{std::move(*strokes)};
        continue;
      }
    }
    if (n == 3 && is_null(v, 0) && integer(v, 2)) {
      groups[row.rowid] = PurGroupItem{nonblank_text_column(&v[1])};
      continue;
    }
    if (n == 6 && is_null(v, 1)) {
      if (text(v, 4) && !text(v, 4)->bytes.empty()) {
        PurTextItem note;
        note.html = decode_utf8_lossy(text(v, 4)->bytes);
        note_size(sql_value_to_text(v[2]), note);
        note.backgroundColor = nonblank_text_column(&v[3]);
        notes[row.rowid] = std::move(note);
      }
      continue;  // such a row is never a view
    }
    if (n == 8 && is_null(v, 2)) {
      auto inner = sql_value_to_text(v[4]);
      auto clip = sql_value_to_text(v[5]);
      if (inner && clip) {
        PurImageItem image;
        if (const auto* id = integer(v, 0)) image.imageId = *id;
        image.innerTransform = find_qtransform(*inner);
        image.clipPath = std::move(*clip);
        images[row.rowid] = std::move(image);
        continue;
      }
    }
    if (!scene.view && n >= 3 && text(v, 2) && text(v, 2)->bytes.find('.') != std::string::npos) {
      if (auto bytes = sql_value_to_text(v[1])) scene.view = view_rect(*bytes);
    }
  }

  scene.items.reserve(items.size());
  for (auto& [id, row] : items) {
    PurItem item{id, row.parentId, std::move(row.name), row.transform, row.z, row.opacity, PurGroupItem{}};
    if (auto it = images.find(id); it != images.end()) {
      item.kind = it->second;
    } else if (auto nt = notes.find(id); nt != notes.end()) {
      item.kind = nt->second;
    } else if (auto d = drawings.find(id); d != drawings.end()) {
      item.kind = d->second;
    } else if (auto g = groups.find(id); g != groups.end()) {
      item.kind = g->second;
    } else {
      continue;
    }
    scene.items.push_back(std::move(item));
  }
  // Equal z in id order. A NaN z, which compares with nothing and would
  // break the sort's ordering, stacks as the default 0.
  auto key = [](const PurItem& i) { return std::pair(std::isnan(i.z) ? 0.0 : i.z, i.id); };
  std::sort(scene.items.begin(), scene.items.end(),
            [&](const PurItem& a, const PurItem& b) { return key(a) < key(b); });
  return scene;
}

Result<PurScene, std::string> build_pur_scene(std::span<const std::uint8_t> file) {
  auto rows = scan_sqlite_table_rows(file);
  if (!rows) return Err{std::move(rows).error()};
  return build_pur_scene(*rows);
}

}  // namespace lumora::pur_import
