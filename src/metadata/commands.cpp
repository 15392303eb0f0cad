// The metadata commands.
#include "metadata/commands.hpp"

#include "dispatch/registry.hpp"
#include "base/log.hpp"
#include "metadata/extractor.hpp"

namespace lumora::metadata {

namespace {
constexpr std::string_view TARGET = "lumora_lib::metadata::commands";
}

// The switch has no default branch, so a new error kind would write no log line until it gets a
// case here, yet would still answer the empty record.
nlohmann::ordered_json extract_image_metadata_json(const std::string& path) {
  auto r = extract_metadata_from_path(std::filesystem::path(path));
  if (r) return to_json(*r);
  const ExtractError& e = r.error();
  switch (e.kind()) {
    case ExtractError::Kind::FileMissing:
      log::info(TARGET, "[metadata] extract skipped — file missing: {}", path);
      break;
    case ExtractError::Kind::Parse:
      log::warn(TARGET, "[metadata] parse error on {}: {}", path, e.detail());
      break;
    case ExtractError::Kind::Io:
      log::warn(TARGET, "[metadata] io error on {}: {}", path, e.detail());
      break;
  }
  // An error ends here too, so the caller cannot tell a failed read from a file without metadata;
  // only the log shows the difference.
  return to_json(ExtractedMetadata{});
}

void register_metadata_commands(dispatch::CommandRegistry& reg) {
  using dispatch::arg;
  using dispatch::Mode;
  // Binds the same function that direct callers use, so a change to its result reaches both.
  reg.add(Mode::Sync, "db_extract_image_metadata", extract_image_metadata_json, arg<std::string>("path"));
}

}  // namespace lumora::metadata
