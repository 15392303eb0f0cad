// Facts about processes and memory, read from /proc.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

namespace lumora::platform {

struct MemoryStatus {
  std::uint64_t total_bytes = 0;
  std::uint64_t available_bytes = 0;
};

// MemTotal and MemAvailable of /proc/meminfo; nullopt when unreadable.
std::optional<MemoryStatus> read_memory_status(const std::string& proc_root = "/proc");

// Start time of a live process in whole seconds since the Unix epoch
// (field 22 of /proc/<pid>/stat divided by the clock tick, plus the boot time
// "btime" of /proc/stat); nullopt when no such process exists.
std::optional<std::uint64_t> process_start_unix_seconds(std::uint32_t pid, const std::string& proc_root = "/proc");

std::uint32_t current_pid();

// Resident set size of this process in bytes, from /proc/self/statm.
std::optional<std::uint64_t> current_rss_bytes();

// Names the calling thread; Linux keeps 15 bytes, cut on a UTF-8 boundary.
void set_current_thread_name(const std::string& name);

}  // namespace lumora::platform
