// Native dialogs: open and save choosers and message boxes. The desktop host
// shows GTK's native choosers; without a display, the canned dialogs answer
// from a queue that only a test harness fills (LUMORA_TEST_DIALOGS).
#pragma once
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"

namespace lumora::platform {

struct DialogFilter {
  std::string name;
  std::vector<std::string> extensions;  // without the dot
};

struct FileDialogRequest {
  enum class Kind { Open, Save };
  Kind kind = Kind::Open;
  std::string window_label;
  std::string title;
  std::string default_path;
  std::vector<DialogFilter> filters;
  bool multiple = false;
  bool directory = false;
};

struct MessageDialogRequest {
  enum class Buttons { Ok, OkCancel, YesNo };
  std::string window_label;
  std::string title;
  std::string message;
  std::string kind;  // "info", "warning", "error"
  Buttons buttons = Buttons::Ok;
  std::string ok_label;
  std::string cancel_label;
};

// nullopt: the user cancelled.
using FileDialogAnswer = std::optional<std::vector<std::string>>;

class Dialogs {
 public:
  virtual ~Dialogs() = default;
  // Each calls done exactly once, on any thread, when the user has answered.
  virtual void choose_files(const FileDialogRequest& request, std::function<void(Result<FileDialogAnswer>)> done) = 0;
  // true for OK or Yes.
  virtual void show_message(const MessageDialogRequest& request, std::function<void(Result<bool>)> done) = 0;
};

// The environment variable a test harness sets to the canned-answer file.
inline constexpr const char* TEST_DIALOGS_ENV = "LUMORA_TEST_DIALOGS";

// Answers from a file of JSON lines, the first line per dialog (removed as
// it is taken): null cancels; a string or a list of strings answers a file
// dialog; true or false answers a message box. An empty queue, or a line of
// the wrong kind, fails the dialog.
std::unique_ptr<Dialogs> make_canned_dialogs(std::filesystem::path answers_file);

}  // namespace lumora::platform
