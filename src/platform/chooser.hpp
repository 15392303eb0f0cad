// The page's own chooser, for runs without a native dialog (no display, a
// browser tab). An open or save call then gets a ticket instead of a
// dialog; the page lists folders under that ticket and hands the user's
// choice back with it, and the answer is checked against the request and
// granted as a native dialog's answer would be.
//
// Listing gives names and kinds only, never file contents; it works only
// while a ticket of the calling window is open, and only on folders.
#pragma once
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dialogs.hpp"
#include "base/result.hpp"

namespace lumora::platform {

// Open chooser requests, keyed by a random ticket. Thread-safe.
class ChooserTickets {
 public:
  // More open tickets than this drop the oldest (a page that never answered).
  static constexpr std::size_t MAX_OPEN = 8;

  // A new ticket (32 lower-case hex digits) for the request of `request.window_label`.
  std::string issue(const FileDialogRequest& request);
  // The request of an open ticket, when it belongs to `window_label`.
  std::optional<FileDialogRequest> find(std::string_view ticket, std::string_view window_label) const;
  // Like find, and closes the ticket.
  std::optional<FileDialogRequest> take(std::string_view ticket, std::string_view window_label);

 private:
  struct Entry {
    std::string ticket;
    FileDialogRequest request;
  };
  mutable std::mutex mu_;
  std::deque<Entry> open_;
};

struct FolderEntry {
  std::string name;
  bool dir = false;
};

struct FolderListing {
  std::string path;                   // absolute, normalised
  std::optional<std::string> parent;  // none for "/"
  std::vector<FolderEntry> entries;   // in directory order
  bool truncated = false;
};

// Entries past this are left out (the listing says so).
inline constexpr std::size_t MAX_LISTED_ENTRIES = 5000;

// The sub-folders of the folder `path` (and its regular files when
// `with_files`), following symbolic links; names starting with "." only when
// `hidden`. Names that are not UTF-8 are left out (the page could not hand
// them back). Errors: "the path must be absolute", "No such folder: <path>",
// "Not a folder: <path>", or the system's text.
Result<FolderListing> list_folder(std::string_view path, bool with_files, bool hidden,
                                  std::size_t cap = MAX_LISTED_ENTRIES);

// The paths of a chooser's answer, normalised, once each fits the request:
// existing folders for a folder request, existing regular files for an open
// request, a name in an existing folder (not itself a folder) for a save
// request; one path unless the request allows several.
Result<std::vector<std::string>> check_chooser_answer(const FileDialogRequest& request,
                                                      const std::vector<std::string>& paths);

// Where the chooser starts: the request's default path when it is a folder,
// its folder when it names a file, else `home`.
std::string chooser_start_folder(const FileDialogRequest& request, const std::string& home);

// For a save request: the file name its default path proposes, else "".
std::string chooser_default_name(const FileDialogRequest& request);

}  // namespace lumora::platform
