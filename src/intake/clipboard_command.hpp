// The clipboard commands: clear it, put an image file on it, tell whether it
// holds something to import, and turn what it holds into files to import
// (the listed files, or a pasted image written to a new PNG).
//
// Log target: lumora_lib::clipboard_command.
#pragma once
#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "dispatch/registry.hpp"

namespace lumora::platform {
class App;
class Clipboard;
}  // namespace lumora::platform

namespace lumora::intake {

// A pasted image above this many bytes is refused before it is decoded.
inline constexpr std::size_t MAX_CLIPBOARD_IMAGE_BYTES = 256u << 20;
// A file list above this many bytes is refused.
inline constexpr std::size_t MAX_CLIPBOARD_LIST_BYTES = 16u << 20;

Status clear_clipboard(platform::App& app);
Status copy_image_to_clipboard(platform::App& app, const std::string& path);
bool clipboard_has_importable_content(platform::App& app);
// temp_root: where the per-user "lumora-clipboard-<uid>" folder goes.
std::vector<std::string> read_clipboard_file_paths(platform::App& app, const std::filesystem::path& temp_root);

// The per-user folder of pasted images, created 0700 and checked to be a
// real folder of this user.
Result<std::filesystem::path> clipboard_folder(const std::filesystem::path& temp_root);

// The application the clipboard commands act for (its host's clipboard, its
// grants); they take no handle of their own. Linked at setup, unlinked when
// the application's states go; without it they answer as a host without a
// display does.
void link_clipboard_app(platform::App& app);

void register_clipboard_commands(dispatch::CommandRegistry& reg);

}  // namespace lumora::intake
