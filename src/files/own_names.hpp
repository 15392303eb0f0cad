// The names lumora reads in a data folder, a content root or its
// application folder, and the one free-name rule every writer of a file
// named by outside input (a server's header, a URL, a dropped file, a
// board, Eagle or Allusion entry) goes through.
#pragma once
#include <string>
#include <string_view>

namespace lumora::files {

// True for a dot-file and for every name lumora itself reads or writes
// where it keeps its data: the databases with any suffix, the thumbnail,
// backup and staging folders, the state files. ASCII case does not matter
// (a volume may fold it).
bool is_reserved_name(std::string_view name);

// `name` when lumora may create it for outside input; otherwise the
// fallback "image_<id>.<ext>" (the name's extension when it is up to 16
// letters and digits, none otherwise).
std::string outside_file_name(std::string_view name);

}  // namespace lumora::files
