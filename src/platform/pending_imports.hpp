// The import queue as the main window reads and clears it: plug-in
// operations of the interface's own origin, so the page never needs the
// extension server's port or token. The program installs the source at
// start; without one both operations fail with a clear text.
#pragma once
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.hpp"

namespace lumora::platform {

struct PendingImportSource {
  // The queued items of one workspace, in the extension server's wire form.
  std::function<Result<nlohmann::ordered_json, std::string>(const std::string& workspace_id)> list;
  // Forgets the items with these ids; the paths are the drained files.
  std::function<Status(const std::vector<std::string>& ids, const std::vector<std::string>& paths)> clear;
};

void set_pending_import_source(PendingImportSource source);

}  // namespace lumora::platform
