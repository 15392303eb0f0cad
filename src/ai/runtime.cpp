#include "ai/runtime.hpp"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <mutex>

#include <fmt/format.h>

#include "ai/catalogue.hpp"
#include "ai/download.hpp"
#include "ai/build_settings.hpp"
#include "base/file_read.hpp"


namespace lumora::ai {

namespace {

using namespace ort::slot;

// The largest model file a session opens.
constexpr std::uint64_t MAX_MODEL_BYTES = 4ull << 30;

std::string private_folder_problem(const std::filesystem::path& p) {
  struct stat st{};
  if (::lstat(p.c_str(), &st) != 0) return fmt::format("{}: {}", p.string(), std::strerror(errno));
  if (st.st_uid != ::geteuid()) return fmt::format("{} belongs to another user", p.string());
  if (st.st_mode & (S_IWGRP | S_IWOTH)) return fmt::format("{} is writable by other users", p.string());
  return {};
}

}  // namespace

std::optional<std::pair<int, int>> parse_runtime_version(std::string_view text) {
  int major = 0, minor = 0;
  const char* p = text.data();
  const char* end = text.data() + text.size();
  auto r = std::from_chars(p, end, major);
  if (r.ec != std::errc() || r.ptr == end || *r.ptr != '.') return std::nullopt;
  r = std::from_chars(r.ptr + 1, end, minor);
  if (r.ec != std::errc() || major < 0 || minor < 0) return std::nullopt;
  if (r.ptr != end && *r.ptr != '.' && *r.ptr != '-' && *r.ptr != '+') return std::nullopt;
  return std::make_pair(major, minor);
}

bool runtime_version_supported(std::string_view text) {
  auto v = parse_runtime_version(text);
  return v && *v >= std::make_pair(1, 23);
}

std::string OrtRuntime::take_error(ort::Status* status) const {
  if (!status) return {};
  const char* m = api_.get<GetErrorMessage>()(status);
  std::string text = m ? m : "unknown runtime error";
  api_.get<ReleaseStatus>()(status);
  return text;
}

OrtRuntime::~OrtRuntime() {
  if (!api_) return;
  api_.get<ReleaseMemoryInfo>()(cpu_memory_);
  api_.get<ReleaseEnv>()(env_);
  // The library itself stays mapped: sessions' threads may still unwind in it.
}

Result<std::unique_ptr<OrtRuntime>> OrtRuntime::load(const std::filesystem::path& library, const Options& options) {
  const std::string shown = library.string();
  auto file = open_regular_file(library);
  if (!file) return err(fmt::format("{}: {}", shown, file.error().message()));
  if (options.require_private_folders) {
    for (const auto& p : {library, library.parent_path(), library.parent_path().parent_path()})
      if (auto problem = private_folder_problem(p); !problem.empty())
        return err(fmt::format("{}; the tagging engine is only loaded from a folder that only you can change", problem));
  }
  if (options.sha256) {
    auto digest = sha256_of_fd(file->fd());
    if (!digest) return err(fmt::format("{}: {}", shown, digest.error()));
    if (*digest != *options.sha256)
      return err(fmt::format("{} does not match the expected tagging engine (SHA-256 {}, expected {})", shown, *digest,
                             options.sha256->empty() ? "none set in this build" : *options.sha256));
  }
  // Loaded through the descriptor just checked, not by name again. The
  // descriptor stays open for good, like the library: the loader knows
  // libraries by the name they were opened under, and a reused descriptor
  // number would name an earlier library.
  const int fd = file->release();
  const std::string via_fd = fmt::format("/proc/self/fd/{}", fd);
  void* handle = ::dlopen(via_fd.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* e = ::dlerror();
    return err(fmt::format("{} cannot be loaded as a library: {}", shown, e ? e : "unknown error"));
  }
  auto get_base = reinterpret_cast<ort::GetApiBaseFn>(::dlsym(handle, "OrtGetApiBase"));
  if (!get_base) return err(fmt::format("{} has no OrtGetApiBase export", shown));
  const ort::ApiBase* base = get_base();
  if (!base || !base->GetVersionString || !base->GetApi)
    return err(fmt::format("{}: OrtGetApiBase answered no API", shown));
  const char* v = base->GetVersionString();
  const std::string version = v ? v : "";
  if (!runtime_version_supported(version))
    return err(fmt::format("{} is version {}; version 1.23 or later is required", shown,
                           version.empty() ? "(none)" : version));
  const void* table = base->GetApi(ort::API_VERSION);
  if (!table) return err(fmt::format("{} (version {}) offers no API version {}", shown, version, ort::API_VERSION));
  std::unique_ptr<OrtRuntime> rt(new OrtRuntime());
  rt->api_ = ort::Api(table);
  rt->version_ = version;
  if (auto e = rt->take_error(rt->api_.get<CreateEnv>()(ort::LOGGING_ERROR, "default", &rt->env_)); !e.empty())
    return err(fmt::format("{}: create environment: {}", shown, e));
  if (auto e = rt->take_error(rt->api_.get<CreateCpuMemoryInfo>()(ort::ARENA_ALLOCATOR, ort::MEM_TYPE_DEFAULT,
                                                                    &rt->cpu_memory_));
      !e.empty())
    return err(fmt::format("{}: memory info: {}", shown, e));
  return rt;
}

std::string expected_runtime_sha256() { return built_runtime_sha256(); }

Status RuntimeCell::ensure(const std::filesystem::path& app_data_dir) {
  std::call_once(once_, [&] {
    const auto path = runtime_library_path(app_data_dir);
    if (!onnx_runtime_installed(app_data_dir)) {
      failure_ = "The tagging engine is not installed. Download it from the Auto Tagger page first.";
      return;
    }
    auto rt = OrtRuntime::load(path, options_);
    if (!rt) {
      failure_ = fmt::format(
          "failed to load the tagging engine ({}): {}. Re-download it from the Auto Tagger page, then restart the app.",
          path.string(), rt.error());
      return;
    }
    runtime_ = std::move(*rt);
  });
  if (!runtime_) return err(failure_);
  return {};
}

namespace {
RuntimeCell& process_runtime_cell() {
  static auto* cell = new RuntimeCell(OrtRuntime::Options{expected_runtime_sha256(), true});  // never freed
  return *cell;
}
}  // namespace

Status ensure_onnx_runtime(const std::filesystem::path& app_data_dir) {
  return process_runtime_cell().ensure(app_data_dir);
}

OrtRuntime* loaded_runtime() { return process_runtime_cell().runtime(); }

int inference_thread_count_for(std::uint32_t processors) {
  return std::max(static_cast<int>(processors) - 2, 2);
}
int inference_thread_count() { return inference_thread_count_for(logical_processors()); }

// ---- outputs ----------------------------------------------------------------

RunOutputs::RunOutputs(RunOutputs&& o) noexcept
    : rt_(o.rt_), names_(std::move(o.names_)), values_(std::move(o.values_)) {
  o.values_.clear();
}
RunOutputs& RunOutputs::operator=(RunOutputs&& o) noexcept {
  if (this != &o) {
    release();
    rt_ = o.rt_;
    names_ = std::move(o.names_);
    values_ = std::move(o.values_);
    o.values_.clear();
  }
  return *this;
}
RunOutputs::~RunOutputs() { release(); }
void RunOutputs::release() {
  if (!rt_) return;
  for (auto* v : values_) rt_->api().get<ReleaseValue>()(v);
  values_.clear();
}
ort::Value* RunOutputs::find(std::string_view name) const {
  for (std::size_t i = 0; i < names_.size() && i < values_.size(); ++i)
    if (names_[i] == name) return values_[i];
  return nullptr;
}

Result<F32Output> extract_f32_output(const RunOutputs& outputs, ort::Value* value) {
  const OrtRuntime* rt = outputs.runtime();
  if (!rt || !value) return err("extract f32 tensor: no such output");
  const auto& api = rt->api();
  int is_tensor = 0;
  if (auto e = rt->take_error(api.get<IsTensor>()(value, &is_tensor)); !e.empty())
    return err("extract f32 tensor: " + e);
  if (!is_tensor) return err("extract f32 tensor: the output is not a tensor");
  ort::TensorTypeAndShapeInfo* info = nullptr;
  if (auto e = rt->take_error(api.get<GetTensorTypeAndShape>()(value, &info)); !e.empty())
    return err("extract f32 tensor: " + e);
  F32Output out;
  std::string failure;
  ort::ElementType type{};
  std::size_t rank = 0, count = 0;
  if (failure = rt->take_error(api.get<GetTensorElementType>()(info, &type)); failure.empty()) {
    if (type != ort::ELEMENT_FLOAT) failure = fmt::format("the output holds element type {}, not 32-bit floats", int(type));
  }
  if (failure.empty()) failure = rt->take_error(api.get<GetDimensionsCount>()(info, &rank));
  if (failure.empty()) {
    out.shape.resize(rank);
    failure = rt->take_error(api.get<GetDimensions>()(info, out.shape.data(), rank));
  }
  if (failure.empty()) failure = rt->take_error(api.get<GetTensorShapeElementCount>()(info, &count));
  api.get<ReleaseTensorTypeAndShapeInfo>()(info);
  if (!failure.empty()) return err("extract f32 tensor: " + failure);
  // The count must be what the shape says; a negative dimension is no size.
  std::size_t expected = 1;
  for (auto d : out.shape) {
    if (d < 0) return err("extract f32 tensor: the output has an unknown dimension");
    expected *= static_cast<std::size_t>(d);
  }
  if (expected != count) return err("extract f32 tensor: the output's size does not match its shape");
  void* data = nullptr;
  if (count > 0) {
    if (auto e = rt->take_error(api.get<GetTensorMutableData>()(value, &data)); !e.empty())
      return err("extract f32 tensor: " + e);
    if (!data) return err("extract f32 tensor: the output has no data");
  }
  out.values = std::span<const float>(static_cast<const float*>(data), count);
  return out;
}

Result<std::span<const float>> extract_f32_values(const RunOutputs& outputs, ort::Value* value) {
  auto o = extract_f32_output(outputs, value);
  if (!o) return err(o.error());
  return o->values;
}

// ---- sessions ---------------------------------------------------------------

InferenceSession::InferenceSession(InferenceSession&& o) noexcept
    : rt_(o.rt_), session_(std::exchange(o.session_, nullptr)), inputs_(std::move(o.inputs_)),
      outputs_(std::move(o.outputs_)) {}

InferenceSession& InferenceSession::operator=(InferenceSession&& o) noexcept {
  if (this != &o) {
    if (session_) rt_->api().get<ReleaseSession>()(session_);
    rt_ = o.rt_;
    session_ = std::exchange(o.session_, nullptr);
    inputs_ = std::move(o.inputs_);
    outputs_ = std::move(o.outputs_);
  }
  return *this;
}

InferenceSession::~InferenceSession() {
  if (session_) rt_->api().get<ReleaseSession>()(session_);
}

Result<InferenceSession> create_session_with(const OrtRuntime& rt, const std::filesystem::path& model,
                                             int intra_threads) {
  const auto& api = rt.api();
  auto fail = [&](const std::string& text) { return err(fmt::format("load model {}: {}", model.string(), text)); };
  ort::SessionOptions* options = nullptr;
  if (auto e = rt.take_error(api.get<CreateSessionOptions>()(&options)); !e.empty()) return fail(e);
  struct OptionsGuard {
    const ort::Api& api;
    ort::SessionOptions* o;
    ~OptionsGuard() { api.get<ReleaseSessionOptions>()(o); }
  } guard{api, options};
  if (auto e = rt.take_error(api.get<SetGraphOptimizationLevel>()(options, ort::GRAPH_OPTIMIZATION_LEVEL)); !e.empty())
    return fail(e);
  if (auto e = rt.take_error(api.get<SetIntraOpNumThreads>()(options, std::max(intra_threads, 1))); !e.empty())
    return fail(e);
  std::error_code ec;
  if (!std::filesystem::exists(model, ec)) return fail(fmt::format("File at `{}` does not exist", model.string()));
  // Regular files only: a FIFO or device under a model's name would block the runtime.
  {
    auto f = open_regular_file(model);
    if (!f) return fail(f.error().message());
    if (f->size() > MAX_MODEL_BYTES) return fail(fmt::format("the file is larger than {} bytes", MAX_MODEL_BYTES));
  }
  ort::Session* s = nullptr;
  if (auto e = rt.take_error(api.get<CreateSession>()(rt.env(), model.c_str(), options, &s)); !e.empty())
    return fail(e);
  InferenceSession session(&rt, s);
  ort::Allocator* alloc = nullptr;
  if (auto e = rt.take_error(api.get<GetAllocatorWithDefaultOptions>()(&alloc)); !e.empty()) return fail(e);
  for (int pass = 0; pass < 2; ++pass) {
    std::size_t n = 0;
    auto count = pass == 0 ? api.get<SessionGetInputCount>() : api.get<SessionGetOutputCount>();
    auto name_of = pass == 0 ? api.get<SessionGetInputName>() : api.get<SessionGetOutputName>();
    if (auto e = rt.take_error(count(s, &n)); !e.empty()) return fail(e);
    for (std::size_t i = 0; i < n; ++i) {
      char* name = nullptr;
      if (auto e = rt.take_error(name_of(s, i, alloc, &name)); !e.empty()) return fail(e);
      (pass == 0 ? session.inputs_ : session.outputs_).emplace_back(name ? name : "");
      (void)rt.take_error(api.get<AllocatorFree>()(alloc, name));
    }
  }
  return session;
}

Result<InferenceSession> create_session(const std::filesystem::path& model, int intra_threads) {
  OrtRuntime* rt = loaded_runtime();
  if (!rt) return err(fmt::format("load model {}: the tagging engine is not loaded", model.string()));
  return create_session_with(*rt, model, intra_threads);
}

Result<RunOutputs> InferenceSession::run(const std::vector<TensorInput>& inputs) const {
  const auto& api = rt_->api();
  static float empty_tensor_data = 0.0f;  // zero-size tensors still need an address
  std::vector<ort::Value*> values;
  std::vector<const char*> in_names;
  auto release_inputs = [&] {
    for (auto* v : values) api.get<ReleaseValue>()(v);
  };
  for (const auto& in : inputs) {
    ort::Value* v = nullptr;
    void* data = in.bytes ? const_cast<void*>(in.data) : &empty_tensor_data;
    if (auto e = rt_->take_error(api.get<CreateTensorWithDataAsOrtValue>()(
            rt_->cpu_memory(), data, in.bytes, in.shape.data(), in.shape.size(), in.type, &v));
        !e.empty()) {
      release_inputs();
      return err(e);
    }
    values.push_back(v);
    in_names.push_back(in.name.c_str());
  }
  std::vector<const char*> out_names;
  for (const auto& n : outputs_) out_names.push_back(n.c_str());
  std::vector<ort::Value*> outs(outputs_.size(), nullptr);
  auto e = rt_->take_error(api.get<Run>()(session_, nullptr, in_names.data(), values.data(), values.size(),
                                          out_names.data(), out_names.size(), outs.data()));
  release_inputs();
  RunOutputs result(rt_, outputs_, std::move(outs));
  if (!e.empty()) return err(e);
  return result;
}

}  // namespace lumora::ai
