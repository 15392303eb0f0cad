// The one list of names lumora reads or writes where it keeps its data (a
// data folder, a content root, its application folder). Writers of outside
// input refuse them (files/own_names.hpp), and so do the interface's file
// operations.
#pragma once
#include <string_view>

namespace lumora {

// True for the databases with any suffix, the thumbnail, backup and staging
// folders, every ".lumora-" name and the state files. ASCII case does not
// matter (a volume may fold it).
bool is_own_name(std::string_view name);

// True for the application folder's own folders ("models", "logs"), by their
// whole name in any case.
bool is_own_folder_name(std::string_view name);

}  // namespace lumora
