// What the machine offers a run: the kind of disk a folder lies on (from
// sysfs), the processor count and the physical memory, and the disk rule
// that turns them and the user's preference into the number of readers.
//
// Log target: lumora_lib::pipeline::commands (the disk rule line).
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "db/connection.hpp"
#include "metadata/prefs.hpp"
#include "base/mutex.hpp"
#include "pipeline/state.hpp"

namespace lumora::pipeline {

// Ssd, Hdd or Unknown; the same kind the metadata rescan's rule takes.
using DiskKind = metadata::DetectedDisk;
inline std::string_view disk_kind_name(DiskKind k) { return metadata::detected_disk_name(k); }

// The folder's device (the nearest existing ancestor when the folder is
// missing) → <sysfs>/dev/block/M:m → its own queue/rotational, else its
// parent disk's, else those of its device-mapper slaves (any rotating slave
// makes it Hdd). "1" is Hdd, "0" Ssd; a device number with major 0 (tmpfs,
// network and some pooled file systems) and anything unreadable is Unknown.
DiskKind detect_disk_kind(const std::filesystem::path& folder, const std::filesystem::path& sysfs_root = "/sys");
DiskKind detect_disk_kind_for_device(unsigned major, unsigned minor, const std::filesystem::path& sysfs_root);

struct MachineFacts {
  std::uint64_t physical_memory_bytes = 0;
  std::uint32_t cpu_count = 0;  // logical processors this process may run on
  std::filesystem::path sysfs_root = "/sys";
};
// Read from the running system.
MachineFacts machine_facts();

// "ssd": the default; "hdd": 4; else 4 when a hard disk was detected, else
// the default; never 0.
std::uint32_t read_concurrency_for(std::string_view pref, bool hdd_detected, std::uint32_t default_count);

struct DiskDecision {
  std::uint32_t read_concurrency = 1;
  std::string mode;  // "ssd" or "hdd"
  bool automatic = true;
  bool operator==(const DiskDecision&) const = default;
};
DiskDecision decide_disk_optimization(std::string_view pref, DiskKind kind, std::uint32_t cpus);

// The preference of the profile's user row, the folder's disk kind and the
// processor count; publishes diskMode, diskAuto and readConcurrency (skipped
// when the record's lock is poisoned), logs the decision and answers the
// read concurrency.
std::uint32_t resolve_disk_optimization(db::WorkspaceDb& profile, const std::filesystem::path& folder,
                                        Mutex<PipelineProgress>& progress, const MachineFacts& facts);

}  // namespace lumora::pipeline
