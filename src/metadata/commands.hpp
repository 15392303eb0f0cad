// The metadata commands of the interface.
#pragma once
#include <string>

#include <nlohmann/json.hpp>

namespace lumora::dispatch {
class CommandRegistry;
}

namespace lumora::metadata {

// db_extract_image_metadata {path}: the JSON form of the file's
// ExtractedMetadata. Never fails: a missing, unreadable or damaged file
// answers the empty record after one log line.
void register_metadata_commands(dispatch::CommandRegistry& reg);

// The command's work, for callers that hold a path already.
nlohmann::ordered_json extract_image_metadata_json(const std::string& path);

}  // namespace lumora::metadata
