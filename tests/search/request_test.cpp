// The request records: which JSON forms read, what they read as, and the
// texts of the refusals.
#include "search/request.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "search/search_scope.hpp"

namespace lumora::search {
namespace {

using nlohmann::json;

// Returns an empty string if the filter is accepted after all, so error() isn't called on a
// success and the comparison with the expected text fails as well.
std::string filter_error(const json& j) {
  auto r = read_search_filter(j);
  EXPECT_FALSE(r) << j.dump();
  return r ? std::string() : r.error();
}

TEST(SearchFilterReader, AcceptedForms) {
  struct Case {
    json value;
    // The position of the alternative in the variant, counted from 0 in the same order as the
    // names in the unknown variant message: fileType is 0, link is 16. Reordering the alternatives
    // breaks this table.
    std::size_t variant;
  };
  // An object may hold its keys in any order, and unknown keys are ignored. An optional field may
  // be absent or null, and an enum value may also be written as a map with one key, as in
  // {"exact": null}. The array form has the type first and the fields by position. Ratings are not
  // limited to a range here: 42 and -2 both read.
  const Case cases[] = {
      {json{{"type", "derived"}}, 14},
      {json{{"type", "derived"}, {"derivationType", "crop"}}, 14},
      {json{{"type", "tags"}, {"include", json::array()}, {"exclude", json::array()}}, 1},
      {json{{"type", "tags"}, {"mode", nullptr}, {"include", {"a"}}, {"exclude", json::array()}}, 1},
      {json{{"type", "rating"}, {"operator", "gte"}, {"value", 3}}, 2},
      {json{{"type", "rating"}, {"operator", "lte"}, {"value", -2}}, 2},
      {json{{"type", "rating"}, {"operator", "eq"}, {"value", 42}}, 2},
      {json{{"type", "link"}, {"mode", "has"}, {"kind", ""}}, 16},
      {json{{"type", "dateAdded"}}, 5},
      {json{{"type", "dateAdded"}, {"from", nullptr}, {"to", "2024-05-01"}}, 5},
      {json{{"type", "color"}, {"hex", "#ff0000"}, {"other", {{"x", 1}}}}, 12},
      {json{{"type", "isNSFW"}, {"value", false}}, 13},
      {json{{"value", true}, {"type", "duplicate"}}, 15},
      {json{{"type", "fileType"}, {"values", {"image", "directory"}}}, 0},
      {json{{"type", "tags"}, {"mode", {{"exact", nullptr}}}, {"include", {"a"}}, {"exclude", json::array()}}, 1},
      {json::array({"rating", "gte", 4}), 2},
      {json::array({"derived"}), 14},
      {json::array({"link", "none", "member-of"}), 16},
      {json::array({"tags", nullptr, {"a"}, json::array()}), 1},
      {json::array({"dateModified", nullptr, nullptr}), 6},
  };
  for (const auto& c : cases) {
    auto r = read_search_filter(c.value);
    // Stops the test on a refusal, since the next line dereferences the result.
    ASSERT_TRUE(r) << c.value.dump() << ": " << r.error();
    EXPECT_EQ(r->index(), c.variant) << c.value.dump();
  }
  // The index alone doesn't show that fields landed in the right place, so three filters are also
  // checked value by value.
  auto t = read_search_filter(json{{"type", "tags"}, {"mode", {{"exact", nullptr}}}, {"include", {"a", "b"}},
                                   {"exclude", {"c"}}});
  const auto& tags = std::get<filter::Tags>(*t);
  EXPECT_EQ(tags.mode, TagMatchMode::Exact);
  EXPECT_EQ(tags.include, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(tags.exclude, (std::vector<std::string>{"c"}));
  // Positional form: the operator comes first, then the value, which may be negative.
  auto rating = std::get<filter::Rating>(*read_search_filter(json::array({"rating", "lte", -7})));
  EXPECT_EQ(rating.op, RatingOperator::Lte);
  EXPECT_EQ(rating.value, -7);
  auto link = std::get<filter::Link>(*read_search_filter(
      json{{"type", "link"}, {"mode", "exact-container"}, {"kind", "member-of"}, {"containerId", "g1"}}));
  EXPECT_EQ(link.mode, LinkFilterMode::ExactContainer);
  EXPECT_EQ(link.containerId, std::optional<std::string>("g1"));
  // An absent optional reads as no value rather than as an empty string.
  EXPECT_FALSE(link.kindExclude);
}

// The texts are compared in full, so rewording a message or adding a filter type means changing
// this table too.
TEST(SearchFilterReader, Refusals) {
  // Shared by the rows with an unknown type; the names appear in the order of the variant's
  // alternatives.
  const std::string tags =
      "`fileType`, `tags`, `rating`, `favourite`, `colorLabel`, `dateAdded`, `dateModified`, `source`, `creator`, "
      "`hasDescription`, `hasNotes`, `location`, `color`, `isNSFW`, `derived`, `duplicate`, `link`";
  struct Case {
    json value;
    std::string error;
  };
  // Type names are case-sensitive: "Rating" and "isNsfw" are refused. Numbers are judged by their
  // JSON kind, not their value, so 3.0 is no integer although it equals 3, and 1 is no boolean.
  // Null passes for an optional field but not for a required one such as the value of favourite.
  const Case cases[] = {
      {json{{"value", 1}}, "missing field `type`"},
      {json::array(), "missing field `type`"},
      {json{{"type", 3}}, "invalid type: integer `3`, expected variant identifier"},
      {json{{"type", "Rating"}}, "unknown variant `Rating`, expected one of " + tags},
      {json{{"type", "isNsfw"}, {"value", true}}, "unknown variant `isNsfw`, expected one of " + tags},
      {json(nullptr), "invalid type: null, expected internally tagged enum SearchFilter"},
      {json("rating"), "invalid type: string \"rating\", expected internally tagged enum SearchFilter"},
      {json{{"type", "tags"}, {"include", json::array()}}, "missing field `exclude`"},
      {json{{"type", "rating"}, {"operator", "gte"}, {"value", 3.5}},
       "invalid type: floating point `3.5`, expected i64"},
      {json{{"type", "rating"}, {"operator", "gte"}, {"value", 3.0}},
       "invalid type: floating point `3.0`, expected i64"},
      {json{{"type", "rating"}, {"operator", ">="}, {"value", 3}},
       "unknown variant `>=`, expected one of `gte`, `eq`, `lte`"},
      {json{{"type", "favourite"}, {"value", 1}}, "invalid type: integer `1`, expected a boolean"},
      {json{{"type", "favourite"}}, "missing field `value`"},
      {json{{"type", "favourite"}, {"value", nullptr}}, "invalid type: null, expected a boolean"},
      {json{{"type", "link"}, {"mode", "has"}}, "missing field `kind`"},
      {json{{"type", "link"}, {"mode", "exact"}, {"kind", ""}},
       "unknown variant `exact`, expected one of `has`, `none`, `exact-container`"},
      {json{{"type", "fileType"}, {"values", {"image", "folder"}}},
       "unknown variant `folder`, expected one of `image`, `video`, `canvas`, `document`, `directory`"},
      {json{{"type", "fileType"}, {"values", "image"}}, "invalid type: string \"image\", expected a sequence"},
      {json{{"type", "colorLabel"}, {"values", {1}}}, "invalid type: integer `1`, expected a string"},
      {json{{"type", "tags"}, {"mode", 1}, {"include", json::array()}, {"exclude", json::array()}},
       "invalid type: integer `1`, expected string or map"},
  };
  for (const auto& c : cases) EXPECT_EQ(filter_error(c.value), c.error) << c.value.dump();
  // Array forms: too short where no default applies, and too long.
  EXPECT_FALSE(read_search_filter(json::array({"rating", "gte"})));
  // The object form may leave out both dates, but the array form needs both places filled, if need
  // be with null.
  EXPECT_FALSE(read_search_filter(json::array({"dateAdded", nullptr})));
  // One element more than the filter has fields is refused, not ignored.
  EXPECT_FALSE(read_search_filter(json::array({"favourite", true, true})));
  EXPECT_FALSE(read_search_filter(json::array({"location"})));
}

TEST(SearchSortReader, FormsAndRefusals) {
  // The field is given as a map with one key here, the direction as a plain string; both spellings
  // give the same kind of value.
  auto a = read_search_sort(json{{"field", {{"rating", nullptr}}}, {"direction", "asc"}});
  ASSERT_TRUE(a) << a.error();
  EXPECT_EQ(a->field, SearchSortField::Rating);
  EXPECT_EQ(a->direction, SearchSortDirection::Asc);
  // By position, the field comes before the direction.
  auto b = read_search_sort(json::array({"name", "desc"}));
  ASSERT_TRUE(b) << b.error();
  EXPECT_EQ(b->field, SearchSortField::Name);
  // There is no default direction, neither here nor in the array form below.
  EXPECT_EQ(read_search_sort(json{{"field", "relevance"}}).error(), "missing field `direction`");
  // The column is called sizeInBytes, and the shorter name is not accepted as an alias.
  EXPECT_EQ(read_search_sort(json{{"field", "size"}, {"direction", "asc"}}).error(),
            "unknown variant `size`, expected one of `relevance`, `createdAt`, `updatedAt`, `name`, `rating`, "
            "`colorMatch`, `sizeInBytes`");
  EXPECT_FALSE(read_search_sort(json::array({"name"})));
  EXPECT_FALSE(read_search_sort(json("name")));
}

// An absent parentId, a null one and a folder id are three different requests: no restriction by
// parent, the top level, and that folder. Reading null as absent would turn a listing of the top
// level into one of the whole workspace.
TEST(SearchScopeReader, ThreeParentStatesAndLimits) {
  auto empty = read_search_scope(json::object());
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->parent_unset());
  auto top = read_search_scope(json{{"parentId", nullptr}});
  ASSERT_TRUE(top);
  EXPECT_TRUE(top->top_level());
  // 4294967295 is the largest 32-bit unsigned value and must survive unchanged; one more is
  // refused below rather than wrapping round to 0.
  auto folder = read_search_scope(json{{"parentId", "f1"}, {"subfolderDepth", 4294967295u}});
  ASSERT_TRUE(folder);
  EXPECT_EQ(*folder->folder(), "f1");
  EXPECT_EQ(folder->subfolderDepth, 4294967295u);
  // Null in the first place means the top level here too, and the fields after the depth may be
  // left off.
  auto arr = read_search_scope(json::array({nullptr, "/Refs", 2}));
  ASSERT_TRUE(arr) << arr.error();
  EXPECT_TRUE(arr->top_level());
  EXPECT_EQ(arr->path, std::optional<std::string>("/Refs"));
  EXPECT_EQ(arr->subfolderDepth, 2u);
  // A negative depth is an error of value, not of type: the number is an integer but lies outside
  // the range.
  EXPECT_EQ(read_search_scope(json{{"subfolderDepth", -1}}).error(), "invalid value: integer `-1`, expected u32");
  EXPECT_EQ(read_search_scope(json{{"subfolderDepth", 4294967296u}}).error(),
            "invalid value: integer `4294967296`, expected u32");
  EXPECT_EQ(read_search_scope(json{{"ids", "a"}}).error(), "invalid type: string \"a\", expected a sequence");
  EXPECT_FALSE(read_search_scope(json(3)));
}

}  // namespace
}  // namespace lumora::search
