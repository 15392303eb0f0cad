/*
 * Supplies the compiled-in feedback values; the update fields stay empty here.
 */
#include "platform/host_settings.hpp"

namespace lumora::platform {

HostServiceSettings built_feedback_settings() {
  return {"", "", LUMORA_FEEDBACK_URL, LUMORA_FEEDBACK_KEY};
}

}  // namespace lumora::platform
