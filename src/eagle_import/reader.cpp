/*
 * Turns an Eagle library on disk into records the import can use: the root metadata.json becomes a
 * flat list of folders linked to their parents, and each item folder under images becomes an item
 * or a failure record. The root file passes through a streaming handler that keeps its own stack,
 * while item files go through a strict cursor over text already in memory. Counting and scanning
 * walk the same kind of listing and share one batch reader. The count applies the trash and
 * picture filters; the scan sends on what it could read, unfiltered. Files are read through
 * guarded calls, whose streak of timeouts tells both passes when to give up.
 */
#include "eagle_import/reader.hpp"

#include <array>
#include <istream>

#include <fmt/format.h>

#include "base/json_stream.hpp"
#include "base/json_strict.hpp"
#include "base/utf8.hpp"
#include "base/uuid.hpp"
#include "import_common/copy_pool.hpp"
#include "import_common/fs_ops.hpp"
#include "metadata/text.hpp"

namespace lumora::eagle_import {

namespace fs = std::filesystem;
using import_common::GuardedFsError;
using json_strict::Cursor;
using json_strict::Kind;
using json_strict::Status;

namespace {

std::string eagle_reader_path_text(const fs::path& p) { return decode_utf8_lossy(p.native()); }

// Blank text counts as absent: "  note " gives "note", while "   " gives nullopt. The view points
// into the argument, so the answer is a fresh copy.
std::optional<std::string> eagle_trimmed_or_none(const std::optional<std::string>& s) {
  if (!s) return std::nullopt;
  const std::string_view t = metadata::trim_unicode_ws(*s);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

}  // namespace

// Checks only that the three names exist, not what they hold. A failed look-up gets its own
// message, so an unreachable drive isn't reported as a folder that is no library.
Result<void, std::string> validate_eagle_library(const fs::path& library) {
  for (const char* name : {"metadata.json", "tags.json", "images"}) {
    auto there = import_common::exists_guarded(library / name);
    if (!there) return err(fmt::format("Couldn't read the Eagle library ({})", there.error().text()));
    if (!*there) return err(std::string(NOT_A_LIBRARY_TEXT));
  }
  return {};
}

// ---- the folder tree -------------------------------------------------------

namespace {

using nlohmann::json;

// A streaming reader of the library's metadata.json: the folder tree may nest
// deeper than any recursive reader could go, so nodes are collected on an
// explicit stack and those below MAX_FOLDER_DEPTH are dropped as they pass.
class RootMetadataSax {
 public:
  explicit RootMetadataSax(JsonByteSource& src) : src_(src) {}

  // Every open container has exactly one frame on frames_, skipped ones included, so each closing
  // bracket pops exactly one.
  enum class Frame : std::uint8_t {
    Top,          // the top-level object
    Folders,      // the array of top-level nodes
    Children,     // a node's "children"
    Node,         // one folder node
    Tags,         // a node's "tags"
    Skip,         // a container nobody reads
    Counted,      // a list the import leaves out, counted for the report
  };
  // Which field of a node the next value belongs to.
  enum class Field : std::uint8_t { None, Id, Name, Description, Children, Tags, IconColor, Password, Ignored };

  // Each handler answers whether parsing goes on; false stops the parser, with the reason already
  // put in error_ by fail().
  bool null() { return scalar(Kind::Null, json(nullptr)); }
  bool boolean(bool b) { return scalar(Kind::Bool, json(b)); }
  // The parser reports whole numbers without a minus sign through number_unsigned, so what arrives
  // here was written with one.
  bool number_integer(std::int64_t i) { return scalar(Kind::NegInt, json(i)); }
  bool number_unsigned(std::uint64_t u) { return scalar(Kind::UInt, json(u)); }
  bool number_float(double d, const std::string&) { return scalar(Kind::Float, json(d)); }
  bool string(std::string& s) { return scalar(Kind::String, json(std::move(s))); }
  // The handler interface demands this method, though JSON text has no binary values.
  bool binary(json::binary_t&) { return fail("expected value"); }

  // What an opening brace means depends on the container around it: a new folder inside a folder
  // list, a skipped value in a place nobody reads, a type error where a known field wants
  // something else.
  bool start_object(std::size_t) {
    if (!open_.push('{')) return fail("recursion limit exceeded");
    if (frames_.empty()) return push(Frame::Top);
    FrameState& top = frames_.back();
    switch (top.frame) {
      case Frame::Folders:
      case Frame::Children: return start_node();
      case Frame::Top:
        if (top_key_ == "folders") return fail_type("map", "a sequence");
        return push(Frame::Skip);
      case Frame::Node:
        if (top.dropped || field_ == Field::Ignored) return push(Frame::Skip);
        return fail_type("map", expected_for(field_));
      case Frame::Tags: return fail_type("map", "a string");
      // Only direct elements count, since whatever lies inside one falls under a Skip frame:
      // [{"a": [1, 2]}, 5] adds 2.
      case Frame::Counted: ++*top.count; return push(Frame::Skip);
      case Frame::Skip: return push(Frame::Skip);
    }
    return push(Frame::Skip);
  }
  bool start_array(std::size_t) {
    if (!open_.push('[')) return fail("recursion limit exceeded");
    if (frames_.empty()) return fail_type("sequence", "struct EagleRootMetadata");
    switch (frames_.back().frame) {
      case Frame::Top:
        if (top_key_ == "folders") return push(Frame::Folders);
        // The frame keeps a pointer into out, which stays put until the parse is over. An object
        // or a scalar under one of these keys is passed over and leaves the count at zero.
        if (std::uint64_t* n = left_out_counter(top_key_)) return push(Frame::Counted, n);
        return push(Frame::Skip);
      case Frame::Counted: ++*frames_.back().count; return push(Frame::Skip);
      case Frame::Folders:
      case Frame::Children:
        // A node given as an array: serde takes the field order; nobody
        // writes that, so it is refused.
        return fail_type("sequence", "struct EagleRootFolder");
      case Frame::Node:
        if (frames_.back().dropped) return push(Frame::Skip);
        if (field_ == Field::Children) return push(Frame::Children);
        if (field_ == Field::Tags) return push(Frame::Tags);
        if (field_ == Field::Ignored) return push(Frame::Skip);
        return fail_type("sequence", expected_for(field_));
      case Frame::Tags: return fail_type("sequence", "a string");
      case Frame::Skip: return push(Frame::Skip);
    }
    return push(Frame::Skip);
  }
  // Repeats are refused only for keys the import reads; unknown ones may occur twice. A key can
  // only arrive inside an object, so frames_ isn't empty here.
  bool key(std::string& k) {
    auto& top = frames_.back();
    if (top.frame == Frame::Top) {
      if ((k == "folders" || left_out_counter(k)) && !top.keys.insert(k).second)
        return fail(json_strict::duplicate_field(k));
      top_key_ = k;
    } else if (top.frame == Frame::Node) {
      if (!top.dropped && is_node_key(k) && !top.keys.insert(k).second) return fail(json_strict::duplicate_field(k));
      // Marking every field of a dropped node as ignored makes its "children" open as a Skip
      // frame, so the whole subtree passes without making entries or being checked for types.
      field_ = top.dropped ? Field::Ignored : node_field(k);
    }
    return true;
  }
  bool end_object() { return end_container(); }
  bool end_array() { return end_container(); }

  // A message already set by fail() wins over the parser's. Text after the complete top-level
  // value is told apart by two signs together: no bracket is open and the parser wanted the end of
  // input. The second rests on the JSON library's wording, so a change there would alter which
  // message comes out.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) {
    if (error_) return false;
    if (open_.empty() && std::string_view(ex.what()).find("expected end of input") != std::string_view::npos)
      return fail("trailing characters");
    return fail(json_syntax_message(ex.what(), open_.open()));
  }

  std::optional<std::string> error_;
  EagleRootMetadata out;

  // Parents are known by index, since a node's "id" may follow its children.
  std::vector<std::optional<std::size_t>> parent_of_;

 private:
  struct FrameState {
    Frame frame;
    // Keys seen so far in this object, filled for Top and Node frames only.
    std::unordered_set<std::string> keys;
    std::size_t entry = 0;    // Node: its entry, unless dropped
    bool dropped = false;     // Node below the depth limit
    std::size_t depth = 0;    // Node: folder depth
    // Kept apart from the id's text, so an "id" given as "" passes while a missing one fails the
    // parse.
    bool has_id = false;
    std::uint64_t* count = nullptr;  // Counted
  };

  // Null means the key isn't one of the counted lists; key() relies on that to choose which
  // repeats to refuse, start_array() to choose between counting and skipping.
  std::uint64_t* left_out_counter(std::string_view k) {
    if (k == "tagsGroups") return &out.leftOut.tagGroups;
    if (k == "smartFolders") return &out.leftOut.smartFolders;
    if (k == "quickAccess") return &out.leftOut.quickAccess;
    return nullptr;
  }

  static bool is_node_key(std::string_view k) {
    return k == "id" || k == "name" || k == "description" || k == "children" || k == "tags" || k == "iconColor" ||
           k == "password";
  }
  static Field node_field(std::string_view k) {
    if (k == "id") return Field::Id;
    if (k == "name") return Field::Name;
    if (k == "description") return Field::Description;
    if (k == "children") return Field::Children;
    if (k == "tags") return Field::Tags;
    if (k == "iconColor") return Field::IconColor;
    if (k == "password") return Field::Password;
    return Field::Ignored;
  }
  static std::string_view expected_for(Field f) {
    switch (f) {
      case Field::Children:
      case Field::Tags: return "a sequence";
      default: return "a string";
    }
  }

  // Keeps the first message, with the position the source has reached at that moment. It answers
  // false so that a handler can return the call directly.
  bool fail(std::string message) {
    if (!error_) error_ = src_.at(message);
    return false;
  }
  bool fail_type(std::string_view found, std::string_view expected) {
    fail(json_strict::invalid_type(found, expected));
    return false;
  }
  bool push(Frame f, std::uint64_t* count = nullptr) {
    frames_.push_back({f, {}, 0, false, 0, false, count});
    return true;
  }

  // Top-level nodes have depth 0 and each "children" adds one. A node at exactly MAX_FOLDER_DEPTH
  // is kept; its own children are the first to be dropped.
  bool start_node() {
    const Frame container = frames_.back().frame;
    std::size_t depth = 0;
    std::optional<std::size_t> parent;
    bool dropped = false;
    if (container == Frame::Children) {
      // A Children frame lies directly above the frame of its node, hence the second from the end.
      // The reference is only good until frames_ grows, so its values are copied out before the
      // push below.
      const FrameState& owner = frames_[frames_.size() - 2];
      dropped = owner.dropped;
      depth = owner.depth + 1;
      if (!dropped) parent = owner.entry;
    }
    if (depth > MAX_FOLDER_DEPTH) dropped = true;
    FrameState node{Frame::Node, {}, 0, dropped, depth, false, nullptr};
    if (!dropped) {
      node.entry = out.folders.size();
      EagleFolderEntry e;
      // Made anew on each parse: reading the same file twice gives the same folders different
      // entity ids.
      e.entityId = new_uuid_v4();
      e.depth = depth;
      out.folders.push_back(std::move(e));
      // Grows in step with out.folders, so one index serves both.
      parent_of_.push_back(parent);
    }
    frames_.push_back(std::move(node));
    nodes_.push_back(frames_.size() - 1);
    field_ = Field::None;
    return true;
  }

  bool scalar(Kind kind, json v) {
    // No frame is open when the whole text is a lone value such as 5 or "x".
    if (frames_.empty()) return fail_type(json_strict::describe(v), "struct EagleRootMetadata");
    FrameState& top = frames_.back();
    switch (top.frame) {
      case Frame::Top:
        if (top_key_ == "folders") return fail_type(json_strict::describe(v), "a sequence");
        return true;
      case Frame::Folders:
      case Frame::Children: return fail_type(json_strict::describe(v), "struct EagleRootFolder");
      case Frame::Tags:
        if (kind != Kind::String) return fail_type(json_strict::describe(v), "a string");
        // The strings belong to the node one frame below the Tags frame.
        if (!frames_[frames_.size() - 2].dropped)
          out.folders[frames_[frames_.size() - 2].entry].tags.push_back(v.get<std::string>());
        return true;
      case Frame::Skip: return true;
      case Frame::Counted: ++*top.count; return true;
      case Frame::Node: return node_scalar(top, kind, std::move(v));
    }
    return true;
  }

  // Stores a plain value in the field named by the last key. "id" and "name" must be strings, the
  // other text fields may also be null, and the two lists accept neither null nor a scalar.
  bool node_scalar(FrameState& node, Kind kind, json v) {
    if (node.dropped || field_ == Field::Ignored) return true;
    EagleFolderEntry& e = out.folders[node.entry];
    const bool is_string = kind == Kind::String;
    const bool is_null = kind == Kind::Null;
    switch (field_) {
      case Field::Id:
        if (!is_string) return fail_type(json_strict::describe(v), "a string");
        e.eagleId = v.get<std::string>();
        node.has_id = true;
        return true;
      case Field::Name:
        if (!is_string) return fail_type(json_strict::describe(v), "a string");
        e.name = v.get<std::string>();
        return true;
      case Field::Children:
      case Field::Tags: return fail_type(json_strict::describe(v), "a sequence");
      case Field::Description:
      case Field::IconColor:
      case Field::Password: {
        if (!is_string && !is_null) return fail_type(json_strict::describe(v), "a string");
        std::optional<std::string> s;
        if (is_string) s = v.get<std::string>();
        // Only the description is trimmed, with blank text read as absent; the colour is stored as
        // written.
        if (field_ == Field::Description) e.description = eagle_trimmed_or_none(s);
        if (field_ == Field::IconColor) e.iconColor = s;
        // Keeps just whether a password is set: null and "" both leave the folder unlocked.
        if (field_ == Field::Password) e.locked = s && !s->empty();
        return true;
      }
      case Field::None:
      case Field::Ignored: return true;
    }
    return true;
  }

  // Serves both kinds of bracket. The frame is moved out first because popping destroys it and the
  // checks below still need it.
  bool end_container() {
    open_.pop();
    FrameState top = std::move(frames_.back());
    frames_.pop_back();
    if (top.frame == Frame::Node) {
      nodes_.pop_back();
      // One field_ serves all depths. Closing a child loses the parent's value, which does no
      // harm: the parent's next value comes after another key, and that sets it again.
      field_ = Field::None;
      // Keys come in any order, so a missing "id" can only be known once the node closes. Dropped
      // nodes are never asked for one.
      if (!top.dropped && !top.has_id) return fail(json_strict::missing_field("id"));
    }
    return true;
  }

  // Held by reference: the source must outlive the handler, as the order of declarations in
  // parse_eagle_root_metadata ensures.
  JsonByteSource& src_;
  // Tracks open brackets beside frames_. A refused push ends the parse as too deep, and being
  // empty is what lets parse_error() recognise trailing text.
  JsonDepthFrame open_{std::size_t{1} << 24};
  std::vector<FrameState> frames_;
  std::vector<std::size_t> nodes_;
  std::string top_key_;
  Field field_ = Field::None;
};

}  // namespace

Result<EagleRootMetadata, std::string> parse_eagle_root_metadata(std::string_view text) {
  JsonByteSource src(text);
  // The JSON library would pass over a byte-order mark; the format has none.
  if (src.starts_with_bom()) return err(src.at("expected value"));
  RootMetadataSax sax(src);
  std::istream in(&src);
  const bool ok = json::sax_parse(in, &sax, json::input_format_t::json, /*strict=*/true);
  // Looked at before ok, since the handler's own message says more than the general one below.
  if (sax.error_) return err(*sax.error_);
  if (!ok) return err(src.at("expected value"));
  EagleRootMetadata out = std::move(sax.out);
  // Parents are linked only now that every id is known. In {"children": [{"id": "B"}], "id": "A"}
  // the outer node gets index 0 and B index 1 with parent 0; "A" is read last, and here B's parent
  // id becomes "A". A parent always comes before its children in the list.
  for (std::size_t i = 0; i < out.folders.size(); ++i)
    if (auto p = sax.parent_of_[i]) out.folders[i].parentEagleId = out.folders[*p].eagleId;
  return out;
}

// The two prefixes tell a file that couldn't be read from one whose contents were refused.
Result<EagleRootMetadata, std::string> read_eagle_root_metadata(const fs::path& library) {
  auto text = import_common::read_to_string_guarded(library / "metadata.json");
  if (!text) return err("read metadata.json: " + text.error().text());
  auto parsed = parse_eagle_root_metadata(*text);
  if (!parsed) return err("parse metadata.json: " + parsed.error());
  return parsed;
}

// ---- one item --------------------------------------------------------------

namespace {

// The position of a key is the number the switch in parse_eagle_item_json goes by ("star" is 8),
// so a change of order must be made in both. "mtime", at 13, has no case of its own and its value
// is skipped.
constexpr std::array<std::string_view, 14> EAGLE_ITEM_KEYS = {"id",         "name",      "ext",     "tags",  "folders",
                                                        "isDeleted",  "url",       "annotation", "star", "comments",
                                                        "importedAt", "btime",     "modificationTime", "mtime"};

// One element that isn't a string fails the list, and with it the whole item, instead of being
// left out.
Status eagle_read_string_list(Cursor& c, std::vector<std::string>& out) {
  return json_strict::read_sequence(c, [&](Cursor& e) {
    std::string s;
    if (auto r = json_strict::read_string(e, s); !r) return r;
    out.push_back(std::move(s));
    return Status{};
  });
}

// Takes true and false only; null, 0 or "true" is a type error.
Status eagle_read_plain_bool(Cursor& c, bool& out) {
  auto k = c.peek();
  if (!k) return err(k.error());
  if (*k != Kind::Bool) return err(c.type_error("a boolean"));
  out = c.take_bool();
  return {};
}

// A whole number, taken when it is one; anything else reads as absent, since
// the import only falls back on it.
Status eagle_read_lenient_i64(Cursor& c, std::optional<std::int64_t>& out) {
  // Takes in the whole value whatever its type, so the cursor moves past it even when it is then
  // ignored; only a failed capture is an error.
  auto v = c.capture();
  if (!v) return err(v.error());
  if (v->is_number_integer()) {
    // Unsigned values count as integers too, and one above INT64_MAX would turn negative when
    // converted: 9223372036854775808 reads as absent.
    if (v->is_number_unsigned() && v->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) return {};
    out = v->get<std::int64_t>();
  }
  return {};
}

}  // namespace

Result<EagleItem, std::string> parse_eagle_item_json(std::string_view text) {
  // The JSON text reader refuses a byte-order mark like any other stray byte.
  Cursor c = Cursor::over_text(text);
  EagleItem item;
  std::optional<std::string> id, name, ext, url, annotation;
  // All false: no key is required here, and read_eagle_item_metadata decides which ones an item
  // can't do without.
  static constexpr std::array<bool, 14> EAGLE_ITEM_REQUIRED{};
  const json_strict::RecordShape shape{"EagleItemMetadata", EAGLE_ITEM_KEYS, EAGLE_ITEM_REQUIRED, {}, true, nullptr};
  auto field = [&](std::size_t i, Cursor& f) -> Status {
    switch (i) {
      case 0: return json_strict::read_optional_string(f, id);
      case 1: return json_strict::read_optional_string(f, name);
      case 2: return json_strict::read_optional_string(f, ext);
      case 3: return eagle_read_string_list(f, item.tags);
      case 4: return eagle_read_string_list(f, item.folders);
      case 5: return eagle_read_plain_bool(f, item.isDeleted);
      case 6: return json_strict::read_optional_string(f, url);
      case 7: return json_strict::read_optional_string(f, annotation);
      case 8: return json_strict::read_optional_f64(f, item.star);
      case 9:
        return json_strict::read_sequence(f, [&](Cursor& e) -> Status {
          // Each comment is kept as the JSON value it was, so its shape isn't judged at this
          // point.
          auto v = e.capture();
          if (!v) return err(v.error());
          item.comments.push_back(std::move(v).value());
          return {};
        });
      case 10: return json_strict::read_optional_i64(f, item.importedAt);
      case 11: return json_strict::read_optional_i64(f, item.btime);
      case 12: return eagle_read_lenient_i64(f, item.modificationTime);
      default: return f.skip();
    }
  };
  if (auto r = json_strict::read_record(c, shape, field); !r) return err(r.error());
  if (auto r = c.finish(); !r) return err(r.error());
  // A missing key becomes an empty string, so the caller needs one test for both absent and empty.
  item.id = id.value_or("");
  item.name = name.value_or("");
  item.ext = ext.value_or("");
  item.url = eagle_trimmed_or_none(url);
  item.annotation = eagle_trimmed_or_none(annotation);
  return item;
}

// A bad item never ends the run: each failure comes back as a record. It carries the folder's id
// until the metadata has given a usable one, then the item's own.
std::variant<EagleItem, EagleFailedItem> read_eagle_item_metadata(const fs::path& info_dir, std::string_view folder_id) {
  auto failed = [&](std::string id, std::string message) {
    return EagleFailedItem{std::move(id), "unreadable", eagle_reader_path_text(info_dir), std::move(message)};
  };
  auto text = import_common::read_to_string_guarded(info_dir / "metadata.json");
  if (!text) return failed(std::string(folder_id), "read metadata.json: " + text.error().text());
  auto parsed = parse_eagle_item_json(*text);
  if (!parsed) return failed(std::string(folder_id), "parse metadata.json: " + parsed.error());
  EagleItem item = std::move(parsed).value();
  if (item.id.empty()) return failed(std::string(folder_id), std::string(MISSING_FIELDS_TEXT));
  if (item.name.empty() || item.ext.empty()) return failed(item.id, std::string(MISSING_FIELDS_TEXT));
  // Kept as the metadata gives them: `name` or `ext` holding a separator is
  // caught when the file is looked for, by comparing the parent folder.
  const fs::path file = info_dir / (item.name + "." + item.ext);
  item.infoDir = eagle_reader_path_text(info_dir);
  // Only the expected place of the file; nothing here checks that it exists.
  item.filePath = eagle_reader_path_text(file);
  return item;
}

// Judges the name alone, not whether it is a folder. It takes ".info" in any letter case after 13
// ASCII letters or digits, as in "KBCD1234EFGH5.info", or after a 36-character UUID. The length
// test comes first because size() - 5 would wrap around on a shorter name.
bool is_info_dir(std::string_view name) {
  if (name.size() < 5 || ascii_lower(name.substr(name.size() - 5)) != ".info") return false;
  const std::string_view stem = name.substr(0, name.size() - 5);
  auto alnum = [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  };
  if (stem.size() == 13) {
    for (char c : stem)
      if (!alnum(c)) return false;
    return true;
  }
  if (stem.size() == 36) {
    for (std::size_t i = 0; i < stem.size(); ++i) {
      const char c = stem[i];
      const bool hyphen_place = i == 8 || i == 13 || i == 18 || i == 23;
      // Hyphens must stand at 8, 13, 18 and 23 and hex digits everywhere else. The cast matters:
      // isxdigit is undefined for a negative char, which a non-ASCII byte can be.
      if (hyphen_place ? c != '-' : !std::isxdigit(static_cast<unsigned char>(c))) return false;
    }
    return true;
  }
  return false;
}

// ---- the two passes ----------------------------------------------------------

namespace {

// Call only with a name is_info_dir has accepted; the subtraction needs at least five characters.
// Letter case is kept, so the resume set must match it exactly.
std::string eagle_folder_id_of(std::string_view name) { return std::string(name.substr(0, name.size() - 5)); }

// At or above the limit rather than equal to it, since reads running side by side can carry the
// streak past it between two looks.
bool eagle_drive_gone() { return import_common::guarded_timeout_streak() >= DRIVE_ABORT_READS; }

}  // namespace

std::string drive_reads_abort_text(std::uint64_t reads) {
  return fmt::format(
      "The source drive stopped responding ({} reads timed out in a row). Imported items are kept; re-run the "
      "import to continue once the drive is back.",
      reads);
}

namespace {

using EagleRead = std::variant<EagleItem, EagleFailedItem>;
// folderId names the item in a failure record when its metadata yields no id.
struct EagleReadJob {
  fs::path infoDir;
  std::string folderId;
};

// Item metadata read on `threads` workers, each read still a guarded call:
// read one after another, the count pass alone took 0.4-2.9 s of a
// 10,000-item import (2026-12-30), each read mostly the guarded call's
// hand-off. Once a read has timed out the drive is in doubt: the reads
// left are made one after another, so the run gives up after exactly
// DRIVE_ABORT_READS in a row, as without the workers. An entry is left
// unread (nullopt) only once the drive is taken for gone.
class EagleMetadataReader {
 public:
  explicit EagleMetadataReader(std::uint32_t threads) {
    // Without a pool, read() makes every read itself, one after another.
    if (threads <= 1) return;
    auto pool = import_common::CopyPool<EagleReadJob, std::optional<EagleRead>>::build(
        threads, [](EagleReadJob job, const pipeline::CancelToken&) -> std::optional<EagleRead> {
          // Gives the job back unread for read() to make up; reads already under way on other
          // workers still finish and keep their results.
          if (import_common::guarded_timeout_streak() > 0) return std::nullopt;
          return read_eagle_item_metadata(job.infoDir, job.folderId);
        });
    if (pool) pool_ = std::move(pool).value();  // else one after another
  }

  // Answers one slot per job, in job order. The pool's results are matched to jobs by index, then
  // the gaps are filled one at a time. If the drive gives out during that, a gap can stand before
  // slots that a worker did fill, so callers stop at the first gap.
  std::vector<std::optional<EagleRead>> read(const std::vector<EagleReadJob>& jobs) {
    std::vector<std::optional<EagleRead>> out;
    if (pool_) out = pool_->run(jobs, no_cancel_);
    else out.resize(jobs.size());
    for (std::size_t i = 0; i < jobs.size(); ++i) {
      if (out[i]) continue;
      // Asked before each read that is made up, so no further read starts once the limit is
      // reached.
      if (eagle_drive_gone()) break;
      out[i] = read_eagle_item_metadata(jobs[i].infoDir, jobs[i].folderId);
    }
    return out;
  }

 private:
  std::unique_ptr<import_common::CopyPool<EagleReadJob, std::optional<EagleRead>>> pool_;
  // The pool's call needs a token, but a batch once begun is read through; scan_eagle_items looks
  // at the run's token between entries instead.
  const pipeline::CancelToken no_cancel_{};
};

}  // namespace

// Works out what the scan will bring, without sending anything. Any error discards the counts made
// so far, so a partial total never gets out.
Result<EagleItemCount, std::string> count_eagle_items(const fs::path& library,
                                                      const std::unordered_set<std::string>& resume,
                                                      bool include_trashed, std::uint32_t read_threads) {
  const fs::path images = library / "images";
  auto listing = import_common::read_dir_guarded(images);
  if (!listing) return err(fmt::format("Couldn't read the Eagle images folder ({})", listing.error().text()));
  EagleItemCount count;
  EagleMetadataReader reader(read_threads);
  std::vector<EagleReadJob> jobs;
  auto count_read = [&]() -> Result<void, std::string> {
    if (eagle_drive_gone()) return err(drive_reads_abort_text(import_common::guarded_timeout_streak()));
    std::vector<std::optional<EagleRead>> reads = reader.read(jobs);
    jobs.clear();
    for (const std::optional<EagleRead>& read : reads) {
      if (!read) break;  // the drive is gone
      const EagleItem* item = std::get_if<EagleItem>(&*read);
      // Unreadable items are left out silently here; the scan is the pass that records them.
      if (!item) continue;
      // Second resume check, by the id inside the metadata, which may differ from the folder's
      // name. Folders matched by name never got this far, so none is counted twice.
      if (!resume.empty() && resume.count(item->id)) {
        ++count.alreadyImported;
        continue;
      }
      if (item->isDeleted && !include_trashed) continue;
      if (!import_common::is_import_image_extension(item->ext)) continue;
      ++count.importable;
      // Only the first folder an item lists is noted.
      if (!item->folders.empty()) count.firstFolderIds.insert(item->folders.front());
    }
    if (eagle_drive_gone()) return err(drive_reads_abort_text(import_common::guarded_timeout_streak()));
    return {};
  };
  for (const auto& entry : *listing) {
    if (!is_info_dir(entry.name)) continue;
    // Matching by folder name first saves reading the metadata of items already imported.
    if (!resume.empty() && resume.count(eagle_folder_id_of(entry.name))) {
      ++count.alreadyImported;
      continue;
    }
    jobs.push_back({images / entry.name, eagle_folder_id_of(entry.name)});
    if (jobs.size() == SCAN_BATCH_ITEMS)
      if (auto r = count_read(); !r) return err(r.error());
  }
  if (!jobs.empty())
    if (auto r = count_read(); !r) return err(r.error());
  return count;
}

// Sends readable items in batches, in listing order. Resume is matched by folder name only, so an
// item known under another id, like a trashed one or one that is no picture, still goes on to the
// receiver. A gone drive is an error; cancelling or a receiver that has gone ends the scan without
// one.
Result<void, std::string> scan_eagle_items(const fs::path& library, pipeline::ChannelSender<EagleBatch> out,
                                           Mutex<pipeline::PipelineProgress>& progress,
                                           const pipeline::CancelToken& cancel, EagleImportCounters& counters,
                                           FailedItemList& failed,
                                           const std::unordered_set<std::string>& resume,
                                           std::uint32_t read_threads) {
  const fs::path images = library / "images";
  auto listing = import_common::read_dir_guarded(images);
  if (!listing) return err(fmt::format("Couldn't read the Eagle images folder ({})", listing.error().text()));
  EagleMetadataReader reader(read_threads);
  std::vector<EagleReadJob> jobs;
  // Reads a batch's worth side by side, then sends what reads in listing
  // order; false once the receiver is gone or the drive is.
  bool gone = false;
  auto read_and_send = [&]() -> bool {
    if (jobs.empty()) return true;
    if (eagle_drive_gone()) {
      gone = true;
      return false;
    }
    std::vector<std::optional<EagleRead>> reads = reader.read(jobs);
    jobs.clear();
    EagleBatch batch;
    batch.reserve(reads.size());
    for (std::optional<EagleRead>& read : reads) {
      if (!read) break;  // the drive is gone
      if (auto* bad = std::get_if<EagleFailedItem>(&*read)) {
        counters.unreadable.fetch_add(1);
        // Failures go to the shared list and not into the batch, which can thus be smaller than
        // the jobs it came from, or empty.
        import_common::record_failed_item(failed, std::move(*bad));
        continue;
      }
      batch.push_back(std::get<EagleItem>(std::move(*read)));
    }
    // Sent before the drive is checked again, so items read before it gave out still reach the
    // import. An empty batch isn't sent.
    if (!batch.empty() && !out.send(std::move(batch))) return false;
    import_common::set_progress_scanned(progress, counters.discovered.load());
    if (eagle_drive_gone()) {
      gone = true;
      return false;
    }
    return true;
  };
  for (const auto& entry : *listing) {
    if (pipeline::is_cancelled(cancel)) break;
    if (!is_info_dir(entry.name)) {
      // Counts only names that end like an item folder but have the wrong stem; other stray
      // entries pass uncounted.
      if (ascii_lower(entry.name).ends_with(".info")) counters.regexRejected.fetch_add(1);
      continue;
    }
    // Counted before the resume check and the read, so the total includes items later skipped or
    // found unreadable.
    counters.discovered.fetch_add(1);
    if (!resume.empty() && resume.count(eagle_folder_id_of(entry.name))) {
      counters.skippedAlreadyImported.fetch_add(1);
      continue;
    }
    jobs.push_back({images / entry.name, eagle_folder_id_of(entry.name)});
    if (jobs.size() == SCAN_BATCH_ITEMS && !read_and_send()) break;
  }
  // Handles the last, partly filled batch: if batches hold 200, 450 folders to read leave 50 for
  // here. After a break over a gone receiver jobs is already empty and the call does nothing; a
  // cancelled run leaves its queued folders unread.
  if (!gone && !pipeline::is_cancelled(cancel)) (void)read_and_send();
  // Needed again because read_and_send returns early when no jobs are queued, as when the listing
  // ends in entries skipped on resume, and isn't called after a cancel.
  import_common::set_progress_scanned(progress, counters.discovered.load());
  if (gone) return err(drive_reads_abort_text(import_common::guarded_timeout_streak()));
  return {};
}

}  // namespace lumora::eagle_import
