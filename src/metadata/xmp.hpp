// The XMP packet reader: the few properties lumora takes from an RDF/XML
// packet (subjects, tag hierarchies, description, creator, rating, source).
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumora::metadata {

using TagPath = std::vector<std::string>;  // root first

struct XmpFields {
  std::vector<std::string> subjects;    // dc:subject items
  std::vector<TagPath> digiKamPaths;    // digiKam:TagsList, "/" between levels
  std::vector<TagPath> lightroomPaths;  // lr:hierarchicalSubject, "|" between levels
  std::optional<std::string> description;
  std::optional<std::string> creator;
  std::optional<std::string> creatorTool;
  std::optional<std::string> source;
  std::optional<std::int32_t> rating;  // any value; the merge keeps 1..5

  bool operator==(const XmpFields&) const = default;
};

// Reads a packet; malformed XML (mismatched or unclosed tags, an undeclared
// or invalid namespace binding) logs one warning and gives an empty result.
// No DTD is read, no entity but the five predefined ones and character
// references is expanded, nothing external is fetched. Namespaces are
// matched by name, never by prefix. An empty element is a start and an end.
// xmp:Rating, xmp:CreatorTool and photoshop:Source are read from attributes
// and from element text alike. Pure; safe on any number of threads.
XmpFields parse_xmp_packet(std::string_view bytes);

}  // namespace lumora::metadata
