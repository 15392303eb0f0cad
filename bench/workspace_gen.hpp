// A generated workspace for the search, layout, similarity and link
// benchmarks: folders in a tree, images with perceptual hashes (some in
// one-bit chains) and colour signatures, canvases, tags, groups and typed
// links, written through the real migrations. Deterministic for a seed.
//
// Programs include this header; bench/gen_workspace.cpp is its command
// line: gen_workspace --out FILE [--images N] [--folders N] ...
#pragma once
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "backup/ndjson.hpp"
#include "base/base64.hpp"
#include "db/connection.hpp"
#include "db/entity_row.hpp"
#include "db/schema.hpp"
#include "thumbnail/features.hpp"

namespace lumora::bench {

// Together with the generator code, these fields decide what is written: one random stream seeded
// from seed is shared by all rows. Changing a count therefore also shifts the draws of the rows
// that come after it, not just the number of rows.
struct WorkspaceSpec {
  long images = 90000;
  long folders = 8000;
  long canvases = 2000;
  long tags = 3000;
  // The memberships are written first and are not cut down to this number. With the defaults they
  // take 500 * 4 = 2000 of the 10000, which leaves 8000 for the other kinds.
  long links = 10000;  // every kind, the groups' memberships included
  long groups = 500;
  long members_per_group = 4;
  bool features = true;        // phash, visualFeatures and colorPalette on images
  double duplicate_share = 0.05;  // images whose hash is one bit from an earlier one
  std::uint64_t seed = 1;
  std::string workspace_id = "ws-1";
};

// Each list is in creation order, so entry i of image_ids is bench_id('i', i). Group members are
// taken from the front of image_ids, so a prefix of that list covers the grouped images first.
struct GeneratedWorkspace {
  std::vector<std::string> folder_ids, image_ids, canvas_ids, tag_ids, group_ids;
};

// The vocabulary of names, descriptions and free-text queries.
inline const std::vector<std::string>& bench_words() {
  // Built on the first call and shared by reference afterwards, so callers can index it in tight
  // loops without copying.
  static const std::vector<std::string> words = [] {
    const char* base[] = {"sunset", "beach", "portrait", "forest", "river", "mountain", "city", "night", "street",
                          "studio", "sketch", "figure", "hand", "face", "armor", "dragon", "castle", "ocean",
                          "cloud", "storm", "flower", "garden", "robot", "car", "train", "bridge", "tower", "cat",
                          "dog", "horse", "bird", "fish", "tree", "snow", "desert", "lake", "window", "door",
                          "light", "shadow", "color", "texture", "pattern", "fabric", "metal", "stone", "wood",
                          "glass", "water", "fire"};
    std::vector<std::string> out;
    // Every base word yields four entries, such as sunset, sunsets, sunsetscape and sunsetwork,
    // and 50 * 4 gives the 200.
    for (const char* b : base)
      for (const char* s : {"", "s", "scape", "work"}) out.push_back(std::string(b) + s);
    return out;  // 200 words
  }();
  return words;
}

// A small 64-bit generator: the state moves by a fixed step and the output is a mix of its bits.
// The unsigned arithmetic wraps by definition, so a seed gives the same sequence on every
// platform.
class SplitMix {
 public:
  explicit SplitMix(std::uint64_t seed) : s_(seed) {}
  std::uint64_t next() {
    std::uint64_t z = (s_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // Returns 0 to n - 1. n has to be above zero because it is the divisor, which is why callers
  // test for empty lists and zero counts before drawing.
  long below(long n) { return static_cast<long>(next() % static_cast<std::uint64_t>(n)); }

 private:
  std::uint64_t s_;
};

// The tag is the first character, so rows of different kinds with the same index get different
// ids. Index 5 with tag i gives i0000005-0000-4000-8000-000000000005, which has the 36 characters
// of a UUID as long as the index fits seven digits.
inline std::string bench_id(char tag, long i) { return fmt::format("{}{:07d}-0000-4000-8000-{:012d}", tag, i, i); }

inline std::string bench_time(long minutes) {
  // Two years of minutes from 2024-01-01, as row timestamps.
  const long day = minutes / 1440 % 730, m = minutes % 1440;
  const int year = 2024 + static_cast<int>(day / 365);
  const long yday = day % 365;
  // Both years count as 365 days, so 29 February never appears and day 59 is 1 March in each.
  static constexpr int DAYS[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  int month = 0;
  // d is below 365, the sum of the table, so the loop below stops before month can run past
  // December.
  long d = yday;
  while (d >= DAYS[month]) d -= DAYS[month++];
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:00.000Z", year, month + 1, d + 1, m / 60, m % 60);
}

// A plausible 512-byte signature: histograms summing to about 10000, a
// weighted palette, a smooth grid and edge counts.
inline std::string bench_signature(SplitMix& r, std::string& palette_json) {
  // Starts zeroed because not every byte is written: the five palette entries end at byte 157 and
  // the grid starts at 160.
  std::array<std::uint8_t, 512> b{};
  // Stores the low byte first, so 3000 (0x0BB8) becomes B8 0B.
  const auto put16 = [&](std::size_t at, unsigned v) { b[at] = std::uint8_t(v), b[at + 1] = std::uint8_t(v >> 8); };
  const int hue = static_cast<int>(r.below(32));
  for (int i = 0; i < 32; ++i) {
    // Distance on a ring of 32 bins, so the peak continues across the ends. With hue 31, bin 1 is
    // 30 away directly but 2 away around the ring, and gets 3000 - 2 * 900 = 1200. Bins three or
    // more away get only noise below 60.
    const int d = std::min(std::abs(i - hue), 32 - std::abs(i - hue));
    put16(std::size_t(i) * 2, d < 3 ? unsigned(3000 - d * 900) : unsigned(r.below(60)));
  }
  // Sixteen draws averaging about 625 bring this histogram and the next near 10000 without
  // normalising them.
  for (int i = 0; i < 16; ++i) put16(64 + std::size_t(i) * 2, unsigned(r.below(1250)));
  for (int i = 0; i < 16; ++i) put16(96 + std::size_t(i) * 2, unsigned(r.below(1250)));
  palette_json = "[";
  for (int p = 0; p < 5; ++p) {
    const std::size_t at = 128 + std::size_t(p) * 6;
    // For hue 31 the sum can reach 31 * 8 + 15 = 263, which the cast wraps to 7. The byte thus
    // stays on the same ring as the histogram bins.
    b[at] = std::uint8_t(hue * 8 + r.below(16)), b[at + 1] = std::uint8_t(r.below(256)), b[at + 2] = std::uint8_t(r.below(256));
    // The fifth entry has weight zero while the others get 30 to 89, so each signature includes an
    // entry that carries no weight.
    b[at + 3] = std::uint8_t(p == 4 ? 0 : 30 + r.below(60));
    b[at + 4] = std::uint8_t(r.below(4)), b[at + 5] = std::uint8_t(r.below(256));
    if (p) palette_json += ',';
    // These colours are drawn on their own and do not correspond to the palette bytes written
    // above.
    palette_json += fmt::format("\"#{:06X}\"", static_cast<unsigned>(r.next() & 0xFFFFFF));
  }
  palette_json += ']';
  for (std::size_t i = 160; i < 352; ++i) b[i] = std::uint8_t(80 + r.below(96));
  for (std::size_t i = 352; i < 512; i += 2) put16(i, unsigned(r.below(250)));
  return base64_encode(b);
}

// Rows are written in dependency order: parents before children, and entities before the links
// that name them. Failures of the open, an insert, the commit or the index rebuild end the process
// with status 1, so callers have no error to handle.
inline GeneratedWorkspace generate_workspace(const std::filesystem::path& file, const WorkspaceSpec& spec) {
  GeneratedWorkspace out;
  auto opened = db::WorkspaceDb::open(file);
  if (!opened) {
    std::fprintf(stderr, "open failed: %s\n", opened.error().debug().c_str());
    std::exit(1);
  }
  auto db = *opened;
  auto w = db->lock_writer().value();
  db::Connection& c = *w;
  // A million rows into a full schema: with the full-text triggers and the
  // non-unique indexes in place every row touches about twenty random pages,
  // far more than the cache holds, and the file took over twenty minutes.
  // They are set aside (as the archive import does), then built once.
  (void)c.exec("PRAGMA cache_size = -262144");
  // The returned value is needed again at the end to put the deferred parts back, so it has to
  // outlive the transaction.
  auto deferred = backup::defer_bulk_load_work(c);
  if (!deferred) {
    std::fprintf(stderr, "defer failed: %s\n", deferred.error().display().c_str());
    std::exit(1);
  }
  // One transaction spans all inserts, since SQLite would otherwise commit each row separately.
  auto tx = db::Transaction::begin(c).value();
  auto st = c.prepare(db::insert_entity_sql()).value();
  const auto put = [&](const db::Entity& e) {
    (void)st.reset();
    // The && skips the step when a bind fails, so a partly bound row is not inserted.
    if (!db::bind_entity_values(st, e) || !st.step()) {
      std::fprintf(stderr, "insert failed: %s\n", e.id.c_str());
      std::exit(1);
    }
  };
  SplitMix r(spec.seed);
  const auto& words = bench_words();
  const auto base = [&](std::string id, db::EntityKind kind, long minute) {
    db::Entity e;
    e.id = std::move(id);
    e.kind = kind;
    e.workspaceId = spec.workspace_id;
    e.createdAt = bench_time(minute);
    e.updatedAt = e.createdAt;
    return e;
  };
  std::vector<std::string> folder_paths;
  for (long f = 0; f < spec.folders; ++f) {
    auto e = base(bench_id('d', f), db::EntityKind::Directory, f * 7);
    // Sixteen children per folder: folders 1 to 16 sit under 0, and folder 17 under (17 - 1) / 16
    // = 1. The parent's index is always lower than f, so its id and path are already in the lists.
    const long parent = f == 0 ? -1 : (f - 1) / 16;
    e.parentId = parent < 0 ? std::optional<std::string>() : out.folder_ids[std::size_t(parent)];
    // path is the containing directory and excludes the row's own name. The full path, path plus
    // name, goes into folder_paths for the children and images placed in this folder.
    e.path = parent < 0 ? std::string("/lib") : folder_paths[std::size_t(parent)];
    e.name = words[std::size_t(r.below(long(words.size())))] + " " + std::to_string(f);
    e.isDir = true;
    e.rootId = spec.workspace_id;
    folder_paths.push_back(*e.path + "/" + *e.name);
    out.folder_ids.push_back(e.id);
    put(e);
  }
  for (long t = 0; t < spec.tags; ++t) {
    auto e = base(bench_id('t', t), db::EntityKind::Tag, t);
    // The words repeat after 200 tags, and the number keeps the names distinct: tags 0 and 200
    // both start with sunset.
    e.name = words[std::size_t(t % long(words.size()))] + " tag " + std::to_string(t);
    out.tag_ids.push_back(e.id);
    put(e);
  }
  // Keeps every hash so far, so that a later image can copy one with a small change.
  std::vector<std::array<std::uint8_t, 5>> hashes;
  for (long i = 0; i < spec.images; ++i) {
    auto e = base(bench_id('i', i), db::EntityKind::File, r.below(730L * 1440));
    // Without folders the draw is skipped, since below(0) would divide by zero, and the image goes
    // straight under /lib.
    const long folder = spec.folders ? r.below(spec.folders) : -1;
    if (folder >= 0) {
      e.parentId = out.folder_ids[std::size_t(folder)];
      e.path = folder_paths[std::size_t(folder)];
    } else {
      e.path = "/lib";
    }
    e.rootId = spec.workspace_id;
    e.name = words[std::size_t(r.below(long(words.size())))] + "_" + words[std::size_t(r.below(long(words.size())))] +
             "_" + std::to_string(i) + ".jpg";
    e.fileType = "image";
    e.extension = "jpg";
    e.sizeInBytes = 100000 + r.below(8000000);
    e.width = 800 + r.below(4000);
    e.height = 600 + r.below(3000);
    if (r.below(3) == 0) e.rating = 1 + r.below(5);
    if (r.below(10) == 0) e.favourite = true;
    if (r.below(4) == 0) e.description = "a " + words[std::size_t(r.below(long(words.size())))] + " study";
    if (spec.tags && r.below(2) == 0) {
      std::string tags = "[";
      // n is drawn once in the loop's initialiser, giving each tagged image one to four picks.
      for (long k = 0, n = 1 + r.below(4); k < n; ++k) {
        if (k) tags += ',';
        tags += "\"" + out.tag_ids[std::size_t(r.below(spec.tags))] + "\"";
      }
      e.contentTags = tags + "]";
    }
    if (spec.features) {
      std::array<std::uint8_t, 5> h{};
      // A share of 0.05 becomes the threshold 500, so draws 0 to 499 pass, about one image in
      // twenty. The first image has no earlier hash to copy.
      if (!hashes.empty() && double(r.below(10000)) < spec.duplicate_share * 10000) {
        h = hashes[std::size_t(r.below(long(hashes.size())))];
        // Flips a single bit of the 40. The copied hash may itself be such a copy, so two images
        // in a chain can be several bits apart while each neighbour differs by one.
        h[std::size_t(r.below(5))] ^= std::uint8_t(1u << r.below(8));
      } else {
        for (auto& x : h) x = std::uint8_t(r.next());
      }
      hashes.push_back(h);
      e.phash = base64_encode(h);
      std::string palette;
      e.visualFeatures = bench_signature(r, palette);
      e.colorPalette = palette;
      e.thumbnailExt = "webp";
    }
    out.image_ids.push_back(e.id);
    put(e);
  }
  for (long k = 0; k < spec.canvases; ++k) {
    auto e = base(bench_id('c', k), db::EntityKind::File, r.below(730L * 1440));
    const long folder = spec.folders ? r.below(spec.folders) : -1;
    if (folder >= 0) e.parentId = out.folder_ids[std::size_t(folder)], e.path = folder_paths[std::size_t(folder)];
    e.name = words[std::size_t(r.below(long(words.size())))] + " board " + std::to_string(k) + ".lumora-canvas";
    e.fileType = "canvas";
    e.rootId = spec.workspace_id;
    out.canvas_ids.push_back(e.id);
    put(e);
  }
  for (long g = 0; g < spec.groups; ++g) {
    auto e = base(bench_id('g', g), db::EntityKind::LinkContainer, g);
    e.name = "group " + std::to_string(g);
    out.group_ids.push_back(e.id);
    put(e);
  }
  // Links: the groups' memberships first (one group per image), then the
  // other kinds, none repeated.
  auto ln = c.prepare(
                 "INSERT OR IGNORE INTO entity_link (id, workspaceId, fromId, toId, kind, position, createdAt, "
                 "updatedAt) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?7)")
                .value();
  // Numbers every link across all kinds. It supplies both the id and the timestamp, so it must not
  // restart between the memberships and the rest.
  long made = 0;
  // A missing pos is stored as NULL. Only the memberships pass one, their place within the group.
  const auto link = [&](const std::string& from, const std::string& to, const char* kind, std::optional<long> pos) {
    (void)ln.reset();
    const std::string id = bench_id('l', made);
    const std::string when = bench_time(made);
    bool ok = ln.bind_text(1, id) && ln.bind_text(2, spec.workspace_id) && ln.bind_text(3, from) &&
              ln.bind_text(4, to) && ln.bind_text(5, kind) &&
              (pos ? ln.bind_int64(6, *pos) : ln.bind_null(6)) && ln.bind_text(7, when) && ln.step();
    if (!ok) {
      std::fprintf(stderr, "link insert failed\n");
      std::exit(1);
    }
    ++made;
  };
  // Runs on across the groups instead of restarting, which is what keeps an image in one group at
  // most. Group 0 takes images 0 to 3 and group 1 takes 4 to 7, each with positions 0 to 3. When
  // the images run out, the remaining groups stay smaller or empty.
  long member = 0;
  for (long g = 0; g < spec.groups && !out.image_ids.empty(); ++g)
    for (long m = 0; m < spec.members_per_group && member < long(out.image_ids.size()); ++m)
      link(out.image_ids[std::size_t(member++)], out.group_ids[std::size_t(g)], "member-of", m);
  static const char* KINDS[] = {"derived-from", "placed-in-canvas", "cross-ref", "references"};
  // made grows with each call to link, which ends the loop. With fewer than two images there is
  // nothing to connect and it is skipped.
  while (made < spec.links && out.image_ids.size() > 1) {
    const char* kind = KINDS[r.below(4)];
    const std::string& from = out.image_ids[std::size_t(r.below(long(out.image_ids.size())))];
    // Comparing pointers is enough here because kind was taken from KINDS itself. If there are no
    // canvases, a placed-in-canvas draw falls to the other branch and is written as cross-ref
    // between images.
    if (kind == KINDS[1] && !out.canvas_ids.empty())
      link(from, out.canvas_ids[std::size_t(r.below(long(out.canvas_ids.size())))], kind, std::nullopt);
    else
      link(from, out.image_ids[std::size_t(r.below(long(out.image_ids.size())))], kind == KINDS[1] ? KINDS[2] : kind,
           std::nullopt);
  }
  if (!tx.commit()) {
    std::fprintf(stderr, "commit failed\n");
    std::exit(1);
  }
  if (auto s = backup::restore_bulk_load_work(c, *deferred); !s) {
    std::fprintf(stderr, "restore failed: %s\n", s.error().display().c_str());
    std::exit(1);
  }
  // The rows went in while the full-text triggers were set aside, so the index knows nothing of
  // them until this rebuild reads the table.
  if (!c.exec("INSERT INTO entities_fts(entities_fts) VALUES('rebuild')")) {
    std::fprintf(stderr, "full-text rebuild failed\n");
    std::exit(1);
  }
  (void)c.exec("ANALYZE; PRAGMA wal_checkpoint(TRUNCATE);");
  return out;
}

}  // namespace lumora::bench
