/*
 * Finds out what kind of disk a folder lies on and how many processors may be used, then turns
 * both and the user's preference into a reader count. The path runs from the folder's device
 * number through its sysfs entry to a rotational flag, looked up on the device, its parent disk or
 * its slaves in that order. Whatever cannot be read ends as Unknown instead of an error, so a run
 * is not stopped by a failed detection. resolve_disk_optimization ties the steps together and
 * publishes the outcome in the progress record.
 */
#include "pipeline/storage.hpp"

#include <sched.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <fstream>
#include <optional>
#include <system_error>

#include "base/log.hpp"

namespace lumora::pipeline {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view COMMANDS_TARGET = "lumora_lib::pipeline::commands";

// A virtio disk is a file or volume of the host: its driver sets the
// rotational flag to 1 whatever lies below, so the flag tells nothing.
bool is_virtio_disk(const fs::path& block_dir) {
  // Works on the resolved device path, where the bus shows up as a component such as "virtio0"
  // above the block folder; the short /sys/dev/block link would not show it.
  for (const auto& part : block_dir) {
    if (part.native().rfind("virtio", 0) == 0) return true;
  }
  return false;
}

std::optional<bool> read_rotational(const fs::path& block_dir) {
  if (is_virtio_disk(block_dir)) return std::nullopt;
  std::ifstream in(block_dir / "queue" / "rotational");
  char c = 0;
  // A missing file fails this same extraction, so it needs no check of its own.
  if (!(in >> c)) return std::nullopt;
  if (c == '1') return true;
  if (c == '0') return false;
  return std::nullopt;
}

// A block device folder of sysfs: its own queue, a partition's parent disk,
// or the slaves of a device-mapper or md device.
std::optional<bool> rotational_of(const fs::path& dev_dir, int depth) {
  // Slaves may themselves be stacked devices; the bound ends the recursion even if the links form
  // a loop.
  if (depth > 8) return std::nullopt;
  if (auto r = read_rotational(dev_dir)) return r;
  std::error_code ec;
  // A partition has no queue folder of its own. Its parent folder is the whole disk, which holds
  // because dev_dir has been resolved to its real path.
  if (fs::exists(dev_dir / "partition", ec)) {
    if (auto r = read_rotational(dev_dir.parent_path())) return r;
  }
  std::optional<bool> any;
  for (auto it = fs::directory_iterator(dev_dir / "slaves", ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    auto slave = fs::canonical(it->path(), ec);
    if (ec) {
      // The loop condition tests ec as well, so leaving it set would end the walk at the first
      // broken link and hide the remaining slaves.
      ec.clear();
      continue;
    }
    // Slaves of unknown kind are left out. Flags 0 and 1 together give true, 0 alone gives false,
    // and no known slave leaves the answer empty.
    if (auto r = rotational_of(slave, depth + 1)) any = any.value_or(false) || *r;
  }
  return any;
}

}  // namespace

DiskKind detect_disk_kind_for_device(unsigned major, unsigned minor, const fs::path& sysfs_root) {
  if (major == 0) return DiskKind::Unknown;
  std::error_code ec;
  const fs::path link = sysfs_root / "dev" / "block" / (std::to_string(major) + ":" + std::to_string(minor));
  const fs::path dev_dir = fs::canonical(link, ec);
  if (ec) return DiskKind::Unknown;
  auto r = rotational_of(dev_dir, 0);
  if (!r) return DiskKind::Unknown;
  return *r ? DiskKind::Hdd : DiskKind::Ssd;
}

DiskKind detect_disk_kind(const fs::path& folder, const fs::path& sysfs_root) {
  fs::path p = folder.empty() ? fs::path(".") : folder;
  struct stat st {};
  while (::stat(p.c_str(), &st) != 0) {
    // Each failed stat drops one component: "/a/b" becomes "/a", then "/". A root, or a relative
    // path used up to the empty string, has nothing left to drop and ends the loop.
    if (!p.has_relative_path()) return DiskKind::Unknown;
    p = p.parent_path();
  }
  return detect_disk_kind_for_device(::major(st.st_dev), ::minor(st.st_dev), sysfs_root);
}

MachineFacts machine_facts() {
  MachineFacts f;
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long page = ::sysconf(_SC_PAGESIZE);
  if (pages > 0 && page > 0) f.physical_memory_bytes = static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page);
  cpu_set_t set;
  CPU_ZERO(&set);
  // The affinity mask counts the processors this process may use, which can be fewer than are
  // online. The call fails when the kernel's mask is larger than cpu_set_t; the online count then
  // stands in.
  if (::sched_getaffinity(0, sizeof set, &set) == 0) f.cpu_count = static_cast<std::uint32_t>(CPU_COUNT(&set));
  if (f.cpu_count == 0) {
    const long n = ::sysconf(_SC_NPROCESSORS_ONLN);
    f.cpu_count = n > 0 ? static_cast<std::uint32_t>(n) : 0;
  }
  return f;
}

std::uint32_t read_concurrency_for(std::string_view pref, bool hdd_detected, std::uint32_t default_count) {
  return metadata::rescan_read_concurrency(pref, hdd_detected ? DiskKind::Hdd : DiskKind::Unknown, default_count);
}

DiskDecision decide_disk_optimization(std::string_view pref, DiskKind kind, std::uint32_t cpus) {
  DiskDecision d;
  d.read_concurrency = metadata::rescan_read_concurrency(pref, kind, cpus);
  // An explicit preference beats detection: "ssd" on a rotating disk stays "ssd" with automatic
  // false. With no such preference, Unknown is shown as "ssd" with automatic true.
  const bool hdd = pref == "hdd" || (pref != "ssd" && kind == DiskKind::Hdd);
  d.mode = hdd ? "hdd" : "ssd";
  d.automatic = pref != "ssd" && pref != "hdd";
  return d;
}

std::uint32_t resolve_disk_optimization(db::WorkspaceDb& profile, const fs::path& folder,
                                        Mutex<PipelineProgress>& progress, const MachineFacts& facts) {
  const std::string_view pref = metadata::read_disk_optimization_pref(profile);
  const DiskKind kind = detect_disk_kind(folder, facts.sysfs_root);
  const DiskDecision d = decide_disk_optimization(pref, kind, facts.cpu_count);
  {
    // Detection touches the file system, so it is finished before the lock is taken. The three
    // fields are written under one lock, so a snapshot cannot mix two decisions.
    auto p = progress.lock();
    if (!p.poisoned()) {
      p->diskMode = d.mode;
      p->diskAuto = d.automatic;
      p->readConcurrency = d.read_concurrency;
    }
  }
  log::info(COMMANDS_TARGET, "[PIPELINE] disk optimization: pref={}, detected={}, mode={}, read_concurrency={}", pref,
            disk_kind_name(kind), d.mode, d.read_concurrency);
  return d.read_concurrency;
}

}  // namespace lumora::pipeline
