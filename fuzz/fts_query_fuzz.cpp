// Free text through the search's full-text compiler into a real FTS5 MATCH
// on an in-memory database. The first byte picks includeInferred and how
// many tag ids follow (split off the end at NUL bytes). Any engine error
// is a failure: the compiler must only ever write what FTS5 accepts. Equal
// terms must come once, and the caps must hold for what is let through.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "db/sqlite.hpp"
#include "search/search.hpp"

namespace {

lumora::db::Connection& connection() {
  static lumora::db::Connection conn = [] {
    auto c = lumora::db::Connection::open_in_memory().value();
    auto r = c.exec(
        "CREATE TABLE entities(x);"
        "INSERT INTO entities VALUES (1), (2), (3);"
        "CREATE VIRTUAL TABLE entities_fts USING fts5(name, path, description, notes, sourceName, creator, "
        "contentTags, inferredTagsText, inferredDescription, inferredOcrText, tokenize='unicode61 remove_diacritics 2');"
        "INSERT INTO entities_fts(rowid, name, path, contentTags, inferredOcrText) VALUES "
        "(1, 'sunset beach', '/lib/Refs', '[\"a1b2-c3\"]', 'rock & roll'),"
        "(2, 'O''Brien portrait', '/lib', '[]', NULL), (3, 'café AND then', '/x', NULL, 'NOT near');");
    if (!r) std::abort();
    return c;
  }();
  return conn;
}

void run(const std::string& sql, const std::vector<lumora::db::Value>& params) {
  auto st = connection().prepare(sql);
  if (!st) std::abort();
  int i = 1;
  for (const auto& p : params)
    if (!st->bind(i++, p)) std::abort();
  for (;;) {
    auto more = st->step();
    if (!more) {
      std::fprintf(stderr, "rejected: %s\n", more.error().debug().c_str());
      for (const auto& p : params)
        if (const auto* s = std::get_if<std::string>(&p)) std::fprintf(stderr, "  param: %s\n", s->c_str());
      std::abort();
    }
    if (!*more) return;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const bool include_inferred = data[0] & 1;
  const unsigned tag_count = (data[0] >> 1) & 3;
  std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  std::vector<std::string> tags;
  for (unsigned t = 0; t < tag_count; ++t) {
    const auto cut = text.rfind('\0');
    if (cut == std::string::npos) break;
    tags.push_back(text.substr(cut + 1));
    text.resize(cut);
  }
  const auto terms = lumora::search::parse_fts_terms(text);
  for (const auto* list : {&terms.positive, &terms.negative})
    if (std::set<std::string>(list->begin(), list->end()).size() != list->size()) std::abort();
  if (!lumora::search::free_text_refusal(text) &&
      (text.size() > lumora::search::MAX_QUERY_BYTES ||
       terms.positive.size() + terms.negative.size() > lumora::search::MAX_QUERY_TERMS))
    std::abort();
  const auto part = lumora::search::plan_full_text(text, include_inferred, tags);
  if (!part.match.empty())
    run("SELECT rowid FROM entities_fts WHERE entities_fts MATCH ?1", {lumora::db::Value(part.match)});
  if (part.condition) run("SELECT count(*) FROM entities WHERE " + *part.condition, part.params);
  return 0;
}
