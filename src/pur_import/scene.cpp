/*
 * Builds a scene from a board's database in one of two ways. build_pur_scene on the file first
 * reads the tables the schema names and hands them to build_pur_scene_by_name; if that gives
 * nothing, it scans for loose rows and sorts them by shape. Both ways collect item rows and kind
 * rows in separate maps keyed by rowid, because the two halves of an item can turn up in either
 * order. join_and_sort then pairs them and puts them in stacking order, so it has to run after all
 * rows are read.
 */
#include "pur_import/scene.hpp"

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "base/utf8.hpp"
#include "metadata/text.hpp"

namespace lumora::pur_import {

namespace {

using Values = std::vector<SqlValue>;

// These three index without a bounds check, so a caller must test the row's number of values
// first.
bool is_null(const Values& v, std::size_t i) { return std::holds_alternative<std::monostate>(v[i]); }
const std::int64_t* integer(const Values& v, std::size_t i) { return std::get_if<std::int64_t>(&v[i]); }
const SqlText* text(const Values& v, std::size_t i) { return std::get_if<SqlText>(&v[i]); }

// A null or a text gives the fallback; an integer is widened to double.
double number_or(const Values& v, std::size_t i, double fallback) {
  if (const auto* n = integer(v, i)) return static_cast<double>(*n);
  if (const auto* d = std::get_if<double>(&v[i])) return *d;
  return fallback;
}

// The board writes the file's own extension ("tif", "jfif", ...) or the
// detected format; the type is decided from the bytes, so any short text
// without control bytes will do.
bool is_format_text(std::string_view s) {
  // The length is counted in bytes, so 16 passes and 17 does not. The cast keeps bytes from 0x80
  // up from counting as negative, and so as control bytes, where char is signed.
  if (s.empty() || s.size() > 16) return false;
  return std::none_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; });
}

// A stored picture size: a positive finite number of pixels.
std::optional<double> stored_size(std::optional<double> v) {
  // Sizes below 1 or from 1e7 up are treated as not stored: 640 is kept, 0.5 and 0 give nothing.
  if (v && std::isfinite(*v) && *v >= 1 && *v < 1e7) return v;
  return std::nullopt;
}

// Checks the bounds itself, because a picture row is accepted from 6 values on while its size is
// looked for at positions 7 and 8.
std::optional<double> number_at(const Values& v, std::size_t i) {
  if (i >= v.size()) return std::nullopt;
  if (const auto* n = integer(v, i)) return static_cast<double>(*n);
  if (const auto* d = std::get_if<double>(&v[i])) return *d;
  return std::nullopt;
}

// The size the picture was stored at: the clip and the image transform are
// in its pixels, whatever file is placed later.
void stored_picture_size(const Values& v, std::size_t w, std::size_t h, PurImageData& data) {
  data.width = stored_size(number_at(v, w));
  data.height = stored_size(number_at(v, h));
}

// -1 is let through as a side without a fixed size; note_size accepts it as half of a pair but
// leaves that side unset.
bool usable_size(double v) { return std::isfinite(v) && std::fabs(v) < 1e7 && (v >= 1 || v == -1); }

// Where the two numbers start in the bytes is not known, so each offset is tried and the first
// usable pair ends the search. The pair 200, -1 sets the width to 200 and leaves the height unset;
// 20 bytes allow offsets 0 to 4.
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

// Slides over the bytes like note_size, here for four big-endian doubles in a row. The corner may
// be negative, but both sides must exceed 1, so a run of zero bytes is never taken for a view.
// Fewer than 32 bytes give nothing.
std::optional<PurViewRect> view_rect(const std::string& bytes) {
  auto ok = [](double v) { return std::isfinite(v) && std::fabs(v) < 1e12; };
  for (std::size_t off = 0; off + 32 <= bytes.size(); ++off) {
    const double x = read_be_double(bytes, off), y = read_be_double(bytes, off + 8);
    const double w = read_be_double(bytes, off + 16), h = read_be_double(bytes, off + 24);
    if (ok(x) && ok(y) && ok(w) && ok(h) && w > 1 && h > 1) return PurViewRect{x, y, w, h};
  }
  return std::nullopt;
}

// The half of an item that all kinds share, held until its kind row is found under the same rowid.
// The defaults stand where the row has no usable value.
struct ItemRow {
  std::int64_t parentId = -1;
  std::optional<std::string> name;
  std::optional<PurTransform> transform;
  double z = 0, opacity = 1;
};

template <class Map>
using KindMap = std::unordered_map<std::int64_t, Map>;

// Moves the names out of `items`, so that map is spent afterwards. Where a rowid has several kind
// rows, the order of the tests decides: picture, note, drawing, group.
void join_and_sort(PurScene& scene, KindMap<ItemRow>& items, const KindMap<PurImageItem>& images,
                   const KindMap<PurTextItem>& notes, const KindMap<PurDrawingItem>& drawings,
                   const KindMap<PurGroupItem>& groups) {
  scene.items.reserve(items.size());
  for (auto& [id, row] : items) {
    // The group is only a placeholder: each branch below replaces it or drops the item.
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
      // An item without a kind row is left out of the scene, though it still counts in itemRows.
      continue;
    }
    scene.items.push_back(std::move(item));
  }
  // Equal z in id order. A NaN z, which compares with nothing and would
  // break the sort's ordering, stacks as the default 0.
  auto key = [](const PurItem& i) { return std::pair(std::isnan(i.z) ? 0.0 : i.z, i.id); };
  // The map's order is arbitrary, so the id is needed to make the result repeatable. Items (z 1,
  // id 7), (z NaN, id 3) and (z 0, id 5) come out as 3, 5, 7.
  std::sort(scene.items.begin(), scene.items.end(),
            [&](const PurItem& a, const PurItem& b) { return key(a) < key(b); });
}

}  // namespace

std::optional<std::string> nonblank_text_column(const SqlValue* value) {
  if (!value) return std::nullopt;
  const auto* t = std::get_if<SqlText>(value);
  if (!t) return std::nullopt;
  std::string s = decode_utf8_lossy(t->bytes);
  // Trimming serves only the test; the text is returned with its outer white space.
  if (metadata::trim_unicode_ws(s).empty()) return std::nullopt;
  return s;
}

// Each row goes through the shape tests in turn, and the first that fits claims it with
// `continue`. The null that many tests ask for is where SQLite leaves an INTEGER PRIMARY KEY
// column empty in the record, since its value is the rowid. If a rowid comes up twice for one
// kind, the later row replaces the earlier.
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
    // A picture needs an integer at position 1 and an item row a null there, so a row of 9 values
    // cannot pass for both. dataColumn keeps its default on this path.
    if (n >= 6 && is_null(v, 0) && integer(v, 1) && text(v, 4) && is_format_text(text(v, 4)->bytes) && text(v, 5) &&
        text(v, 5)->bytes.size() == 32) {
      PurImageData data;
      data.format = decode_utf8_lossy(text(v, 4)->bytes);
      data.hash = decode_utf8_lossy(text(v, 5)->bytes);
      data.source = nonblank_text_column(&v[3]);
      data.cellOffset = row.cellOffset;
      stored_picture_size(v, 7, 8, data);
      scene.images[row.rowid] = std::move(data);
      continue;
    }
    // A linked picture has a path and no checksum (nor bytes).
    if (n >= 6 && is_null(v, 0) && integer(v, 1) && *integer(v, 1) == PUR_LINKED_SOURCE_TYPE && text(v, 4) &&
        is_format_text(text(v, 4)->bytes) && (is_null(v, 5) || (text(v, 5) && text(v, 5)->bytes.empty()))) {
      // Without a path there is nothing to link to, so the row goes on to the later tests.
      if (auto source = nonblank_text_column(&v[3])) {
        PurImageData data;
        data.format = decode_utf8_lossy(text(v, 4)->bytes);
        data.source = std::move(source);
        data.cellOffset = row.cellOffset;
        data.linked = true;
        stored_picture_size(v, 7, 8, data);
        scene.images[row.rowid] = std::move(data);
        continue;
      }
    }
    if (n == 9 && is_null(v, 1)) {
      const auto xf = sql_value_to_text(v[3]);
      const auto extra = sql_value_to_text(v[4]);
      if (xf && xf->size() >= 9 && extra && !extra->empty()) {
        ItemRow item;
        // A parent that is not an integer leaves parentId at -1.
        if (const auto* p = integer(v, 0)) item.parentId = *p;
        item.name = nonblank_text_column(&v[2]);
        item.transform = find_qtransform(*xf);
        item.z = number_or(v, 5, 0);
        item.opacity = number_or(v, 6, 1);
        items[row.rowid] = std::move(item);
        // Counted when the row is recognised, before it is known whether a kind row exists for it.
        ++scene.itemRows;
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
        // A picture id that is not an integer leaves imageId at -1, but the item is still kept.
        if (const auto* id = integer(v, 0)) image.imageId = *id;
        image.innerTransform = find_qtransform(*inner);
        image.clipPath = std::move(*clip);
        images[row.rowid] = std::move(image);
        continue;
      }
    }
    // Comes last because it is the loosest test. If view_rect finds nothing, the view stays unset
    // and a later row can still supply it.
    if (!scene.view && n >= 3 && text(v, 2) && text(v, 2)->bytes.find('.') != std::string::npos) {
      if (auto bytes = sql_value_to_text(v[1])) scene.view = view_rect(*bytes);
    }
  }

  join_and_sort(scene, items, images, notes, drawings, groups);
  return scene;
}

namespace {

// A table's columns by name (SQL names ignore ASCII case).
class NamedColumns {
 public:
  // Keeps a reference only, so the table must outlive this object.
  explicit NamedColumns(const SqliteTable& t) : table_(t) {}
  std::optional<std::size_t> index(std::string_view name) const {
    for (std::size_t i = 0; i < table_.columns.size(); ++i)
      if (ascii_iequal(table_.columns[i], name)) return i;
    return std::nullopt;
  }
  bool has_all(const std::vector<std::string_view>& names) const {
    return std::all_of(names.begin(), names.end(), [&](std::string_view n) { return index(n).has_value(); });
  }

 private:
  const SqliteTable& table_;
};

// A row can hold fewer values than its table has columns, as SQLite leaves rows written before an
// added column short. Both that and an unknown column give null, which std::get_if and
// nonblank_text_column accept, so callers need no test of their own.
const SqlValue* value_of(const RawSqliteRow& row, std::optional<std::size_t> column) {
  return column && *column < row.values.size() ? &row.values[*column] : nullptr;
}
std::optional<std::string> bytes_of(const RawSqliteRow& row, std::optional<std::size_t> column) {
  const SqlValue* v = value_of(row, column);
  return v ? sql_value_to_text(*v) : std::nullopt;
}
std::optional<double> number_of(const RawSqliteRow& row, std::optional<std::size_t> column) {
  const SqlValue* v = value_of(row, column);
  if (!v) return std::nullopt;
  if (const auto* n = std::get_if<std::int64_t>(v)) return static_cast<double>(*n);
  if (const auto* d = std::get_if<double>(v)) return *d;
  return std::nullopt;
}

// The tables the scene is made of, under the names boards give them.
struct BoardTables {
  // The pointers lead into the caller's vector of tables, which must stay alive and unchanged.
  // Null stands for an absent optional table; the first three are set in each result of
  // find_board_tables.
  const SqliteTable* images = nullptr;
  const SqliteTable* items = nullptr;
  const SqliteTable* itemImages = nullptr;
  const SqliteTable* drawings = nullptr;
  const SqliteTable* notes = nullptr;
  const SqliteTable* groups = nullptr;
  const SqliteTable* metadata = nullptr;
};

const SqliteTable* table_named(const std::vector<SqliteTable>& tables, std::string_view name) {
  auto t = std::find_if(tables.begin(), tables.end(), [&](const SqliteTable& x) { return ascii_iequal(x.name, name); });
  return t == tables.end() ? nullptr : &*t;
}

// An optional table may be absent, but one that is present must be whole and have its columns. No
// items_notes just leaves `notes` null; an items_notes without "text" rejects the board, and the
// caller falls back to shapes.
std::optional<BoardTables> find_board_tables(const std::vector<SqliteTable>& tables) {
  struct Want {
    std::string_view name;
    std::vector<std::string_view> columns;
    const SqliteTable* BoardTables::*slot;
    bool required;
  };
  // Other columns (and columns a build adds) are not read.
  static const Want WANTS[] = {
      {"images", {"id", "source", "format", "checksum", "data"}, &BoardTables::images, true},
      {"items", {"id", "parent", "name", "transform", "z", "opacity"}, &BoardTables::items, true},
      {"items_images", {"id", "image", "image_transform", "image_bounds"}, &BoardTables::itemImages, true},
      {"items_drawings", {"id", "strokes"}, &BoardTables::drawings, false},
      {"items_notes", {"id", "fixed_size", "background_color", "text"}, &BoardTables::notes, false},
      {"items_groups", {"id", "background_color"}, &BoardTables::groups, false},
      {"metadata", {"scene_rect"}, &BoardTables::metadata, false},
  };
  BoardTables found;
  for (const Want& w : WANTS) {
    const SqliteTable* t = table_named(tables, w.name);
    if (!t && !w.required) continue;
    if (!t || !t->complete || !NamedColumns(*t).has_all(w.columns)) return std::nullopt;
    found.*w.slot = t;
  }
  return found;
}

// Compares addresses, so `t` must be an element of the same vector the board's tables were found
// in, not a copy.
bool is_board_table(const BoardTables& b, const SqliteTable& t) {
  return &t == b.images || &t == b.items || &t == b.itemImages || &t == b.drawings || &t == b.notes ||
         &t == b.groups || &t == b.metadata;
}

// The same test as at the end of the shape rules, and it does nothing once a view is set.
void view_test(PurScene& scene, const std::vector<SqlValue>& v) {
  if (scene.view || v.size() < 3 || !text(v, 2) || text(v, 2)->bytes.find('.') == std::string::npos) return;
  if (auto bytes = sql_value_to_text(v[1])) scene.view = view_rect(*bytes);
}

}  // namespace

std::optional<PurScene> build_pur_scene_by_name(const std::vector<SqliteTable>& tables) {
  const auto board = find_board_tables(tables);
  if (!board) return std::nullopt;
  PurScene scene;
  // Takes the table's full row count, so items lost in the join still show that the board had
  // content.
  scene.itemRows = board->items->rows.size();
  KindMap<ItemRow> items;
  KindMap<PurImageItem> images;
  KindMap<PurTextItem> notes;
  KindMap<PurDrawingItem> drawings;
  KindMap<PurGroupItem> groups;

  {
    const NamedColumns c(*board->images);
    // "source_type", "width" and "height" are not among the required columns; where one is
    // missing, the picture counts as not linked or has no stored size.
    const auto source = c.index("source"), format = c.index("format"), checksum = c.index("checksum"),
               data = c.index("data"), type = c.index("source_type"), width = c.index("width"),
               height = c.index("height");
    for (const auto& row : board->images->rows) {
      PurImageData d;
      const auto* f = std::get_if<SqlText>(value_of(row, format));
      const auto* h = std::get_if<SqlText>(value_of(row, checksum));
      d.format = f ? decode_utf8_lossy(f->bytes) : std::string();
      d.hash = h ? decode_utf8_lossy(h->bytes) : std::string();
      d.source = nonblank_text_column(value_of(row, source));
      d.cellOffset = row.cellOffset;
      // "data" is a required column, so its index has a value here. It may differ from the default
      // position when a build orders its columns otherwise.
      d.dataColumn = *data;
      const auto* t = std::get_if<std::int64_t>(value_of(row, type));
      d.linked = t && *t == PUR_LINKED_SOURCE_TYPE;
      d.width = stored_size(number_of(row, width));
      d.height = stored_size(number_of(row, height));
      scene.images[row.rowid] = std::move(d);
    }
  }
  {
    const NamedColumns c(*board->items);
    const auto parent = c.index("parent"), name = c.index("name"), xf = c.index("transform"), z = c.index("z"),
               opacity = c.index("opacity");
    for (const auto& row : board->items->rows) {
      ItemRow item;
      if (const auto* p = std::get_if<std::int64_t>(value_of(row, parent))) item.parentId = *p;
      item.name = nonblank_text_column(value_of(row, name));
      if (auto bytes = bytes_of(row, xf)) item.transform = find_qtransform(*bytes);
      item.z = number_of(row, z).value_or(0);
      item.opacity = number_of(row, opacity).value_or(1);
      items[row.rowid] = std::move(item);
    }
  }
  {
    const NamedColumns c(*board->itemImages);
    const auto image = c.index("image"), inner = c.index("image_transform"), clip = c.index("image_bounds");
    for (const auto& row : board->itemImages->rows) {
      PurImageItem item;
      if (const auto* id = std::get_if<std::int64_t>(value_of(row, image))) item.imageId = *id;
      if (auto bytes = bytes_of(row, inner)) item.innerTransform = find_qtransform(*bytes);
      // A missing clip becomes an empty path and the picture stays; the shape rules pass over such
      // a row.
      item.clipPath = bytes_of(row, clip).value_or(std::string());
      images[row.rowid] = std::move(item);
    }
  }
  if (board->drawings) {
    const auto strokes = NamedColumns(*board->drawings).index("strokes");
    // A drawing without strokes gets no entry, so its item drops out in the join.
    for (const auto& row : board->drawings->rows)
      if (auto bytes = bytes_of(row, strokes)) drawings[row.rowid] = PurDrawingItem{std::move(*bytes)};
  }
  if (board->notes) {
    const NamedColumns c(*board->notes);
    const auto size = c.index("fixed_size"), bg = c.index("background_color"), html = c.index("text");
    for (const auto& row : board->notes->rows) {
      const auto* h = std::get_if<SqlText>(value_of(row, html));
      // An empty note likewise takes its item out of the scene.
      if (!h || h->bytes.empty()) continue;
      PurTextItem note;
      note.html = decode_utf8_lossy(h->bytes);
      note_size(bytes_of(row, size), note);
      note.backgroundColor = nonblank_text_column(value_of(row, bg));
      notes[row.rowid] = std::move(note);
    }
  }
  if (board->groups) {
    const auto color = NamedColumns(*board->groups).index("background_color");
    for (const auto& row : board->groups->rows) groups[row.rowid] = PurGroupItem{nonblank_text_column(value_of(row, color))};
  }
  if (board->metadata) {
    const auto rect = NamedColumns(*board->metadata).index("scene_rect");
    // The first rectangle that can be read is kept; later rows are passed over.
    for (const auto& row : board->metadata->rows)
      if (auto bytes = bytes_of(row, rect); bytes && !scene.view) scene.view = view_rect(*bytes);
  }
  // A board without that table: the saved view by its shape, elsewhere.
  for (const auto& table : tables) {
    if (scene.view) break;
    if (is_board_table(*board, table)) continue;
    for (const auto& row : table.rows) view_test(scene, row.values);
  }

  join_and_sort(scene, items, images, notes, drawings, groups);
  return scene;
}

Result<PurScene, std::string> build_pur_scene(std::span<const std::uint8_t> file,
                                              std::function<void()> releasePages) {
  // `releasePages` is copied into this call and moved only afterwards, as the scan and the table
  // reads need it too.
  auto db = locate_sqlite_database(file, releasePages);
  if (!db) return Err{std::move(db).error()};
  db->releasePages = std::move(releasePages);
  // The pictures' bytes stay in the file until the resolver reads each.
  static constexpr ColumnName PICTURE_BYTES[] = {{"images", "data"}};
  std::uint64_t item_rows = 0;
  // An error here is not passed on: the scan below may still recover rows. Only a failure to
  // locate the database ends the reading with an error.
  if (auto tables = read_sqlite_tables(*db, PICTURE_BYTES)) {
    if (auto scene = build_pur_scene_by_name(*tables)) return std::move(*scene);
    // Remembered even though reading by name failed, for the count below.
    if (const SqliteTable* items = table_named(*tables, "items")) item_rows = items->rows.size();
  }
  PurScene scene = build_pur_scene(scan_sqlite_table_rows(*db));
  // If the items table has 40 rows and the scan recognises none, itemRows is 40 with no items, and
  // pur_scene_unread reports the board as not understood.
  scene.itemRows = std::max<std::uint64_t>(scene.itemRows, item_rows);
  return scene;
}

}  // namespace lumora::pur_import
