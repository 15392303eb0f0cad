// The build's settings of the AI models (CMake cache: LUMORA_ONNXRUNTIME_SHA256,
// LUMORA_AI_MODELS_DEFAULT_BASE).
#pragma once
#include <string>

namespace lumora::ai {

// Lower-case hex SHA-256 of the runtime library the download endpoint serves.
std::string built_runtime_sha256();
// The download base when LUMORA_AI_MODELS_BASE_URL is not set (no trailing "/").
std::string default_models_base();

}  // namespace lumora::ai
