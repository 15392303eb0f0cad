// Names of the files and folders the backup layer owns, and the two volume
// facts it needs before copying a whole database: free space, and whether a
// rename between two folders stays on one volume.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string_view>

#include "backup/error.hpp"
#include "base/result.hpp"

namespace lumora::backup {

inline constexpr const char* PROFILE_DB_FILE_NAME = "save.sqlite";

// "<app data>/lumora-backup-staging".
std::filesystem::path staging_dir_of(const std::filesystem::path& app_data_dir);

// A fresh version-4 UUID as 32 hex digits without hyphens.
std::string uuid_hex32();

// Bytes available on the volume that holds path, or its nearest existing
// ancestor. Io on failure.
Result<std::uint64_t, BackupError> free_bytes(const std::filesystem::path& path);

// Io (ENOSPC) "not enough free space in {dir}: {needed} bytes needed, {free}
// available" when the volume of dir has less than needed bytes free.
Result<void, BackupError> require_free_space(const std::filesystem::path& dir, std::uint64_t needed);

// True when a probe file renamed from dir_a into dir_b stays a rename (one
// volume); false on EXDEV. Both folders must exist. Other failures are Io.
Result<bool, BackupError> same_volume(const std::filesystem::path& dir_a, const std::filesystem::path& dir_b);

// "<folder of file>/<file name><suffix>" ("." when file has no folder,
// "db" when it has no name).
std::filesystem::path beside(const std::filesystem::path& file, std::string_view suffix);

// Size of a regular file; 0 when it cannot be read.
std::uint64_t file_size_or_zero(const std::filesystem::path& path);

}  // namespace lumora::backup
