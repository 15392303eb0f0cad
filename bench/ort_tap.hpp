// A copy of the inference runtime's function table whose Run slot times
// the real call: "bare Run" is the runtime's own time, the rest of an
// expert's call is ours. While `blob` is set every Run's inputs are also
// written out (with a JSON manifest) for bench/ai_models_node_runners.mjs to
// replay. Run calls are timed on the thread that makes them; the tap is
// meant for one calling thread at a time.
#pragma once
#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "ai/ort_api.hpp"
#include "ai/runtime.hpp"

namespace lumora::bench::ort_tap {

using Clock = std::chrono::steady_clock;
inline double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

using namespace lumora::ai;
namespace slot = lumora::ai::ort::slot;
constexpr int TABLE_SLOTS = 101;  // every slot ort_api.hpp names is below
inline const void* copy[TABLE_SLOTS];
inline slot::Run::type real_run = nullptr;
inline slot::CreateSession::type real_create = nullptr;
inline ort::Api real_api;
inline double run_seconds = 0;
inline std::map<const ort::Session*, std::string> models;
inline std::FILE* blob = nullptr;  // recording when set
inline std::string manifest;
inline std::size_t blob_offset = 0;
inline std::string phase;

inline ort::Status* create(const ort::Env* env, const char* path, const ort::SessionOptions* o,
                           ort::Session** out) noexcept {
  auto* s = real_create(env, path, o, out);
  if (!s && *out) models[*out] = path;
  return s;
}

inline void record(const ort::Session* session, const char* const* names, const ort::Value* const* inputs,
                   std::size_t n) {
  const auto& api = real_api;
  std::string call = fmt::format(R"({{"phase":"{}","model":"{}","inputs":[)", phase, models[session]);
  for (std::size_t i = 0; i < n; ++i) {
    ort::TensorTypeAndShapeInfo* info = nullptr;
    api.get<slot::GetTensorTypeAndShape>()(inputs[i], &info);
    ort::ElementType type{};
    std::size_t rank = 0, count = 0;
    api.get<slot::GetTensorElementType>()(info, &type);
    api.get<slot::GetDimensionsCount>()(info, &rank);
    std::vector<std::int64_t> dims(rank);
    api.get<slot::GetDimensions>()(info, dims.data(), rank);
    api.get<slot::GetTensorShapeElementCount>()(info, &count);
    api.get<slot::ReleaseTensorTypeAndShapeInfo>()(info);
    void* data = nullptr;
    api.get<slot::GetTensorMutableData>()(const_cast<ort::Value*>(inputs[i]), &data);
    const std::size_t width = type == ort::ELEMENT_FLOAT || type == ort::ELEMENT_INT32 ? 4
                              : type == ort::ELEMENT_INT64                              ? 8
                                                                                         : 1;
    const std::size_t bytes = count * width;
    if (bytes) std::fwrite(data, 1, bytes, blob);
    if (i) call += ',';
    call += fmt::format(R"({{"name":"{}","type":{},"offset":{},"bytes":{},"shape":[)", names[i], int(type), blob_offset,
                        bytes);
    for (std::size_t d = 0; d < rank; ++d) call += fmt::format("{}{}", d ? "," : "", dims[d]);
    call += "]}";
    blob_offset += bytes;
  }
  if (!manifest.empty()) manifest += ",\n";
  manifest += call;
  manifest += "]}";
}

// The time from `mark` to the first tensor made after it: what a runner
// does before its first Run call, which is its preparation.
inline Clock::time_point mark;
inline double before_first_tensor = -1;
inline Clock::time_point last_run_end;
inline slot::CreateTensorWithDataAsOrtValue::type real_tensor = nullptr;
inline ort::Status* tensor(const ort::MemoryInfo* info, void* data, std::size_t bytes, const std::int64_t* shape,
                           std::size_t rank, ort::ElementType type, ort::Value** out) noexcept {
  if (before_first_tensor < 0) before_first_tensor = seconds_since(mark);
  return real_tensor(info, data, bytes, shape, rank, type, out);
}

inline ort::Status* run(ort::Session* session, const void* options, const char* const* in_names,
                        const ort::Value* const* inputs, std::size_t in_count, const char* const* out_names,
                        std::size_t out_count, ort::Value** outputs) noexcept {
  if (blob) record(session, in_names, inputs, in_count);
  const auto t = Clock::now();
  auto* s = real_run(session, options, in_names, inputs, in_count, out_names, out_count, outputs);
  last_run_end = Clock::now();
  run_seconds += std::chrono::duration<double>(last_run_end - t).count();
  return s;
}

inline void install(OrtRuntime& rt) {
  real_api = rt.api();
  // Api holds only the table's address.
  const void* const* table = *reinterpret_cast<const void* const* const*>(&real_api);
  for (int i = 0; i < TABLE_SLOTS; ++i) copy[i] = table[i];
  real_run = real_api.get<slot::Run>();
  real_create = real_api.get<slot::CreateSession>();
  real_tensor = real_api.get<slot::CreateTensorWithDataAsOrtValue>();
  copy[slot::Run::index] = reinterpret_cast<const void*>(&run);
  copy[slot::CreateTensorWithDataAsOrtValue::index] = reinterpret_cast<const void*>(&tensor);
  copy[slot::CreateSession::index] = reinterpret_cast<const void*>(&create);
  const_cast<ort::Api&>(rt.api()) = ort::Api(copy);
}

}  // namespace lumora::bench::ort_tap
