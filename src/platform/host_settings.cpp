/*
 * Settles the service settings for one run: compiled-in feedback values, then the updater
 * configuration, then environment overrides if a test trust anchor is set.
 */
#include "platform/host_settings.hpp"

#include <cstdlib>

#include "platform/https.hpp"

namespace lumora::platform {

HostServiceSettings host_service_settings(const UpdaterSettings& configured) {
  HostServiceSettings s = built_feedback_settings();
  if (!configured.endpoints.empty()) s.update_feed = configured.endpoints.front();
  s.update_key = configured.pubkey;
  if (test_https_ca().empty()) return s;
  auto over = [](const char* name, std::string& value) {
    // An unset variable keeps the value; one set to empty replaces it and so turns the service
    // off.
    if (const char* v = std::getenv(name)) value = v;
  };
  over("LUMORA_TEST_UPDATE_FEED", s.update_feed);
  over("LUMORA_TEST_UPDATE_KEY", s.update_key);
  over("LUMORA_TEST_FEEDBACK_URL", s.feedback_url);
  over("LUMORA_TEST_FEEDBACK_KEY", s.feedback_key);
  return s;
}

}  // namespace lumora::platform
