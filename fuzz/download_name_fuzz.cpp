// Download naming on any bytes: a Content-Disposition value, a NUL, then the
// URL; the same bytes are sniffed. A name must stay one component.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "files/download.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace lumora::files;
  const std::string_view all(reinterpret_cast<const char*>(data), size);
  (void)sniff_image_format(all);
  const auto nul = all.find('\0');
  std::optional<std::string> header;
  std::string url(all);
  if (nul != std::string_view::npos) {
    header = std::string(all.substr(0, nul));
    url = std::string(all.substr(nul + 1));
  }
  for (const std::string& name : {filename_from_content_disposition(header, url), correct_image_extension(
                                                                                      sanitize_download_filename(all), all)}) {
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
        name.find('\0') != std::string::npos)
      std::abort();
  }
  if (filename_from_content_disposition(header, url).size() > 255) std::abort();
  return 0;
}
