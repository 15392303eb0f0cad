// Reading what a drop or the clipboard carries: URI lists, the image address
// in a page fragment, link texts. Pure functions of their bytes, so the
// parsers can be fed anything; granting the found paths is the one step that
// touches the file system.
//
// Log target: lumora_lib::drop_handler.
#pragma once
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumora::platform {
class App;
}

namespace lumora::intake {

// At most this many entries of one URI list are read; the rest is dropped
// with a warning.
inline constexpr std::size_t MAX_URI_LIST_ENTRIES = 100'000;

struct UriListPaths {
  std::vector<std::string> paths;     // local paths, in list order
  std::vector<std::string> warnings;  // one per entry passed over
};

// text/uri-list (RFC 2483): CRLF or LF lines, "#" comments and empty lines
// skipped. file: URIs whose host is empty or "localhost" become paths;
// entries with another host, bad percent-encoding, a NUL or control byte,
// or a name that is not UTF-8 are passed over with a warning. Other schemes
// are skipped silently. "x-special/gnome-copied-files" (a first line "copy"
// or "cut") reads the same.
UriListPaths parse_uri_list(std::string_view text);

// The first http(s) image address of an HTML fragment: "<img " tags, a "src="
// after whitespace, quoted or bare, "&amp;" decoded; addresses of the
// program's own pages ("asset.localhost") passed over.
std::optional<std::string> find_html_image_url(std::string_view html);

// The text trimmed of whitespace when it begins with "http://" or
// "https://"; nothing otherwise.
std::optional<std::string> http_link(std::string_view text);

// A link target's text: text/x-moz-url is UTF-16 (little-endian, a BOM
// honoured) with the address on its first line and the title on the next;
// _NETSCAPE_URL and text/plain are UTF-8. Decoded with replacement, cut at
// the first NUL, and for link types at the first line break.
std::string decode_link_bytes(std::string_view bytes, bool utf16, bool first_line_only);

// True when the bytes look like UTF-16 (a BOM, or a NUL in every other byte
// of the first few characters).
bool looks_like_utf16(std::string_view bytes);

// The paths that exist, as their real paths, each granted for the interface
// to read; the others are dropped with a warning.
std::vector<std::string> grant_dropped_paths(platform::App& app, const std::vector<std::string>& paths);

}  // namespace lumora::intake
