// HTTPS transfers of the host's own services (the update feed, feedback):
// https only, also after redirects, with a cap on what is read. The trust
// store is the system's; a test harness alone sets LUMORA_TEST_HTTPS_CA to a
// certificate file that then is the only trust anchor, for a local server.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "base/result.hpp"

namespace lumora::platform {

inline constexpr const char* TEST_HTTPS_CA_ENV = "LUMORA_TEST_HTTPS_CA";

// The harness's certificate file, empty outside tests.
std::string test_https_ca();

bool is_https_url(const std::string& url);

struct HttpsAnswer {
  long status = 0;
  std::string body;
};

// GET into memory; fails over `max_bytes` with "<what> is larger than N bytes".
Result<HttpsAnswer> https_get(const std::string& url, std::uint64_t max_bytes, const std::string& what);

// GET into `fd` (a file created by the caller); same cap. Answers the status.
Result<long> https_download(const std::string& url, int fd, std::uint64_t max_bytes, const std::string& what);

// POST of a JSON body with extra headers; the answer is capped at 64 KiB.
Result<HttpsAnswer> https_post_json(const std::string& url, const std::vector<std::pair<std::string, std::string>>& headers,
                                    const std::string& body);

}  // namespace lumora::platform
