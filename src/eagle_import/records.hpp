// What one library import run shares with its steps: the outcome counters,
// the tag cache and (from import_common) the failed-item list.
#pragma once
#include <atomic>
#include <cstdint>
#include <string>
#include <unordered_map>

#include "import_common/common.hpp"

namespace lumora::eagle_import {

using import_common::EagleFailedItem;
using import_common::FailedItemList;

struct EagleImportCounters {
  std::atomic<std::uint64_t> discovered{0};
  std::atomic<std::uint64_t> imageCount{0};
  std::atomic<std::uint64_t> skippedAlreadyImported{0};
  std::atomic<std::uint64_t> skippedTrashed{0};
  std::atomic<std::uint64_t> skippedUnsupported{0};
  std::atomic<std::uint64_t> skippedMissing{0};
  std::atomic<std::uint64_t> skippedDuplicatePath{0};
  std::atomic<std::uint64_t> unreadable{0};
  std::atomic<std::uint64_t> errored{0};
  std::atomic<std::uint64_t> regexRejected{0};
  std::atomic<std::uint64_t> multiPlacedCount{0};
  // Folders of imported items beyond the first, which the import leaves out.
  std::atomic<std::uint64_t> extraFolderPlacements{0};

  // Discovered items that landed in no outcome; 0 when they add up to more.
  std::uint64_t unaccounted() const {
    const std::uint64_t sum = imageCount + skippedAlreadyImported + skippedTrashed + skippedUnsupported +
                              skippedMissing + skippedDuplicatePath + unreadable + errored;
    return sum >= discovered ? 0 : discovered - sum;
  }
};

struct EagleTagCache {
  std::unordered_map<std::string, std::string> tagIdsByNameLower;
  std::uint64_t tagsCreated = 0;
};

}  // namespace lumora::eagle_import
