// The request path's argument read: the general parser alone against the
// one-pass read that refuses repeated keys, on a 1 MiB argument body (a
// command's record list: objects of a dozen keys each, as the bulk writes
// send) and on a small body.
//
//   request_keys [--benchmark_repetitions=N]
#include <string>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "base/json_unique_keys.hpp"

namespace {

std::string body_of(std::size_t bytes) {
  std::string s = R"({"workspaceId":"w","entities":[)";
  for (std::size_t i = 0; s.size() < bytes; ++i) {
    if (i) s += ',';
    s += R"({"id":"id-)" + std::to_string(i) + R"(","kind":"file","name":"image-)" + std::to_string(i) +
         R"(.jpg","path":"/photos/2026/12","rating":4,"favourite":true,"width":6000,"height":4000,)"
         R"("createdAt":"2026-12-17T00:00:00.000Z","contentTags":["a","b"],"customMetadata":{"k":"v"}})";
  }
  return s + "]}";
}

const std::string& big() {
  static const std::string s = body_of(1 << 20);
  return s;
}
const std::string& small() {
  static const std::string s = R"({"workspaceId":"w","entityId":"id-1","force":true})";
  return s;
}

void general(benchmark::State& st, const std::string& body) {
  for (auto _ : st) benchmark::DoNotOptimize(nlohmann::json::parse(body, nullptr, false));
  st.SetBytesProcessed(std::int64_t(st.iterations()) * std::int64_t(body.size()));
}
void checked(benchmark::State& st, const std::string& body) {
  for (auto _ : st) benchmark::DoNotOptimize(lumora::parse_refusing_repeated_keys(body));
  st.SetBytesProcessed(std::int64_t(st.iterations()) * std::int64_t(body.size()));
}

BENCHMARK_CAPTURE(general, one_mib, big());
BENCHMARK_CAPTURE(checked, one_mib, big());
BENCHMARK_CAPTURE(general, small, small());
BENCHMARK_CAPTURE(checked, small, small());

}  // namespace

BENCHMARK_MAIN();
