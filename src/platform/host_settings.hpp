// The build's settings for the host's own services: the update feed and its
// public key (the application context's updater configuration), the
// feedback project and its client key. Each is a CMake cache variable; an
// empty one turns its service off. None is ever logged,
// and the feedback key is never handed to the page.
//
// Only while the harness's trust anchor (LUMORA_TEST_HTTPS_CA) is set do
// LUMORA_TEST_UPDATE_FEED, LUMORA_TEST_UPDATE_KEY, LUMORA_TEST_FEEDBACK_URL
// and LUMORA_TEST_FEEDBACK_KEY stand in for them, for a local server.
#pragma once
#include <string>

#include "platform/context.hpp"

namespace lumora::platform {

struct HostServiceSettings {
  std::string update_feed, update_key, feedback_url, feedback_key;
};

// The feedback values compiled in (host_settings_build.cpp).
HostServiceSettings built_feedback_settings();

// What this run uses, with the context's updater configuration.
HostServiceSettings host_service_settings(const UpdaterSettings& configured);

}  // namespace lumora::platform
