// The import queue reader on any bytes; what it reads must write back and
// read again to the same items.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "local_server/queue.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace lumora::local_server;
  auto items = parse_import_queue(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!items) return 0;
  auto again = parse_import_queue(serialize_import_queue(*items));
  if (!again || *again != *items) std::abort();
  return 0;
}
