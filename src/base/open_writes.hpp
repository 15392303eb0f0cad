// The temporary files a run writes beside their final names (an atomic or
// pieced write's ".<name>.lumora-tmp-<hex>", a download's
// "lumora-download-<uuid>.part") stand wherever their target is, often in
// the user's own folders, and a killed run leaves them there. Each run
// keeps a list of those it has open where lumora keeps its own state,
//   <data folder>/open-writes/<run id>.list
// locked (flock) for as long as the run lives, so a later start knows what
// an ended run left and where, without walking any folder.
//
// The sweep takes only the lists no running process holds, and removes of
// each only the files it names that still carry one of our two patterns and
// are plain files of this user; the list goes with them. An entry whose
// folder cannot be reached (a drive not mounted) stays for a later sweep.
//
// Thread-safe. Without an open list (tests, tools) noting does nothing.
#pragma once
#include <filesystem>
#include <string_view>

namespace lumora {

// Sweeps what ended runs left, then opens this run's list (replacing one
// opened earlier by this process).
void open_run_write_list(const std::filesystem::path& data_dir);
// Sweeps again what ended runs left (also at a workspace open, for a drive
// mounted since the start); nothing before open_run_write_list.
void sweep_ended_run_writes();

// A temporary file created, and one renamed away or removed.
void note_open_write(const std::filesystem::path& temporary);
void note_closed_write(const std::filesystem::path& temporary);

// The two file-name patterns of our temporary files.
bool is_own_temporary_name(std::string_view name);

}  // namespace lumora
