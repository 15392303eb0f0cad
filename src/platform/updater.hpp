// The updater: a release feed (one JSON manifest at an https address) names
// the newest version and, per platform, the address of a zip archive holding
// the `lumora` executable and its minisign signature. The signature (Ed25519
// over the archive, or over its BLAKE2b-512 digest, and the global signature
// over the trusted comment) is checked against the build's public key before
// anything is written; only a newer version is installed, by renaming the
// new executable over the running one.
//
//   {"version": "1.4.0", "notes": "...", "pub_date": "...",
//    "platforms": {"linux-x86_64": {"url": "https://...zip", "signature": "<base64 of the .minisig file>"}}}
#pragma once
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "base/result.hpp"

namespace lumora::platform {

inline constexpr std::uint64_t MAX_FEED_BYTES = 256 * 1024;
inline constexpr std::uint64_t MAX_UPDATE_BYTES = 512ull * 1024 * 1024;
// The archive entry that is installed.
inline constexpr const char* UPDATE_ENTRY = "lumora";

// Semantic versions ("1.4.0", "2.0.0-rc.1"; build metadata ignored):
// <0, 0, >0 like strcmp; nullopt when either is not a version.
std::optional<int> compare_versions(const std::string& a, const std::string& b);

struct MinisignKey {
  std::array<unsigned char, 8> key_id{};
  std::array<unsigned char, 32> key{};
};

// The key as a build carries it: base64 of the two-line public key file, or
// that file's text itself, or its one base64 key line.
Result<MinisignKey> parse_minisign_key(const std::string& text);

// Checks `data` against a .minisig file's text; the error says which check failed.
Status verify_minisign(const MinisignKey& key, const std::string& signature_text, const std::string& data);

struct UpdateOffer {
  std::string version, notes, date, url, signature;
};

// The platform's key in the manifest, "linux-x86_64".
std::string update_platform();

// Reads a manifest: nullopt when it offers nothing newer than `current`
// (or nothing for this platform).
Result<std::optional<UpdateOffer>> read_update_manifest(const std::string& manifest, const std::string& current,
                                                        const std::string& platform);

struct UpdateRun {
  std::string feed_url;
  std::string public_key;
  std::string current_version;
  std::uint64_t max_bytes = MAX_UPDATE_BYTES;
  // Where the private download folder is made.
  std::filesystem::path work_folder;
};

Result<std::optional<UpdateOffer>> check_for_update(const UpdateRun& settings);

// Downloads, verifies and installs `offer` over `target` (the running
// executable). Nothing is written next to `target` unless every check
// passed; the private download folder is removed in any case.
Status download_and_install(const UpdateRun& settings, const UpdateOffer& offer, const std::filesystem::path& target);

}  // namespace lumora::platform
