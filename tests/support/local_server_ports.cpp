// The test binary's extension servers bind any free port: test shards run
// at once, and full set-ups would otherwise race for the program's range.
// The tests of the range itself set it back under their own lock.
#include "local_server/mod.hpp"

namespace {
const bool intake_any_port = [] {
  auto s = lumora::local_server::server_settings();
  s.port_first = 0;
  s.port_last = 0;
  lumora::local_server::set_server_settings(s);
  return true;
}();
}  // namespace
