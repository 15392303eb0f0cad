/*
 * Turns two build-time macros into strings, so callers need no macros.
 */
#include "ai/build_settings.hpp"

namespace lumora::ai {

std::string built_runtime_sha256() { return LUMORA_ONNXRUNTIME_SHA256; }
std::string default_models_base() { return LUMORA_AI_MODELS_DEFAULT_BASE; }

}  // namespace lumora::ai
