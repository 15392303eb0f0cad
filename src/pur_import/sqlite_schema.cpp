// The schema on page 1 and each table's own b-tree: rows by column name,
// which holds whatever order a build declared its columns in.
#include <algorithm>
#include <cctype>
#include <unordered_set>

#include "base/utf8.hpp"
#include "pur_import/sqlite.hpp"

namespace lumora::pur_import {

namespace {

constexpr std::uint8_t LEAF = 13;
constexpr std::uint8_t INTERIOR = 5;
constexpr std::uint64_t FIRST_PAGE_HEADER = 100;

std::uint32_t read16(const DbImage& img, std::uint64_t off) {
  return (std::uint32_t(img.at(off)) << 8) | img.at(off + 1);
}
std::uint32_t read32(const DbImage& img, std::uint64_t off) {
  return (read16(img, off) << 16) | read16(img, off + 2);
}

// Walks the table b-tree from `root` in key order and hands on every leaf
// cell's offset. Each page is visited at most once; false when a page was
// missing, of another type, met twice or too full to be real.
template <class OnCell>
bool walk_table_btree(const BoardDatabase& db, std::uint32_t root, OnCell on_cell) {
  const DbImage& img = db.image;
  const DbGeometry& g = db.geometry;
  bool complete = true;
  std::unordered_set<std::uint32_t> visited;
  std::vector<std::uint32_t> stack{root};
  while (!stack.empty()) {
    const std::uint32_t page = stack.back();
    stack.pop_back();
    if (page == 0 || page > g.pageCount || !visited.insert(page).second) {
      complete = false;
      continue;
    }
    const std::uint64_t start = (std::uint64_t(page) - 1) * g.pageSize;
    const std::uint64_t hdr = start + (page == 1 ? FIRST_PAGE_HEADER : 0);
    const std::uint8_t type = img.at(hdr);
    const std::uint64_t count = read16(img, hdr + 3);
    if ((type != LEAF && type != INTERIOR) || count > g.pageSize / 2) {
      complete = false;
      continue;
    }
    const std::uint64_t pointers = hdr + (type == LEAF ? 8 : 12);
    if (pointers + 2 * count > start + g.pageSize) {
      complete = false;
      continue;
    }
    if (type == LEAF) {
      for (std::uint64_t c = 0; c < count; ++c) {
        const std::uint64_t ptr = read16(img, pointers + 2 * c);
        if (ptr < 8 || ptr >= g.pageSize) {
          complete = false;
          continue;
        }
        on_cell(start + ptr);
      }
      continue;
    }
    // Right-most child last: pushed first.
    stack.push_back(read32(img, hdr + 8));
    for (std::uint64_t c = count; c-- > 0;) {
      const std::uint64_t ptr = read16(img, pointers + 2 * c);
      if (ptr < 8 || ptr + 4 > g.pageSize) {
        complete = false;
        continue;
      }
      stack.push_back(read32(img, start + ptr));
    }
  }
  return complete;
}

struct Token {
  std::string text;
  bool word = false;  // identifier, keyword or quoted name
};

std::vector<Token> tokenize(std::string_view sql) {
  std::vector<Token> out;
  std::size_t i = 0;
  auto is_word = [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$' || static_cast<unsigned char>(c) >= 0x80;
  };
  while (i < sql.size()) {
    const char c = sql[i];
    if (std::isspace(static_cast<unsigned char>(c))) {
      ++i;
    } else if (sql.substr(i, 2) == "--") {
      const std::size_t nl = sql.find('\n', i);
      i = nl == std::string_view::npos ? sql.size() : nl + 1;
    } else if (sql.substr(i, 2) == "/*") {
      const std::size_t e = sql.find("*/", i + 2);
      i = e == std::string_view::npos ? sql.size() : e + 2;
    } else if (c == '"' || c == '`' || c == '[' || c == '\'') {
      const char close = c == '[' ? ']' : c;
      std::string text;
      std::size_t j = i + 1;
      for (; j < sql.size(); ++j) {
        if (sql[j] == close) {
          if (close != ']' && j + 1 < sql.size() && sql[j + 1] == close) {
            text += close;
            ++j;
            continue;
          }
          break;
        }
        text += sql[j];
      }
      out.push_back({std::move(text), c != '\''});
      i = j + 1;
    } else if (is_word(c)) {
      std::size_t j = i;
      while (j < sql.size() && is_word(sql[j])) ++j;
      out.push_back({std::string(sql.substr(i, j - i)), true});
      i = j;
    } else {
      out.push_back({std::string(1, c), false});
      ++i;
    }
  }
  return out;
}

bool is_kw(const Token& t, std::string_view kw) { return t.word && ascii_iequal(t.text, kw); }

bool is_column_constraint_start(const Token& t) {
  static constexpr std::string_view WORDS[] = {"CONSTRAINT", "PRIMARY", "NOT",        "NULL",      "UNIQUE", "CHECK",
                                               "DEFAULT",    "COLLATE", "REFERENCES", "GENERATED", "AS"};
  return std::any_of(std::begin(WORDS), std::end(WORDS), [&](std::string_view w) { return is_kw(t, w); });
}

bool is_table_constraint_start(const Token& t) {
  static constexpr std::string_view WORDS[] = {"CONSTRAINT", "PRIMARY", "UNIQUE", "CHECK", "FOREIGN"};
  return std::any_of(std::begin(WORDS), std::end(WORDS), [&](std::string_view w) { return is_kw(t, w); });
}

// Whether the tokens hold PRIMARY KEY, not followed by DESC (which makes an
// INTEGER column an ordinary one).
bool has_ascending_primary_key(std::span<const Token> tokens) {
  for (std::size_t i = 0; i + 1 < tokens.size(); ++i)
    if (is_kw(tokens[i], "PRIMARY") && is_kw(tokens[i + 1], "KEY"))
      return !(i + 2 < tokens.size() && is_kw(tokens[i + 2], "DESC"));
  return false;
}

}  // namespace

std::optional<TableShape> parse_create_table(std::string_view sql) {
  const std::vector<Token> t = tokenize(sql);
  std::size_t i = 0;
  if (i >= t.size() || !is_kw(t[i++], "CREATE")) return std::nullopt;
  if (i < t.size() && (is_kw(t[i], "TEMP") || is_kw(t[i], "TEMPORARY"))) ++i;
  if (i >= t.size() || !is_kw(t[i++], "TABLE")) return std::nullopt;
  if (i + 2 < t.size() && is_kw(t[i], "IF") && is_kw(t[i + 1], "NOT") && is_kw(t[i + 2], "EXISTS")) i += 3;
  if (i >= t.size() || !t[i].word) return std::nullopt;
  ++i;
  if (i + 1 < t.size() && t[i].text == "." && !t[i].word) i += 2;  // schema-qualified name
  if (i >= t.size() || t[i].word || t[i].text != "(") return std::nullopt;
  ++i;

  // Definitions split at top-level commas up to the closing parenthesis.
  std::vector<std::vector<Token>> defs(1);
  int depth = 0;
  bool closed = false;
  for (; i < t.size(); ++i) {
    const Token& tok = t[i];
    if (!tok.word && tok.text == "(") ++depth;
    if (!tok.word && tok.text == ")") {
      if (depth == 0) {
        closed = true;
        ++i;
        break;
      }
      --depth;
    }
    if (depth == 0 && !tok.word && tok.text == ",") {
      defs.emplace_back();
      continue;
    }
    defs.back().push_back(tok);
  }
  if (!closed) return std::nullopt;
  for (; i + 1 < t.size(); ++i)
    if (is_kw(t[i], "WITHOUT") && is_kw(t[i + 1], "ROWID")) return std::nullopt;

  TableShape shape;
  std::vector<std::string> types;
  std::optional<std::string> table_key;  // PRIMARY KEY (one column) as a table constraint
  for (const auto& def : defs) {
    if (def.empty()) return std::nullopt;
    if (is_table_constraint_start(def[0])) {
      for (std::size_t k = 0; k + 4 < def.size(); ++k)
        if (is_kw(def[k], "PRIMARY") && is_kw(def[k + 1], "KEY") && def[k + 2].text == "(" && def[k + 3].word &&
            def[k + 4].text == ")")
          table_key = def[k + 3].text;
      continue;
    }
    if (!def[0].word) return std::nullopt;
    std::string type;
    std::size_t k = 1;
    for (; k < def.size() && def[k].word && !is_column_constraint_start(def[k]); ++k)
      type += (type.empty() ? "" : " ") + def[k].text;
    if (ascii_iequal(type, "INTEGER") && has_ascending_primary_key(std::span(def).subspan(k)))
      shape.rowidAlias = shape.columns.size();
    shape.columns.push_back(def[0].text);
    types.push_back(std::move(type));
  }
  if (shape.columns.empty()) return std::nullopt;
  if (!shape.rowidAlias && table_key) {
    for (std::size_t c = 0; c < shape.columns.size(); ++c)
      if (ascii_iequal(shape.columns[c], *table_key) && ascii_iequal(types[c], "INTEGER")) shape.rowidAlias = c;
  }
  return shape;
}

std::optional<std::vector<SqliteTable>> read_sqlite_tables(const BoardDatabase& db,
                                                          std::span<const ColumnName> leftInFile) {
  struct SchemaTable {
    std::string name;
    std::uint32_t root = 0;
    TableShape shape;
  };
  std::vector<SchemaTable> schema;
  bool any_schema_row = false;
  walk_table_btree(db, 1, [&](std::uint64_t cell) {
    auto row = decode_table_cell(db, cell);
    if (!row || row->values.size() < 5) return;
    const auto* type = std::get_if<SqlText>(&row->values[0]);
    const auto* name = std::get_if<SqlText>(&row->values[1]);
    const auto* root = std::get_if<std::int64_t>(&row->values[3]);
    const auto* sql = std::get_if<SqlText>(&row->values[4]);
    if (!type || !name) return;
    any_schema_row = true;
    if (type->bytes != "table" || !root || !sql || *root <= 0 || *root > 0xFFFFFFFFll) return;
    if (name->bytes.rfind("sqlite_", 0) == 0) return;
    auto shape = parse_create_table(sql->bytes);
    if (!shape) return;
    schema.push_back({name->bytes, static_cast<std::uint32_t>(*root), std::move(*shape)});
  });
  if (!any_schema_row) return std::nullopt;

  std::vector<SqliteTable> tables;
  tables.reserve(schema.size());
  for (auto& s : schema) {
    SqliteTable table;
    table.name = std::move(s.name);
    table.columns = s.shape.columns;
    const std::size_t width = table.columns.size();
    std::vector<bool> left(width, false);
    for (const ColumnName& c : leftInFile)
      if (ascii_iequal(c.table, table.name))
        for (std::size_t i = 0; i < width; ++i) left[i] = left[i] || ascii_iequal(c.column, table.columns[i]);
    const bool release = db.releasePages && std::find(left.begin(), left.end(), true) != left.end();
    table.complete = walk_table_btree(db, s.root, [&](std::uint64_t cell) {
      auto row = decode_whole_table_cell(db, cell, left);
      if (release) db.releasePages();
      if (!row) return;
      row->values.resize(width);
      if (s.shape.rowidAlias && std::holds_alternative<std::monostate>(row->values[*s.shape.rowidAlias]))
        row->values[*s.shape.rowidAlias] = row->rowid;
      table.rows.push_back(std::move(*row));
    });
    tables.push_back(std::move(table));
  }
  return tables;
}

}  // namespace lumora::pur_import
