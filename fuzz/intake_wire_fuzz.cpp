// The loopback server's request readers on any bytes: first byte picks the
// record, the rest is the body (or the query).
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "local_server/wire.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string_view body(reinterpret_cast<const char*>(data) + 1, size - 1);
  using namespace lumora::local_server;
  switch (data[0] % 5) {
    case 0: (void)read_create_folder_request(body); break;
    case 1: (void)read_create_tag_request(body); break;
    case 2: (void)read_clear_imports_request(body); break;
    case 3: {
      auto r = read_import_request(body);
      if (r) {
        ImportResponse resp;
        for (const auto& i : r->images) resp.results.push_back({i.url, "error", std::nullopt, i.sourceName});
        (void)to_json(resp).dump();
      }
      break;
    }
    default: (void)read_pending_imports_query(body); break;
  }
  return 0;
}
