// The drop and clipboard parsers on any bytes: a URI list (every path it
// gives is absolute, UTF-8 and free of control bytes), the image address of
// an HTML fragment (http or https, never the program's own pages) and a
// link target in either encoding (valid UTF-8). The first byte picks one.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/utf8.hpp"
#include "intake/drop_handler.hpp"
#include "intake/drop_shared.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace lumora;
  if (size == 0) return 0;
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  switch (data[0] % 4) {
    case 0: {
      for (const auto& p : intake::parse_uri_list(text).paths) {
        if (p.empty() || p.front() != '/' || !is_valid_utf8(p)) std::abort();
        for (unsigned char c : p)
          if (c < 0x20 || c == 0x7f) std::abort();
      }
      break;
    }
    case 1: {
      if (auto u = intake::find_html_image_url(text)) {
        if (!(u->starts_with("http://") || u->starts_with("https://"))) std::abort();
        if (u->find("asset.localhost") != std::string::npos) std::abort();
      }
      break;
    }
    case 2: {
      for (bool utf16 : {true, false})
        for (bool line : {true, false})
          if (!is_valid_utf8(intake::decode_link_bytes(text, utf16, line))) std::abort();
      break;
    }
    default: {
      // A whole drop as the toolkit hands it over: split into three types.
      const std::size_t a = text.size() / 3, b = 2 * text.size() / 3;
      const auto content = intake::parse_drop_data({{"text/uri-list", text.substr(0, a)},
                                                    {"text/html", text.substr(a, b - a)},
                                                    {"text/x-moz-url", text.substr(b)}});
      if (content.url && !(content.url->starts_with("http://") || content.url->starts_with("https://"))) std::abort();
      break;
    }
  }
  return 0;
}
