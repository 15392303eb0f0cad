// Search, layout, duplicate groups and similarity on a generated workspace
// (workspace_gen.hpp), against the sqlite3 shell where a figure is a ratio:
//   search_bench DIR [runs]
// DIR keeps the generated files between runs: search.sqlite (100,000
// entities) and fts.sqlite (1,000,000 images, names and paths only).
// Peak memory is read per measurement in a forked child: VmHWM after the
// work minus VmRSS before it (the database opened and warmed first).
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "base/base64.hpp"
#include "bench_common.hpp"
#include "db/commands/duplicates.hpp"
#include "db/speed_indexes.hpp"
#include "db/states.hpp"
#include "search/color_search.hpp"
#include "search/layout.hpp"
#include "search/search.hpp"
#include "search/signature_arrays.hpp"
#include "search/similarity.hpp"
#include "workspace_gen.hpp"

using namespace lumora;
using namespace lumora::bench;

namespace {

// Times search, layout, duplicate grouping and similarity on two generated databases and prints
// each figure beside a reference: the sqlite3 shell, an older form of the same query, or a bare
// loop over the same data. Helpers run reference statements in the shell and turn both sides into
// ordered id lists, so several sections check the rows as well as the time. Main creates the
// databases it lacks, then walks through numbered sections that the third argument can narrow
// down. The sections share the open main database and one seeded random source, so leaving a
// section out changes what later ones draw.
search::SearchFilter filter(const nlohmann::json& j) { return search::read_search_filter(j).value(); }

// Collects the samples of one measured operation; the percentiles are worked out on request, so
// samples may be added in any order. Most sections store milliseconds, while section 6 also uses
// one to hold ratios.
struct Timing {
  std::vector<double> ms;
  void add(double v) { ms.push_back(v); }
  double p50() const { return percentile(ms, 0.5); }
  double p95() const { return percentile(ms, 0.95); }
};

// Both readings of one operation's memory: resident (the mapped database
// pages the operation touched count here) and anonymous (its own heap).
std::string peak_text(const std::function<void()>& warm, const std::function<void()>& work) {
  // Resident and anonymous peaks come from two separate measurements, each given both closures.
  // The work must therefore be repeatable from the state that warm leaves: a closure that filled a
  // shared cache would no longer be cold the next time.
  char buf[96];
  std::snprintf(buf, sizeof buf, "%.1f MB resident, %.1f MB anonymous", peak_mb_beyond(warm, work),
                peak_anon_mb_beyond(warm, work));
  return buf;
}


// The ids a statement gives in the shell, in its order (the statement's
// select list swapped for "id" by the caller). The script is this process's
// own: two runs side by side once shared one name, and each read the other's
// statements. A statement the shell refuses stops the run with the shell's
// message, so no reference is dropped unseen.
std::vector<std::string> shell_ids(const std::filesystem::path& file, const std::string& sql) {
  const std::string pid = std::to_string(::getpid());
  const auto script = temp_base() / ("search_bench_ids_" + pid + ".sql");
  const auto errors = temp_base() / ("search_bench_ids_" + pid + ".err");
  // The temporary stream closes at the end of this statement, so the script is on disk before the
  // shell opens it.
  std::ofstream(script) << sql << ";\n";
  // With -bail the shell stops at the first failing statement, and -list prints a row as plain
  // text, so a single selected column gives one id per line. Error output goes to a file of its
  // own to keep it out of the ids.
  const std::string cmd = "sqlite3 -bail -list '" + file.string() + "' < '" + script.string() + "' 2> '" +
                          errors.string() + "'";
  std::vector<std::string> out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char line[512];
  while (std::fgets(line, sizeof line, p)) {
    std::string s(line);
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    out.push_back(std::move(s));
  }
  // pclose waits for the shell to finish, so the error file is complete when it is read next.
  const int status = pclose(p);
  std::ifstream err_in(errors);
  const std::string message((std::istreambuf_iterator<char>(err_in)), std::istreambuf_iterator<char>());
  std::filesystem::remove(script);
  std::filesystem::remove(errors);
  // Either sign is enough: a non-zero exit status, or anything on the error output even when the
  // status is 0.
  if (status != 0 || !message.empty()) {
    std::fprintf(stderr, "search_bench: the shell refused a reference statement (%s):\n%s\n", message.c_str(),
                 sql.c_str());
    std::exit(1);
  }
  return out;
}

// A free text as the interface sends it: relevance or newest first, capped.
search::SearchRequest free_text_request(const std::string& q, bool relevance, std::uint32_t limit) {
  // The filters stay empty and the scope unset, so the text, the workspace and the order alone
  // decide the answer. Sections 9 and 11 both build their requests here, which keeps their figures
  // comparable.
  search::SearchRequest rq;
  rq.query = q;
  rq.sort = relevance ? search::SearchSort{search::SearchSortField::Relevance, search::SearchSortDirection::Desc}
                      : search::SearchSort{search::SearchSortField::CreatedAt, search::SearchSortDirection::Desc};
  rq.workspaceId = "ws-1";
  rq.limit = limit;
  return rq;
}

// Keeps the order of the answer, so comparing the result with shell_ids checks the sorting as well
// as the set of rows. An element without an id throws.
std::vector<std::string> answer_ids(const std::string& answer) {
  std::vector<std::string> out;
  for (const auto& e : nlohmann::json::parse(answer)) out.push_back(e.at("id").get<std::string>());
  return out;
}

// Returns the text unchanged when from does not occur. Replacing only the first match matters for
// the statements with a WITH clause: their inner part begins with SELECT e.rowid, so the first
// SELECT e.* is the outer list, which is the one to swap for the id.
std::string replace_first(std::string s, const std::string& from, const std::string& to) {
  const auto at = s.find(from);
  if (at != std::string::npos) s.replace(at, from.size(), to);
  return s;
}


}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: search_bench DIR [runs] [sections, e.g. 1,3,4]\n");
    return 2;
  }
  const std::filesystem::path dir = argv[1];
  const int runs = argc > 2 ? std::atoi(argv[2]) : 5;
  // Which numbered sections run: all by default.
  const std::string only = argc > 3 ? std::string(",") + argv[3] + "," : std::string();
  // The commas on both sides keep numbers whole: for the argument 11 the text is ,11, and a search
  // for ,1, finds nothing, so section 1 stays off.
  const auto wanted = [&](int n) { return only.empty() || only.find("," + std::to_string(n) + ",") != std::string::npos; };
  std::filesystem::create_directories(dir);
  const auto main_file = dir / "search.sqlite";
  const auto fts_file = dir / "fts.sqlite";
  GeneratedWorkspace gen;
  // A file that exists is used as it is. After a change to the generator or its specification, the
  // file has to be deleted for the change to reach the measurements.
  if (!std::filesystem::exists(main_file)) {
    auto t0 = Clock::now();
    generate_workspace(main_file, WorkspaceSpec{});
    std::printf("generated %s in %.1f s\n", main_file.c_str(), ms_since(t0) / 1000);
  }
  // Only the full-text sections read the 1,000,000-row file.
  if (!std::filesystem::exists(fts_file) && (wanted(6) || wanted(9) || wanted(10) || wanted(11))) {
    WorkspaceSpec s;
    // Only images and their folders are generated here, without tags, links, groups or features,
    // because the full-text sections need names and paths and nothing else.
    s.images = 1000000, s.folders = 1000, s.canvases = 0, s.tags = 0, s.links = 0, s.groups = 0, s.features = false;
    auto t0 = Clock::now();
    generate_workspace(fts_file, s);
    std::printf("generated %s in %.1f s\n", fts_file.c_str(), ms_since(t0) / 1000);
  }
  auto db = db::WorkspaceDb::open(main_file).value();
  // A fixed seed makes the random requests the same from run to run, provided the same sections
  // are chosen with the same number of runs. Sections 2, 5 and 6 draw from it in turn.
  SplitMix r(7);
  const auto& words = bench_words();
  const nlohmann::json newest = {{"field", "createdAt"}, {"direction", "desc"}};

  // 1. Newest first, 10,000 rows written, against `sqlite3 -json`.
  if (wanted(1)) {
    search::SearchRequest rq;
    rq.sort = search::read_search_sort(newest).value();
    rq.workspaceId = "ws-1";
    // The conditions and the order come from the library's own builders, so the shell runs the
    // same filter as the search. The parameters are then written into the text, as the shell is
    // given a statement with nothing bound to it.
    auto where = search::compile_search_filters({}, "ws-1", std::nullopt, "");
    std::string joined;
    for (std::size_t i = 0; i < where.conditions.size(); ++i) joined += (i ? " AND " : "") + where.conditions[i];
    const std::string sql = inline_params(
        "SELECT * FROM entities WHERE " + joined +
            search::build_search_order_by(rq.sort.direction, rq.sort.field, false, "") + " LIMIT 10000",
        where.params, std::nullopt);
    Timing ours, shell;
    std::size_t bytes = 0;
    // Both sides run in the same pass, so a slow spell of the machine falls on both rather than on
    // one of them.
    for (int i = 0; i < runs; ++i) {
      auto t0 = Clock::now();
      auto out = search::run_search(*db, rq, nullptr);
      ours.add(ms_since(t0));
      bytes = out->size();
      shell.add(run_shell(main_file, {"-json"}, {sql}));
    }
    std::printf("db_search newest first, 10000 rows (%zu bytes): %.1f ms, sqlite3 -json %.1f ms, ratio %.2f "
                "(medians of %d)\n",
                bytes, ours.p50(), shell.p50(), ours.p50() / shell.p50(), runs);
    std::printf("  peak beyond the open database: %s\n",
                peak_text([&] { (void)search::run_search(*db, rq, nullptr); },
                               [&] { (void)search::run_search(*db, rq, nullptr); }).c_str());
  }

  // 2. Full-text prefix + tags + rating + file type, a mix of 50 requests.
  if (wanted(2)) {
    Timing t;
    // The number of requests grows in steps of five runs: 5 to 9 runs give 50 requests, 10 to 14
    // give 100, and fewer than five still give 50.
    for (int i = 0; i < 50 * std::max(1, runs / 5); ++i) {
      search::SearchRequest rq;
      // Cuts the word to its first four characters so that the text acts as a prefix: sunset
      // becomes suns. A shorter word stays whole.
      rq.query = words[std::size_t(r.below(long(words.size())))].substr(0, 4);
      rq.sort = search::read_search_sort(nlohmann::json{{"field", "relevance"}, {"direction", "desc"}}).value();
      rq.workspaceId = "ws-1";
      // Both tags are drawn independently out of 3000, so a request may now and then name the same
      // tag twice.
      rq.filters = {filter({{"type", "tags"}, {"include", {bench_id('t', r.below(3000)), bench_id('t', r.below(3000))}},
                            {"exclude", nlohmann::json::array()}}),
                    filter({{"type", "rating"}, {"operator", "gte"}, {"value", 2}}),
                    filter({{"type", "fileType"}, {"values", {"image"}}})};
      auto t0 = Clock::now();
      auto out = search::run_search(*db, rq, nullptr);
      t.add(ms_since(t0));
      if (!out) return 1;
    }
    std::printf("db_search prefix + tags + rating + fileType: p50 %.1f ms, p95 %.1f ms (%zu requests)\n", t.p50(),
                t.p95(), t.ms.size());
  }

  // 3. Layout descriptors, all content, 50,000 cells: ours (the index
  // walk), the sorting statement it replaces, and the shell running the
  // same columns in the same order (the walk's two statements, folders then
  // files, as the shell's best, and the sorting statements as they were).
  // Rows compared.
  if (wanted(3)) {
    search::LayoutRequest rq;
    rq.workspaceId = "ws-1";
    rq.sort = search::read_search_sort(newest).value();
    Timing t, statement, shell_walk, shell_sorting;
    std::size_t cells = 0, folders = 0;
    std::string answer;
    // Each pass runs the default form and then the sorting statement, and compares the two answers
    // byte for byte. A difference ends the program, since a time for a wrong answer would mean
    // nothing.
    for (int i = 0; i < runs; ++i) {
      auto t0 = Clock::now();
      auto out = search::run_layout(*db, rq, nullptr);
      t.add(ms_since(t0));
      answer = *out;
      t0 = Clock::now();
      auto old = search::run_layout(*db, rq, nullptr, search::SearchForm::Statement);
      statement.add(ms_since(t0));
      if (*old != *out) {
        std::fprintf(stderr, "search_bench: the layout walk answers otherwise than the sorting statement\n");
        return 1;
      }
    }
    // The ids are the reference for the shell's rows further down. The folder count is needed too:
    // the limit of the file statement depends on it, so this loop has to come before the
    // statements are built.
    std::vector<std::string> ours_ids;
    for (const auto& e : nlohmann::json::parse(answer)) {
      ours_ids.push_back(e.at("id").get<std::string>());
      folders += e.at("itemType") == "directory";
    }
    cells = ours_ids.size();
    const std::string group = std::string(db::SEARCH_GROUP_EXPR);
    // These conditions are written out by hand and must select the same rows as the layout
    // request. If the library's filter changes, this text has to follow, or the shell rows will be
    // reported as different.
    const std::string base = "deletedAt IS NULL AND workspaceId = 'ws-1' AND (kind = 'file' OR kind = 'directory')";
    // The walk names the order in which the sorting statement meets equal
    // times, read off that statement's plan as lumora reads it.
    const auto statements = [&](const std::string& list, bool walk) {
      std::string out;
      for (const bool folder_part : {true, false}) {
        const std::string w = base + (folder_part ? " AND kind = 'directory'" : " AND kind != 'directory'");
        // Folders may fill at most half of the cells, and files get what the folders left over.
        // With a limit of 50,000 and 1,000 folders in the answer, the folder statement stops at
        // 25,000 rows and the file statement at 49,000.
        const std::string lim =
            " LIMIT " + std::to_string(folder_part ? search::LAYOUT_LIMIT / 2 : search::LAYOUT_LIMIT - folders);
        const std::string sorting =
            "SELECT " + list + " FROM entities WHERE " + w + " ORDER BY " + group + " ASC, createdAt DESC" + lim;
        if (!walk) {
          out += sorting + ";\n";
          continue;
        }
        auto reader = db->checkout_reader();
        // Rows with equal createdAt may come back in an order that depends on the plan. The walk
        // has to spell that order out to match, and it falls back to ascending rowid when none can
        // be read from the plan.
        const auto ties = search::sorting_statement_ties(**reader, sorting, "entities");
        // INDEXED BY makes SQLite use this index or refuse the statement, so the figure cannot
        // silently come from another plan. The group is pinned to 0 for folders and above 0 for
        // files, which splits the rows just as the two kind conditions do.
        out += "SELECT " + list + " FROM entities INDEXED BY " + std::string(db::SPEED_CREATED_INDEX) + " WHERE " + w +
               " AND " + std::string(db::SPEED_LIVE_CONTENT) + " AND " + group + (folder_part ? " = 0" : " > 0") +
               " ORDER BY " + group + " ASC, createdAt DESC, " + ties.value_or("rowid ASC") + lim + ";\n";
      }
      return out;
    };
    const std::filesystem::path walk_sql = dir / "layout_walk.sql", sorting_sql = dir / "layout_sorting.sql";
    std::ofstream(walk_sql) << statements(search::layout_select_list(""), true);
    std::ofstream(sorting_sql) << statements(search::layout_select_list(""), false);
    const auto ids_of = [&](bool walk) {
      std::string sql = statements("id", walk);
      sql.pop_back();  // shell_ids adds its own ";\n"
      sql.pop_back();
      return shell_ids(main_file, sql);
    };
    // Both shell forms must return the same ids in the same order as the library. A mismatch does
    // not stop the run but adds a note to the printed line.
    const bool same = ids_of(true) == ours_ids && ids_of(false) == ours_ids;
    for (int i = 0; i < runs; ++i) {
      shell_walk.add(run_shell(main_file, SHELL_SETTINGS, {".read " + walk_sql.string()}));
      shell_sorting.add(run_shell(main_file, SHELL_SETTINGS, {".read " + sorting_sql.string()}));
    }
    std::printf("db_get_layout_descriptors, %zu cells: %.1f ms p50, %.1f ms p95; the sorting statement %.1f ms; the "
                "shell on the walk %.1f ms (ratio %.2f), on the sorting statements %.1f ms%s (of %d)\n",
                cells, t.p50(), t.p95(), statement.p50(), shell_walk.p50(), t.p50() / shell_walk.p50(),
                shell_sorting.p50(), same ? "" : " (SHELL ROWS DIFFER)", runs);
    std::printf("  peak beyond the open database: %s\n",
                peak_text([&] { (void)search::run_layout(*db, rq, nullptr); },
                               [&] { (void)search::run_layout(*db, rq, nullptr); }).c_str());
  }

  // 4. Duplicate groups of the hashed images: cold against the shell reading
  // the hash column, and warm.
  if (wanted(4)) {
    // The loader takes its database from a state, so the handle that is already open is placed in
    // one. No second connection pool has to be opened and warmed.
    db::WorkspaceDbState state;
    *state.cell->lock() = db;
    db::commands::DuplicateState cache;
    Timing cold, warm, shell;
    std::size_t members = 0;
    for (int i = 0; i < runs; ++i) {
      // Dropping the cached groups makes the first load below a cold one. The second load follows
      // with nothing written in between, so it measures the cache.
      db::commands::invalidate_duplicate_cache(cache, "ws-1");
      auto t0 = Clock::now();
      auto s = db::commands::load_duplicate_groups(state, cache, "ws-1");
      cold.add(ms_since(t0));
      members = (*s)->memberIds.size();
      t0 = Clock::now();
      (void)db::commands::load_duplicate_groups(state, cache, "ws-1");
      warm.add(ms_since(t0));
      // The shell only reads the ids and hashes and does no grouping. The ratio therefore says how
      // much the whole cold load costs compared with fetching its input.
      shell.add(run_shell(main_file, {"-batch"},
                          {"SELECT id, phash FROM entities WHERE workspaceId = 'ws-1' AND kind = 'file' AND fileType = "
                           "'image' AND phash IS NOT NULL AND phash != 'FAILED' AND deletedAt IS NULL"}));
    }
    std::printf("duplicate groups (%zu members): cold %.1f ms, sqlite3 phash column %.1f ms, ratio %.2f; warm %.2f ms\n",
                members, cold.p50(), shell.p50(), cold.p50() / shell.p50(), warm.p50());
    // Where the cold time goes: reading the hashed rows, then grouping them.
    Timing read, grouping;
    // The same two steps run directly here, past the cache, so no invalidation is needed between
    // passes.
    for (int i = 0; i < runs; ++i) {
      auto t0 = Clock::now();
      auto rows = db::commands::read_hashed_images(*db, "ws-1");
      read.add(ms_since(t0));
      t0 = Clock::now();
      auto groups = db::commands::group_duplicate_rows(*rows);
      grouping.add(ms_since(t0));
      // An empty result ends the run, because the grouping time would then describe no work.
      if (groups.empty()) return 1;
    }
    std::printf("  cold parts: reading the hashed rows %.1f ms, grouping %.1f ms\n", read.p50(), grouping.p50());
    // db_search of the images that have a duplicate (newest first, every
    // member written), the groups warm, against the shell reading the same
    // rows by id.
    {
      auto snap = db::commands::load_duplicate_groups(state, cache, "ws-1");
      search::SearchRequest rq;
      rq.sort = search::read_search_sort(nlohmann::json{{"field", "createdAt"}, {"direction", "desc"}}).value();
      rq.workspaceId = "ws-1";
      rq.filters.push_back(search::filter::Duplicate{true});
      std::string ids = "(";
      // Builds a list such as ('a','b'). A length above 1 means that an id already follows the
      // opening bracket, so a comma is needed.
      for (const auto& id : (*snap)->memberIds) ids += (ids.size() > 1 ? ",'" : "'") + id + "'";
      ids += ")";
      const std::string sql = "SELECT * FROM entities WHERE workspaceId = 'ws-1' AND deletedAt IS NULL AND id IN " + ids;
      const std::filesystem::path sql_file = main_file.parent_path() / "duplicates.sql";
      std::ofstream(sql_file) << sql << ";\n";
      Timing ours, sh;
      std::size_t bytes = 0;
      for (int i = 0; i < runs; ++i) {
        auto t0 = Clock::now();
        // The snapshot loaded above is passed in, so the duplicate filter has its groups ready and
        // the time covers the search alone.
        auto out = search::run_search(*db, rq, *snap);
        ours.add(ms_since(t0));
        bytes = out ? out->size() : 0;
        sh.add(run_shell(main_file, {"-json"}, {".read " + sql_file.string()}));
      }
      std::printf("  db_search of the images with a duplicate, groups warm (%zu bytes): %.1f ms, sqlite3 -json of the "
                  "rows by id %.1f ms, ratio %.2f\n",
                  bytes, ours.p50(), sh.p50(), ours.p50() / sh.p50());
    }
    std::printf("  peak beyond the open database (cold): %s\n",
                peak_text([&] { (void)db::commands::read_duplicate_signature(*db, "ws-1"); },
                               [&] {
                                 // A new cache for each measurement keeps the load cold. With the
                                 // shared one, the groups held from the loops above would be
                                 // returned and the peak would show next to nothing.
                                 db::commands::DuplicateState fresh;
                                 (void)db::commands::load_duplicate_groups(state, fresh, "ws-1");
                               }).c_str());
  }

  // 5. Colour, visual and perceptual-hash similarity over the 90,000 images:
  // the statement's rows (as before), the arrays read once (cold) and held
  // (warm), against a bare C++ scan of the same arrays (the floor) and the
  // shell reading the signature column; answers compared with the rows.
  if (wanted(5)) {
    Timing colour_rows, visual_rows, phash_rows, colour, visual, phash, colour_floor, visual_floor, phash_floor;
    Timing visual_read, hash_read, shell_visual, shell_phash;
    bool equal = true;
    // Compares ids and distances position by position, without a tolerance: both ways of computing
    // are expected to give identical doubles and the same order. A failed query on either side
    // counts as different.
    const auto same = [&](const auto& a, const auto& b) {
      if (!a || !b) return false;
      if (a->size() != b->size()) return false;
      for (std::size_t i = 0; i < a->size(); ++i)
        if ((*a)[i].id != (*b)[i].id || (*a)[i].distance != (*b)[i].distance) return false;
      return true;
    };
    const std::string visual_sql(search::CANDIDATES_SQL), phash_sql(search::PHASH_CANDIDATES_SQL);
    // The shell has no values bound, so the workspace id is written in place of the placeholder.
    // The two statements spell theirs differently, one as ? and the other as ?1.
    const std::string shell_visual_sql = replace_first(visual_sql, "?", "'ws-1'");
    const std::string shell_phash_sql = replace_first(phash_sql, "?1", "'ws-1'");
    const search::Hsv8 target_colour = search::parse_target_hex("#d08030").value();
    auto target_hash = base64_decode("AAAAAAA=").value();
    std::size_t visual_bytes = 0, hash_bytes = 0, visual_rows_n = 0, hash_rows_n = 0;
    // The sums of the floor loops end up in this volatile. Without a visible use of the results,
    // the optimizer could remove the loops and the floor would read as almost zero.
    volatile double sink = 0;
    for (int i = 0; i < runs; ++i) {
      const std::string target = bench_id('i', r.below(90000));
      // The hash floor further down repeats the 2 and the 10 of this query as its lower and upper
      // bound, so a change here has to be made there as well.
      search::PhashQuery q{"AAAAAAA=", "ws-1", 10, 200, 2, std::nullopt};
      auto t0 = Clock::now();
      auto cr = search::find_images_by_color_rows(*db, "#d08030", "ws-1", 50, std::nullopt);
      colour_rows.add(ms_since(t0));
      t0 = Clock::now();
      auto vr = search::find_visually_similar_rows(*db, target, "ws-1", 200, std::nullopt, std::nullopt);
      visual_rows.add(ms_since(t0));
      t0 = Clock::now();
      auto pr = search::find_similar_by_phash_rows(*db, q);
      phash_rows.add(ms_since(t0));

      t0 = Clock::now();
      // Reads the signatures directly and times that step alone. The untimed searches a few lines
      // on then put the arrays in place for the warm figures.
      auto vs = search::read_visual_signatures(*db, "ws-1");
      visual_read.add(ms_since(t0));
      t0 = Clock::now();
      auto hs = search::read_hash_signatures(*db, "ws-1");
      hash_read.add(ms_since(t0));
      if (!vs || !hs) return 1;
      visual_bytes = (*vs)->bytes(), hash_bytes = (*hs)->bytes();
      visual_rows_n = (*vs)->ids.size(), hash_rows_n = (*hs)->ids.size();

      (void)search::find_images_by_color(*db, "#d08030", "ws-1", 1, std::nullopt);  // holds the arrays
      (void)search::find_similar_by_phash(*db, q);
      t0 = Clock::now();
      auto c = search::find_images_by_color(*db, "#d08030", "ws-1", 50, std::nullopt);
      colour.add(ms_since(t0));
      t0 = Clock::now();
      auto v = search::find_visually_similar(*db, target, "ws-1", 200, std::nullopt, std::nullopt);
      visual.add(ms_since(t0));
      t0 = Clock::now();
      auto p = search::find_similar_by_phash(*db, q);
      phash.add(ms_since(t0));
      // One differing answer in any pass keeps this false to the end, so the printed verdict
      // covers the whole section and not just the last target.
      equal = equal && same(c, cr) && same(v, vr) && same(p, pr);

      // The floor: the distances over the arrays, nothing else.
      const auto& set = **vs;
      t0 = Clock::now();
      double acc = 0;
      for (std::size_t k = 0; k < set.features.size(); ++k) {
        // Computes each distance and applies the threshold but neither sorts nor builds an answer.
        // What the real search takes beyond this is the cost of ranking and returning rows.
        const double d = search::color_match_distance(target_colour, set.features[k]);
        if (d < search::COLOR_MATCH_THRESHOLD) acc += d;
      }
      colour_floor.add(ms_since(t0));
      // The result is dereferenced unchecked, so the target must be among the signatures read.
      const auto& tf = set.features[*search::find_signature(set, target)];
      t0 = Clock::now();
      for (std::size_t k = 0; k < set.features.size(); ++k) acc += search::visual_distance(tf, set.features[k]);
      visual_floor.add(ms_since(t0));
      const auto& hset = **hs;
      t0 = Clock::now();
      std::uint32_t near = 0;
      for (std::size_t k = 0; k < hset.ids.size(); ++k) {
        // The hashes lie end to end in one array, and hashEnd holds where each one stops. With
        // ends 8 and 16, the second hash covers bytes 8 to 15; the first starts at 0 because it
        // has no predecessor.
        const std::uint32_t from = k ? hset.hashEnd[k - 1] : 0;
        // Hashes of unequal length are compared over their shared leading bytes only, which also
        // keeps the loop inside both arrays. The distance is the number of differing bits: 1010
        // against 0011 differs in two places and adds 2.
        const std::size_t common = std::min<std::size_t>(hset.hashEnd[k] - from, target_hash.size());
        std::uint32_t d = 0;
        for (std::size_t b = 0; b < common; ++b)
          d += static_cast<std::uint32_t>(std::popcount(static_cast<unsigned>(hset.hashes[from + b] ^ target_hash[b])));
        near += d >= 2 && d <= 10;
      }
      phash_floor.add(ms_since(t0));
      // Stands after the last floor timer, so the volatile write is in none of the three figures.
      sink = sink + acc + near;

      shell_visual.add(run_shell(main_file, {"-batch"}, {shell_visual_sql}));
      shell_phash.add(run_shell(main_file, {"-batch"}, {shell_phash_sql}));
    }
    std::printf("similarity (medians of %d), answers %s the statement's rows:\n", runs,
                equal ? "equal to" : "DIFFER FROM");
    std::printf("  colour search: rows %.1f ms, arrays held %.2f ms, floor %.2f ms, ratio %.2f\n", colour_rows.p50(),
                colour.p50(), colour_floor.p50(), colour.p50() / colour_floor.p50());
    std::printf("  visual similarity: rows %.1f ms, arrays held %.2f ms, floor %.2f ms, ratio %.2f\n",
                visual_rows.p50(), visual.p50(), visual_floor.p50(), visual.p50() / visual_floor.p50());
    std::printf("  phash similarity: rows %.1f ms, arrays held %.2f ms, floor %.2f ms, ratio %.2f\n",
                phash_rows.p50(), phash.p50(), phash_floor.p50(), phash.p50() / phash_floor.p50());
    std::printf("  arrays read (after a write): signatures %.1f ms (%zu rows, %.1f MiB), hashes %.1f ms (%zu rows, "
                "%.1f MiB); sqlite3 signature column %.1f ms, hash column %.1f ms\n",
                visual_read.p50(), visual_rows_n, double(visual_bytes) / 1048576.0, hash_read.p50(), hash_rows_n,
                double(hash_bytes) / 1048576.0, shell_visual.p50(), shell_phash.p50());
    // Used as the warm step: the arrays are loaded before the baseline is taken, so the peaks that
    // follow show what a query needs on top of them. For the hash figure it is the work as well,
    // which repeats both queries on arrays already held.
    const auto held = [&] {
      (void)search::find_similar_by_phash(*db, {"AAAAAAA=", "ws-1", 10, 200, 2, {}});
      (void)search::find_images_by_color(*db, "#d08030", "ws-1", 1, {});
    };
    std::printf("  peak beyond the open database, arrays held: colour %s; visual %s; phash %s\n",
                peak_text(held, [&] { (void)search::find_images_by_color(*db, "#d08030", "ws-1", 50, {}); }).c_str(),
                peak_text(held,
                          [&] {
                            (void)search::find_visually_similar(*db, bench_id('i', 5), "ws-1", 200, {}, {});
                          })
                    .c_str(),
                peak_text(held, held).c_str());
    // Warms the database through the row-based query, which is the path that does without the
    // arrays. The memory of reading them then shows up in the work and not in the baseline.
    const auto rows_only = [&] { (void)search::find_similar_by_phash_rows(*db, {"AAAAAAA=", "ws-1", 10, 200, 2, {}}); };
    std::printf("  peak beyond the open database, arrays read: signatures %s; hashes %s\n",
                peak_text(rows_only, [&] { (void)search::read_visual_signatures(*db, "ws-1"); }).c_str(),
                peak_text(rows_only, [&] { (void)search::read_hash_signatures(*db, "ws-1"); }).c_str());
  }

  // 6. Full text at 1,000,000 rows, against the shell.
  if (wanted(6)) {
    auto big = db::WorkspaceDb::open(fts_file).value();
    Timing ours, shell;
    for (int i = 0; i < 20 * std::max(1, runs / 5); ++i) {
      search::SearchRequest rq;
      // The two words are drawn independently, so a request can hold the same word twice.
      rq.query = words[std::size_t(r.below(long(words.size())))] + " " + words[std::size_t(r.below(long(words.size())))];
      rq.sort = search::read_search_sort(nlohmann::json{{"field", "relevance"}, {"direction", "desc"}}).value();
      rq.workspaceId = "ws-1";
      auto t0 = Clock::now();
      auto out = search::run_search(*big, rq, nullptr);
      ours.add(ms_since(t0));
      if (!out) return 1;
      // Only the first five requests are repeated in the shell, which keeps the section short; the
      // percentiles of the library still cover every request.
      if (i < 5) {
        auto fts = search::plan_full_text(rq.query, true, {});
        auto where = search::compile_search_filters({}, "ws-1", std::nullopt, "e");
        std::string joined;
        for (std::size_t k = 0; k < where.conditions.size(); ++k) joined += (k ? " AND " : "") + where.conditions[k];
        const std::string sql = inline_params(
            "SELECT e.* FROM entities e JOIN entities_fts fts ON e.rowid = fts.rowid WHERE entities_fts MATCH ?1 AND " +
                joined + search::build_search_order_by(rq.sort.direction, rq.sort.field, true, "e") + " LIMIT 10000",
            where.params, db::Value(fts.match));
        // The search runs a second time just before the shell, so the pair is measured back to
        // back. The first run above has already read the pages both of them need.
        auto t1 = Clock::now();
        (void)search::run_search(*big, rq, nullptr);
        const double again = ms_since(t1);
        const double sh = run_shell(fts_file, {"-json"}, {sql});
        // Stores the quotient of one request and not a time. The printed figure is thus the median
        // of the ratios, which a single slow request hardly moves, and not the ratio of two
        // medians.
        shell.add(again / sh);
      }
    }
    std::printf("full text at 1,000,000 rows: p50 %.1f ms, p95 %.1f ms (%zu requests); against sqlite3 -json "
                "(ours / shell per request, median) %.2f\n",
                ours.p50(), ours.p95(), ours.ms.size(), percentile(shell.ms, 0.5));
  }

  // 7. A selection of 100,000 ids (every entity of the workspace) as
  // scope.ids, all rows written, against the shell running the same
  // statement with the ids written into its json_each.
  if (wanted(7)) {
    std::vector<std::string> ids;
    {
      auto reader = db->checkout_reader();
      // The random order keeps the selection from arriving sorted by rowid, so the search gains
      // nothing from ids that happen to follow the table.
      auto st = (*reader)->prepare("SELECT id FROM entities ORDER BY random()");
      while (*st->step()) ids.emplace_back(*st->get_text(0));
    }
    search::SearchRequest rq;
    rq.sort = search::read_search_sort(newest).value();
    rq.workspaceId = "ws-1";
    // The scope is optional and has to be given a value before its ids can be set.
    rq.scope = search::SearchScope{};
    rq.scope->ids = ids;
    // Matches the number of entities, so the limit cuts nothing off and the cost of writing each
    // selected row is included.
    rq.limit = 100000;
    auto where = search::compile_search_filters({}, "ws-1", rq.scope, "");
    std::string joined;
    for (std::size_t i = 0; i < where.conditions.size(); ++i) joined += (i ? " AND " : "") + where.conditions[i];
    const std::filesystem::path sql_file = dir / "scope_ids.sql";
    // With this many ids the statement is far too long to hand over comfortably as an argument, so
    // it goes into a file that the shell loads with .read.
    std::ofstream(sql_file) << inline_params("SELECT * FROM entities WHERE " + joined +
                                                 search::build_search_order_by(rq.sort.direction, rq.sort.field, false, "") +
                                                 " LIMIT 100000",
                                             where.params, std::nullopt)
                            << ";\n";
    Timing ours, shell;
    std::size_t bytes = 0;
    for (int i = 0; i < runs; ++i) {
      auto t0 = Clock::now();
      auto out = search::run_search(*db, rq, nullptr);
      ours.add(ms_since(t0));
      if (!out) return 1;
      bytes = out->size();
      shell.add(run_shell(main_file, {"-json"}, {".read " + sql_file.string()}));
    }
    std::printf("db_search scope.ids of %zu ids, all rows written (%zu bytes): %.1f ms, sqlite3 -json with the ids "
                "in json_each %.1f ms, ratio %.2f (medians of %d)\n",
                ids.size(), bytes, ours.p50(), shell.p50(), ours.p50() / shell.p50(), runs);
  }

  // 8. A free text of 100 words that holds only 2 distinct ones (both must
  // match, so rows come back), against the query of the 2 distinct words
  // alone, alternating.
  if (wanted(8)) {
    std::string distinct, repeated;
    // Picks the words at positions 0 and 7, wrapping around if the list is shorter than that.
    for (int w = 0; w < 2; ++w) distinct += (w ? " " : "") + words[std::size_t(w * 7) % words.size()];
    // Fifty copies of the two-word text give the 100 words. Word order stays the same throughout,
    // so only the repetition differs between the two requests.
    for (int k = 0; k < 50; ++k) repeated += (k ? " " : "") + distinct;
    const auto request = [&](const std::string& text) {
      search::SearchRequest rq;
      rq.query = text;
      rq.sort = search::read_search_sort(nlohmann::json{{"field", "relevance"}, {"direction", "desc"}}).value();
      rq.workspaceId = "ws-1";
      return rq;
    };
    const auto rq_repeated = request(repeated), rq_distinct = request(distinct);
    Timing with_repeats, alone;
    for (int i = 0; i < runs * 4; ++i) {
      auto t0 = Clock::now();
      auto a = search::run_search(*db, rq_repeated, nullptr);
      with_repeats.add(ms_since(t0));
      auto t1 = Clock::now();
      auto b = search::run_search(*db, rq_distinct, nullptr);
      alone.add(ms_since(t1));
      // Repeating a word must not change the answer, so the two are compared byte for byte. A
      // ratio near 1 then says that the repeats cost little.
      if (!a || !b || *a != *b) {
        std::fprintf(stderr, "search_bench: the repeated query answers otherwise than its distinct words\n");
        return 1;
      }
    }
    std::printf("free text of 100 words, 2 distinct: %.2f ms; the 2 distinct words alone %.2f ms; ratio %.2f "
                "(medians of %d)\n",
                with_repeats.p50(), alone.p50(), with_repeats.p50() / alone.p50(), runs * 4);
  }

  // 9. Full text by form: the interface's requests (relevance and newest
  // first, 10,000 and 200 rows) for a common word (a quarter of the
  // images: "study"), a 1 % word, a rare word and two words; ours, the
  // single statement as it was, the shell's best statement for the same
  // rows and the shell on the single statement. Rows compared.
  if (wanted(9)) {
    const int requests = 4 * runs;
    for (const auto& file : {fts_file, main_file}) {
      auto big = db::WorkspaceDb::open(file).value();
      const std::string rows_text = file == fts_file ? "1,000,000" : "100,000";
      for (const std::string q : {"study", "sunset", "777777", "sunset beach"}) {
        for (const bool relevance : {true, false}) {
          for (const std::uint32_t limit : {10000u, 200u}) {
            const search::SearchRequest rq = free_text_request(q, relevance, limit);
            const auto fts = search::plan_full_text(rq.query, true, {});
            const std::string match = sql_literal(db::Value(fts.match));
            auto where = search::compile_search_filters({}, "ws-1", std::nullopt, "e");
            std::string joined;
            for (std::size_t k = 0; k < where.conditions.size(); ++k) joined += (k ? " AND " : "") + where.conditions[k];
            const std::string lim = " LIMIT " + std::to_string(limit);
            // The plain form: join the match to the entities, filter, sort and cut in a single
            // statement. It is kept as a yardstick and, with one more sort column, also serves as
            // a candidate for newest first.
            const std::string today = inline_params(
                "SELECT e.* FROM entities e JOIN entities_fts fts ON e.rowid = fts.rowid WHERE entities_fts MATCH ?1 AND " +
                    joined + search::build_search_order_by(rq.sort.direction, rq.sort.field, true, "e") + lim,
                where.params, db::Value(fts.match));
            std::vector<std::string> best;
            // The match sorted on its narrow key alone (the rowid, the group
            // and the score or time), the answer's rows read after.
            const std::string group = "(CASE WHEN e.kind = 'directory' THEN 0 WHEN e.fileType = 'canvas' THEN 1 ELSE 2 END)";
            // In SQLite a better match has a lower bm25 value, so relevance sorts ascending.
            // Newest first needs the descending order added on the next line.
            const std::string key = relevance ? "bm25(entities_fts)" : "e.createdAt";
            const std::string key_order = relevance ? "" : " DESC";
            // Sorting three small columns is cheaper than carrying whole rows through the sort,
            // and after the cut only the rows of the answer are read. CROSS JOIN fixes the join
            // order in SQLite. The outer ORDER BY repeats the inner one, because a join does not
            // promise to keep the order of its input.
            best.push_back(inline_params(
                "WITH k AS MATERIALIZED (SELECT e.rowid AS r, " + group + " AS g, " + key +
                    " AS s FROM entities_fts fts CROSS JOIN entities e ON e.rowid = fts.rowid WHERE entities_fts MATCH ?1 AND " +
                    joined + " ORDER BY g, s" + key_order + ", r" + lim +
                    ") SELECT e.* FROM k CROSS JOIN entities e ON e.rowid = k.r ORDER BY k.g, k.s" + key_order + ", k.r",
                where.params, db::Value(fts.match)));
            if (relevance) {
              // Ranks the matches without visiting their entity rows: the NOT IN list gathers the
              // rowids that the filter drops, as ranges on either side of the wanted workspace and
              // kinds. A kind such as user sorts after file and falls into the last range. A null
              // workspaceId needs a branch of its own, since neither < nor > holds for null. Two
              // rowid lookups then set the group to 0 or 1, and the rest get 2.
              best.push_back(
                  "WITH m AS MATERIALIZED (SELECT rowid AS r, bm25(entities_fts) AS s FROM entities_fts WHERE "
                  "entities_fts MATCH " + match + "), k AS MATERIALIZED (SELECT r, s, CASE WHEN r IN (SELECT rowid FROM "
                  "entities WHERE workspaceId = 'ws-1' AND kind = 'directory' AND deletedAt IS NULL) THEN 0 WHEN r IN "
                  "(SELECT rowid FROM entities WHERE workspaceId = 'ws-1' AND kind = 'file' AND fileType = 'canvas' AND "
                  "deletedAt IS NULL) THEN 1 ELSE 2 END AS g FROM m WHERE r NOT IN (SELECT rowid FROM entities WHERE "
                  "workspaceId IS NULL UNION ALL SELECT rowid FROM entities WHERE workspaceId < 'ws-1' UNION ALL "
                  "SELECT rowid FROM entities WHERE workspaceId > 'ws-1' UNION ALL SELECT rowid FROM "
                  "entities WHERE workspaceId = 'ws-1' AND deletedAt IS NOT NULL UNION ALL SELECT rowid FROM entities "
                  "WHERE workspaceId = 'ws-1' AND kind < 'directory' UNION ALL SELECT rowid FROM entities WHERE "
                  "workspaceId = 'ws-1' AND kind > 'directory' AND kind < 'file' UNION ALL SELECT rowid FROM entities "
                  "WHERE workspaceId = 'ws-1' AND kind > 'file') ORDER BY g, s, r" + lim + ") SELECT e.* FROM k "
                  "CROSS JOIN entities e ON e.rowid = k.r ORDER BY k.g, k.s, k.r");
            } else {
              // Walks the entities through the index named here and keeps those whose rowid is in
              // the match. The rowid at the end settles equal times.
              best.push_back("SELECT e.* FROM entities e INDEXED BY speed_entities_created WHERE e.workspaceId = "
                             "'ws-1' AND e.deletedAt IS NULL AND e.kind IN ('directory', 'file') AND e.rowid IN "
                             "(SELECT rowid FROM entities_fts WHERE entities_fts MATCH " + match + ") ORDER BY "
                             "(CASE WHEN kind = 'directory' THEN 0 WHEN fileType = 'canvas' THEN 1 ELSE 2 END), "
                             "createdAt DESC, rowid" + lim);
              // The plain statement with the rowid as a last sort column. It is slipped in ahead
              // of the limit, so rows with equal times come in a fixed order.
              best.push_back(replace_first(today, lim, ", e.rowid" + lim));
            }
            const auto ours_answer = search::run_search(*big, rq, nullptr);
            if (!ours_answer) {
              std::printf("search failed: %s\n", ours_answer.error().display().c_str());
              return 1;
            }
            const auto ids = answer_ids(*ours_answer);
            auto stmt_answer = search::run_search(*big, rq, nullptr, search::SearchForm::Statement);
            const bool same_as_statement = stmt_answer && *stmt_answer == *ours_answer;
            // The shell's best: the fastest of the candidate statements that
            // give our rows.
            Timing ours, statement, shell_best, shell_today;
            std::string best_sql;
            // Larger than any real time, so the first candidate with the right rows takes the
            // lead.
            double best_ms = 1e300;
            bool shell_same = false;
            std::string best_names, other_rows;
            for (std::size_t k = 0; k < best.size(); ++k) {
              const auto& b = best[k];
              const auto sids = shell_ids(file, replace_first(b, "SELECT e.*", "SELECT e.id"));
              // A candidate with other rows or another order is not timed. Its number, counted
              // from 1, goes into the printed line, so a fast statement with a wrong answer cannot
              // become the reference.
              if (sids != ids) {
                other_rows += (other_rows.empty() ? "" : ", ") + std::to_string(k + 1);
                continue;
              }
              shell_same = true;
              // A single timing picks the fastest candidate. The winner is then measured again in
              // the loop below, and only those samples are printed.
              const double ms = run_shell(file, SHELL_SETTINGS, {b});
              if (ms < best_ms) best_ms = ms, best_sql = b, best_names = std::to_string(k + 1);
            }
            const bool today_same = shell_ids(file, replace_first(today, "SELECT e.*", "SELECT e.id")) == ids;
            for (int i = 0; i < requests; ++i) {
              auto t0 = Clock::now();
              (void)search::run_search(*big, rq, nullptr);
              ours.add(ms_since(t0));
              if (!best_sql.empty()) shell_best.add(run_shell(file, SHELL_SETTINGS, {best_sql}));
              // The forms of before, beside: three runs each.
              if (i >= 3) continue;
              t0 = Clock::now();
              (void)search::run_search(*big, rq, nullptr, search::SearchForm::Statement);
              statement.add(ms_since(t0));
              shell_today.add(run_shell(file, SHELL_SETTINGS, {today}));
            }
            // If no candidate gave the right rows, the shell's times and the ratio print as 0, and
            // the note in the same line explains why.
            std::printf("full text %s rows, \"%s\" (%zu answered), %s, %u rows: ours p50 %.1f / p95 %.1f ms; the "
                        "single statement (3 runs) %.1f / %.1f ms%s; shell best (statement %s of %zu%s%s) %.1f / %.1f ms%s; "
                        "shell on the single statement %.1f / %.1f ms%s; p95 ours / shell best %.2f\n",
                        rows_text.c_str(), q.c_str(), ids.size(), relevance ? "relevance" : "newest first", limit,
                        ours.p50(), ours.p95(), statement.p50(), statement.p95(),
                        same_as_statement ? "" : " (ANSWER DIFFERS)", best_names.empty() ? "-" : best_names.c_str(),
                        best.size(), other_rows.empty() ? "" : "; other rows from ", other_rows.c_str(),
                        shell_best.ms.empty() ? 0.0 : shell_best.p50(),
                        shell_best.ms.empty() ? 0.0 : shell_best.p95(), shell_same ? "" : " (NO SHELL STATEMENT GAVE OUR ROWS)",
                        shell_today.p50(), shell_today.p95(), today_same ? "" : " (rows differ)",
                        shell_best.ms.empty() ? 0.0 : ours.p95() / shell_best.p95());
            // Flushed for each combination, so the progress can be followed when the output goes
            // to a file or a pipe.
            std::fflush(stdout);
          }
        }
      }
      // A common word with a colour filter, sorted by colour match as the
      // interface sends it, against the same query sorted by relevance.
      if (file == main_file) {
        search::SearchRequest rq;
        rq.query = "study";
        rq.workspaceId = "ws-1";
        rq.filters = {filter({{"type", "color"}, {"hex", "#d08030"}})};
        rq.sort = {search::SearchSortField::ColorMatch, search::SearchSortDirection::Asc};
        // Copied before the filter is cleared and the sort replaced, so text and workspace stay
        // the same in both requests.
        search::SearchRequest plain = rq;
        plain.filters.clear();
        plain.sort = {search::SearchSortField::Relevance, search::SearchSortDirection::Desc};
        Timing colour, relevance;
        for (int i = 0; i < std::max(3, runs); ++i) {
          auto t0 = Clock::now();
          auto a = search::run_search(*big, rq, nullptr);
          colour.add(ms_since(t0));
          t0 = Clock::now();
          auto b = search::run_search(*big, plain, nullptr);
          relevance.add(ms_since(t0));
          if (!a || !b) return 1;
        }
        auto once = Clock::now();
        // Timed only once and outside the loop. It serves mainly to check the answer, and its time
        // is labelled in the output as a single run.
        auto old = search::run_search(*big, rq, nullptr, search::SearchForm::Statement);
        const double old_ms = ms_since(once);
        const bool same = old && *old == *search::run_search(*big, rq, nullptr);
        std::printf("common word with a colour filter, 100,000 rows: %.1f ms against %.1f ms sorted by relevance, "
                    "%.2fx; the single statement once %.1f ms%s\n",
                    colour.p50(), relevance.p50(), colour.p50() / relevance.p50(), old_ms,
                    same ? "" : " (ANSWER DIFFERS)");
      }
    }
  }

  // 11. Where the forms cross, in process: free texts whose matches run
  // from one row to most of the file, relevance and newest first at 10,000
  // and 200 rows; the narrow sort (the match ordered on its key, the rows
  // read after) against the scores form (relevance) or the index walk
  // (newest first), and the form the search picks. Answers compared.
  if (wanted(11)) {
    const int requests = std::max(3, runs);
    for (const auto& file : {fts_file, main_file}) {
      auto big = db::WorkspaceDb::open(file).value();
      const std::string rows_text = file == fts_file ? "1,000,000" : "100,000";
      for (const std::string q : {"777777", "sunsetwork", "sunsets", "sunset", "stor", "study", "st", "s"}) {
        const auto fts = search::plan_full_text(q, true, {});
        // The helper returns the first column of each row as text. A count gives one row, so the
        // first element is the number of matches, and it is used only for printing.
        const auto counted = shell_ids(file, "SELECT count(*) FROM entities_fts WHERE entities_fts MATCH " +
                                                 sql_literal(db::Value(fts.match)));
        const std::string matches = counted.empty() ? "?" : counted[0];
        for (const bool relevance : {true, false}) {
          for (const std::uint32_t limit : {10000u, 200u}) {
            const search::SearchRequest rq = free_text_request(q, relevance, limit);
            // The single statement sets the reference answer. The other three forms are checked
            // against it once, before the timing loop, so the comparisons do not weigh on the
            // figures.
            const auto reference = search::run_search(*big, rq, nullptr, search::SearchForm::Statement);
            const auto narrow_answer = search::run_search(*big, rq, nullptr, search::SearchForm::NarrowSort);
            const auto other_answer = search::run_search(*big, rq, nullptr, search::SearchForm::EveryFasterForm);
            const auto ours_answer = search::run_search(*big, rq, nullptr);
            const bool same = reference && narrow_answer && other_answer && ours_answer &&
                              *narrow_answer == *reference && *other_answer == *reference && *ours_answer == *reference;
            Timing narrow, other, ours;
            // The three forms take turns within each pass, so drift in the machine's speed touches
            // them alike. Comparing the third figure with the first two shows whether the form
            // chosen by the search was the faster one.
            for (int i = 0; i < requests; ++i) {
              auto t0 = Clock::now();
              (void)search::run_search(*big, rq, nullptr, search::SearchForm::NarrowSort);
              narrow.add(ms_since(t0));
              t0 = Clock::now();
              (void)search::run_search(*big, rq, nullptr, search::SearchForm::EveryFasterForm);
              other.add(ms_since(t0));
              t0 = Clock::now();
              (void)search::run_search(*big, rq, nullptr);
              ours.add(ms_since(t0));
            }
            std::printf("forms %s rows, \"%s\" (%s matches), %s, %u rows: narrow sort p50 %.1f ms, %s p50 %.1f ms, "
                        "ours p50 %.1f ms%s\n",
                        rows_text.c_str(), q.c_str(), matches.c_str(), relevance ? "relevance" : "newest first", limit,
                        narrow.p50(), relevance ? "scores form" : "index walk", other.p50(), ours.p50(),
                        same ? "" : " (ANSWER DIFFERS)");
            std::fflush(stdout);
          }
        }
      }
    }
  }

  // 10. The speed index at 1,000,000 rows: its build time and size.
  if (wanted(10)) {
    // Uses a plain connection with a page cache of 16,000 KiB, which is how SQLite reads a
    // negative cache_size. The existing index is dropped first so that the timer covers a complete
    // build. The build also puts the index back, which later runs need: section 9 names it in a
    // statement that SQLite refuses without it.
    auto c = db::Connection::open(fts_file).value();
    (void)c.exec("PRAGMA cache_size = -16000");
    (void)c.exec("DROP INDEX IF EXISTS speed_entities_created");
    auto t0 = Clock::now();
    if (auto r = c.exec(std::string(db::SPEED_CREATED_SQL)); !r) return 1;
    const double ms = ms_since(t0);
    // The dbstat table lists the pages of each table and index, so summing pgsize for this name
    // gives the bytes the index takes up in the file. SQLite offers the table only when built with
    // it.
    auto st = c.prepare("SELECT sum(pgsize) FROM dbstat WHERE name = 'speed_entities_created'").value();
    (void)st.step();
    const double mib = static_cast<double>(st.get_int64(0).value()) / (1024.0 * 1024.0);
    std::printf("speed_entities_created at 1,000,000 rows: built in %.1f s, %.1f MiB\n", ms / 1000, mib);
  }
  return 0;
}
