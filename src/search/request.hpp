// The request records of search and layout: typed filters and the sort.
// Plain values read once per call; reading touches no database. Both the
// object form (what the interface sends) and the array form (values in
// declaration order) are read, with the strict reader kit's messages.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/json_read.hpp"
#include "base/json_strict.hpp"
#include "base/result.hpp"

namespace lumora::search {

enum class SearchFileType : std::uint8_t { Image, Video, Canvas, Document, Directory };
enum class TagMatchMode : std::uint8_t { Any, All, Exact, None, Untagged };
enum class RatingOperator : std::uint8_t { Gte, Eq, Lte };
enum class LinkFilterMode : std::uint8_t { Has, None, ExactContainer };
enum class SearchSortField : std::uint8_t { Relevance, CreatedAt, UpdatedAt, Name, Rating, ColorMatch, SizeInBytes };
enum class SearchSortDirection : std::uint8_t { Asc, Desc };

// The wire names, in declaration order.
std::string_view file_type_name(SearchFileType t);

namespace filter {
struct FileType { std::vector<SearchFileType> values; };
struct Tags {
  std::optional<TagMatchMode> mode;  // absent compiles as Any
  std::vector<std::string> include, exclude;
};
struct Rating { RatingOperator op = RatingOperator::Gte; std::int64_t value = 0; };
struct Favourite { bool value = false; };
struct ColorLabel { std::vector<std::string> values; };
struct DateAdded { std::optional<std::string> from, to; };
struct DateModified { std::optional<std::string> from, to; };
struct Source { std::string value; };
struct Creator { std::string value; };
struct HasDescription { bool value = false; };
struct HasNotes { bool value = false; };
struct Location { std::optional<std::string> directoryId; std::string path; };
struct Color { std::string hex; };
struct IsNsfw { bool value = false; };
struct Derived { std::optional<std::string> derivationType; };
struct Duplicate { bool value = false; };
struct Link {
  LinkFilterMode mode = LinkFilterMode::Has;
  std::string kind;  // a link kind's wire text, or empty for any kind
  std::optional<std::string> containerId;
  std::optional<std::string> kindExclude;
};
}  // namespace filter

// Alternatives in declaration order; the index is the variant number.
using SearchFilter =
    std::variant<filter::FileType, filter::Tags, filter::Rating, filter::Favourite, filter::ColorLabel,
                 filter::DateAdded, filter::DateModified, filter::Source, filter::Creator, filter::HasDescription,
                 filter::HasNotes, filter::Location, filter::Color, filter::IsNsfw, filter::Derived,
                 filter::Duplicate, filter::Link>;

struct SearchSort {
  SearchSortField field = SearchSortField::Relevance;
  SearchSortDirection direction = SearchSortDirection::Desc;
};

// The filter's `type` member chooses the variant; unknown members are
// skipped. Refusals carry the reader kit's texts.
Result<SearchFilter, std::string> read_search_filter(const nlohmann::json& v);
Result<SearchSort, std::string> read_search_sort(const nlohmann::json& v);

}  // namespace lumora::search

namespace lumora::json_read {
template <>
struct Reader<search::SearchFilter> {
  static std::string expected() { return "internally tagged enum SearchFilter"; }
  static Result<search::SearchFilter> read(const nlohmann::json& v) { return search::read_search_filter(v); }
};
template <>
struct Reader<search::SearchSort> {
  static std::string expected() { return "struct SearchSort"; }
  static Result<search::SearchSort> read(const nlohmann::json& v) { return search::read_search_sort(v); }
};
}  // namespace lumora::json_read
