// Runs the scanner on a thread of its own and gathers what it sends, and
// writes small trees for the scanner, resolver and reconcile tests.
#pragma once
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "pipeline/scanner.hpp"

namespace lumora::test {

struct ScanRun {
  Result<pipeline::ScanCounts, std::string> result = err(std::string("not run"));
  std::vector<pipeline::ScanBatch> batches;
  std::vector<pipeline::ScannedEntry> all() const {
    std::vector<pipeline::ScannedEntry> out;
    for (auto& b : batches) out.insert(out.end(), b.begin(), b.end());
    return out;
  }
};

inline ScanRun scan_tree(const std::string& root, pipeline::CancelToken cancel = nullptr,
                         Mutex<pipeline::PipelineProgress>* progress = nullptr) {
  Mutex<pipeline::PipelineProgress> local;
  auto& prog = progress ? *progress : local;
  if (!cancel) cancel = std::make_shared<std::atomic<bool>>(false);
  auto [tx, rx] = pipeline::make_channel<pipeline::ScanBatch>(pipeline::SCAN_CHANNEL_CAPACITY);
  ScanRun run;
  std::thread t([&, tx = std::move(tx)]() mutable { run.result = pipeline::scan_root(root, std::move(tx), prog, cancel); });
  while (auto b = rx.recv()) run.batches.push_back(std::move(*b));
  t.join();
  return run;
}

inline void put_file(const std::filesystem::path& p, const std::string& bytes = "x") {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

}  // namespace lumora::test
