// Our own declarations of the few parts of ONNX Runtime's C API that lumora
// calls. The library is never linked: it is opened at run time and reached
// through the one exported function, OrtGetApiBase, whose answer hands out a
// table of function pointers. The table only ever grows at its end, so a
// slot's index stays valid for every later runtime; the indices below are
// those of the published API (all of them in its first version's block), and
// a test against the real library calls each one.
#pragma once
#include <cstddef>
#include <cstdint>

namespace lumora::ai::ort {

struct Status;  // opaque: OrtStatus
struct Env;
struct Session;
struct SessionOptions;
struct Value;
struct MemoryInfo;
struct TensorTypeAndShapeInfo;
struct Allocator;

enum ElementType : int { ELEMENT_FLOAT = 1, ELEMENT_UINT8 = 2, ELEMENT_INT32 = 6, ELEMENT_INT64 = 7, ELEMENT_BOOL = 9 };
enum LoggingLevel : int { LOGGING_WARNING = 2, LOGGING_ERROR = 3 };
enum AllocatorType : int { DEVICE_ALLOCATOR = 0, ARENA_ALLOCATOR = 1 };
enum MemType : int { MEM_TYPE_DEFAULT = 0 };

struct ApiBase {
  const void* (*GetApi)(std::uint32_t version) noexcept;  // the table, or null
  const char* (*GetVersionString)() noexcept;
};
using GetApiBaseFn = const ApiBase* (*)() noexcept;

// Function types of the slots used, with their indices in the table.
namespace slot {
template <int I, class F>
struct Slot {
  static constexpr int index = I;
  using type = F;
};
using GetErrorMessage = Slot<2, const char* (*)(const Status*) noexcept>;
using CreateEnv = Slot<3, Status* (*)(LoggingLevel, const char*, Env**) noexcept>;
using CreateSession = Slot<7, Status* (*)(const Env*, const char*, const SessionOptions*, Session**) noexcept>;
using Run = Slot<9, Status* (*)(Session*, const void* run_options, const char* const* input_names,
                                const Value* const* inputs, std::size_t input_count, const char* const* output_names,
                                std::size_t output_count, Value** outputs) noexcept>;
using CreateSessionOptions = Slot<10, Status* (*)(SessionOptions**) noexcept>;
using SetGraphOptimizationLevel = Slot<23, Status* (*)(SessionOptions*, int) noexcept>;
using SetIntraOpNumThreads = Slot<24, Status* (*)(SessionOptions*, int) noexcept>;
using SessionGetInputCount = Slot<30, Status* (*)(const Session*, std::size_t*) noexcept>;
using SessionGetOutputCount = Slot<31, Status* (*)(const Session*, std::size_t*) noexcept>;
using SessionGetInputName = Slot<36, Status* (*)(const Session*, std::size_t, Allocator*, char**) noexcept>;
using SessionGetOutputName = Slot<37, Status* (*)(const Session*, std::size_t, Allocator*, char**) noexcept>;
using CreateTensorWithDataAsOrtValue =
    Slot<49, Status* (*)(const MemoryInfo*, void*, std::size_t bytes, const std::int64_t* shape, std::size_t rank,
                         ElementType, Value**) noexcept>;
using IsTensor = Slot<50, Status* (*)(const Value*, int*) noexcept>;
using GetTensorMutableData = Slot<51, Status* (*)(Value*, void**) noexcept>;
using GetTensorElementType = Slot<60, Status* (*)(const TensorTypeAndShapeInfo*, ElementType*) noexcept>;
using GetDimensionsCount = Slot<61, Status* (*)(const TensorTypeAndShapeInfo*, std::size_t*) noexcept>;
using GetDimensions = Slot<62, Status* (*)(const TensorTypeAndShapeInfo*, std::int64_t*, std::size_t) noexcept>;
using GetTensorShapeElementCount = Slot<64, Status* (*)(const TensorTypeAndShapeInfo*, std::size_t*) noexcept>;
using GetTensorTypeAndShape = Slot<65, Status* (*)(const Value*, TensorTypeAndShapeInfo**) noexcept>;
using CreateCpuMemoryInfo = Slot<69, Status* (*)(AllocatorType, MemType, MemoryInfo**) noexcept>;
using AllocatorFree = Slot<76, Status* (*)(Allocator*, void*) noexcept>;
using GetAllocatorWithDefaultOptions = Slot<78, Status* (*)(Allocator**) noexcept>;
using ReleaseEnv = Slot<92, void (*)(Env*) noexcept>;
using ReleaseStatus = Slot<93, void (*)(Status*) noexcept>;
using ReleaseMemoryInfo = Slot<94, void (*)(MemoryInfo*) noexcept>;
using ReleaseSession = Slot<95, void (*)(Session*) noexcept>;
using ReleaseValue = Slot<96, void (*)(Value*) noexcept>;
using ReleaseTensorTypeAndShapeInfo = Slot<99, void (*)(TensorTypeAndShapeInfo*) noexcept>;
using ReleaseSessionOptions = Slot<100, void (*)(SessionOptions*) noexcept>;
}  // namespace slot

// The API version asked for: every slot above exists from version 1, and the
// runtimes we accept (1.23 or later) all serve version 23.
inline constexpr std::uint32_t API_VERSION = 23;

// The graph optimisation level sessions use: all optimisations up to the
// layout ones (the runtime's scale is 0, 1, 2, 3, 99).
inline constexpr int GRAPH_OPTIMIZATION_LEVEL = 3;

// Calls through one table.
class Api {
 public:
  explicit Api(const void* table = nullptr) : table_(static_cast<const void* const*>(table)) {}
  template <class S>
  typename S::type get() const {
    return reinterpret_cast<typename S::type>(const_cast<void*>(table_[S::index]));
  }
  explicit operator bool() const { return table_ != nullptr; }

 private:
  const void* const* table_;
};

}  // namespace lumora::ai::ort
