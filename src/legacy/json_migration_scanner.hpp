// Streaming reader of a legacy JSON store: one top-level array of entity
// elements, read through a 64 KiB buffer, never loaded whole.
//
// Two passes open the file separately: the counting pass checks the syntax
// up to the closing bracket and counts the elements without building them;
// the import walk parses one element at a time into a JSON value (UTF-8
// checked, at most 127 nesting levels counting the top-level array) and
// hands it on. Each element gets its own JSON parser, so nothing the parser
// buffered for one element outlives it. A byte-order mark is refused; nothing after the closing
// bracket is read. Reader messages end with " at line L column C".
#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "base/json_stream.hpp"
#include "legacy/json_migration_state.hpp"
#include "base/result.hpp"

namespace lumora::legacy {

using namespace db;

inline constexpr std::size_t STORE_BUFFER_BYTES = JSON_STREAM_BUFFER_BYTES;
// Opening this level (the top-level array is level 1) fails.
inline constexpr std::size_t STORE_NESTING_LIMIT = 128;

// One opened store file with its buffer; owned by one pass.
class StoreSource {
 public:
  // Fails with MigrationError Io.
  static Result<std::unique_ptr<StoreSource>, MigrationError> open(const std::filesystem::path& path);
  ~StoreSource();
  StoreSource(const StoreSource&) = delete;
  StoreSource& operator=(const StoreSource&) = delete;

  struct Impl;
  Impl& impl() { return *impl_; }

 private:
  explicit StoreSource(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Element count of the top-level array ("a JSON array" expected there).
// Io when the file cannot be opened, Json with the reader's message else.
Result<std::uint64_t, MigrationError> count_store_entities(const std::filesystem::path& source);

enum class WalkStep { Continue, Stop };
// Receives each element (numbered from 1) and owns it; an error text ends
// the walk and comes back with the reader's position appended.
using ElementHandler = std::function<Result<WalkStep, std::string>(nlohmann::json element, std::uint64_t number)>;
// Called once at the closing bracket.
using EndHandler = std::function<Result<void, std::string>()>;

// The import walk ("a JSON array of entities" expected at the top). True
// when the array was read to its end, false when the handler stopped it;
// an error is the reader's message or the handler's, with the position.
Result<bool, std::string> walk_store_elements(StoreSource& source, const ElementHandler& element,
                                              const EndHandler& at_end);

}  // namespace lumora::legacy
