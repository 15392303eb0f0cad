// The inference runtime and its sessions.
//
// The runtime is the downloaded component "runtime": a library in the
// user's models folder, loaded once per process and never unloaded. Being
// downloaded code, it is opened once, checked (a regular file in folders
// only its owner can write, with the digest the build expects) and then
// loaded through that very descriptor, so the file checked is the file run.
#pragma once
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "ai/ort_api.hpp"
#include "base/result.hpp"

namespace lumora::ai {

// One loaded runtime library with its environment. Tests load fakes and the
// real library into separate instances; the product keeps one, forever.
class OrtRuntime {
 public:
  struct Options {
    // Lower-case hex SHA-256 the file must have; nothing: not checked.
    std::optional<std::string> sha256;
    // Refuse a file or folder that its owner does not alone control.
    bool require_private_folders = true;
  };
  // The loader's error names the path, and for a version mismatch the
  // minimum 1.23 and the version found.
  static Result<std::unique_ptr<OrtRuntime>> load(const std::filesystem::path& library, const Options& options);
  ~OrtRuntime();
  OrtRuntime(const OrtRuntime&) = delete;
  OrtRuntime& operator=(const OrtRuntime&) = delete;

  const std::string& version() const { return version_; }
  const ort::Api& api() const { return api_; }
  ort::Env* env() const { return env_; }
  ort::MemoryInfo* cpu_memory() const { return cpu_memory_; }
  // The status's message, released; "" for success.
  std::string take_error(ort::Status* status) const;

 private:
  OrtRuntime() = default;
  ort::Api api_;
  ort::Env* env_ = nullptr;
  ort::MemoryInfo* cpu_memory_ = nullptr;
  std::string version_;
};

// (major, minor) of a "1.30.0"-style text; nothing when it is not one.
std::optional<std::pair<int, int>> parse_runtime_version(std::string_view text);
// (major, minor) >= (1, 23).
bool runtime_version_supported(std::string_view text);

// A write-once cell for one runtime: the first `ensure` loads
// models/runtime/<library> of its folder and every later call answers the
// outcome of that first load: "The tagging engine is not installed. ..." or
// "failed to load the tagging engine (...): .... Re-download it ...".
// Concurrent first callers wait for the one load.
class RuntimeCell {
 public:
  explicit RuntimeCell(OrtRuntime::Options options) : options_(std::move(options)) {}
  Status ensure(const std::filesystem::path& app_data_dir);
  OrtRuntime* runtime() const { return runtime_.get(); }

 private:
  OrtRuntime::Options options_;
  std::once_flag once_;
  std::unique_ptr<OrtRuntime> runtime_;
  std::string failure_;
};

// The process's cell, with the build's digest: loaded once, never unloaded.
Status ensure_onnx_runtime(const std::filesystem::path& app_data_dir);
// The loaded runtime; null until ensure_onnx_runtime succeeded.
OrtRuntime* loaded_runtime();
// The expected digest of the runtime library carried by this build.
std::string expected_runtime_sha256();

// max(P - 2, 2) for P logical processors.
int inference_thread_count();
int inference_thread_count_for(std::uint32_t processors);

struct TensorInput {
  std::string name;
  ort::ElementType type = ort::ELEMENT_FLOAT;
  std::vector<std::int64_t> shape;
  const void* data = nullptr;  // caller-owned, row-major, alive during the run
  std::size_t bytes = 0;
};

// The outputs of one run, in model order; released with the object.
class RunOutputs {
 public:
  RunOutputs() = default;
  RunOutputs(const OrtRuntime* rt, std::vector<std::string> names, std::vector<ort::Value*> values)
      : rt_(rt), names_(std::move(names)), values_(std::move(values)) {}
  RunOutputs(RunOutputs&& o) noexcept;
  RunOutputs& operator=(RunOutputs&& o) noexcept;
  ~RunOutputs();
  std::size_t size() const { return values_.size(); }
  const std::vector<std::string>& names() const { return names_; }
  ort::Value* at(std::size_t i) const { return i < values_.size() ? values_[i] : nullptr; }
  // The output of that name, or null.
  ort::Value* find(std::string_view name) const;
  const OrtRuntime* runtime() const { return rt_; }

 private:
  void release();
  const OrtRuntime* rt_ = nullptr;
  std::vector<std::string> names_;
  std::vector<ort::Value*> values_;
};

// A view of an f32 output: valid while its RunOutputs lives.
struct F32Output {
  std::vector<std::int64_t> shape;
  std::span<const float> values;
};
// "extract f32 tensor: {}" unless the value is a tensor of 32-bit floats.
Result<F32Output> extract_f32_output(const RunOutputs& outputs, ort::Value* value);
Result<std::span<const float>> extract_f32_values(const RunOutputs& outputs, ort::Value* value);

class InferenceSession {
 public:
  InferenceSession(InferenceSession&& o) noexcept;
  InferenceSession& operator=(InferenceSession&& o) noexcept;
  InferenceSession(const InferenceSession&) = delete;
  ~InferenceSession();
  const std::vector<std::string>& input_names() const { return inputs_; }
  const std::vector<std::string>& output_names() const { return outputs_; }
  // Runs with the named inputs and answers every output; the error is the
  // runtime's text (callers put their own step before it).
  Result<RunOutputs> run(const std::vector<TensorInput>& inputs) const;

 private:
  friend Result<InferenceSession> create_session_with(const OrtRuntime&, const std::filesystem::path&, int);
  InferenceSession(const OrtRuntime* rt, ort::Session* s) : rt_(rt), session_(s) {}
  const OrtRuntime* rt_;
  ort::Session* session_;
  std::vector<std::string> inputs_;
  std::vector<std::string> outputs_;
};

// Opens a model with the fixed settings (optimisation level 3, max(n, 1)
// intra-op threads); every failure is "load model {}: {}".
Result<InferenceSession> create_session_with(const OrtRuntime& runtime, const std::filesystem::path& model,
                                             int intra_threads);
// The same on the process's loaded runtime.
Result<InferenceSession> create_session(const std::filesystem::path& model, int intra_threads);

}  // namespace lumora::ai
