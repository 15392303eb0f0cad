// Drops from other programs onto a window. The host's toolkit layer gathers
// what a drag carries; the intake layer decides and tells the interface.
// Drags that start inside the program stay with the web view.
#pragma once
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace lumora::platform {

// The types a drag is read as, in the order the handler wants them.
inline constexpr std::string_view DRAG_URI_LIST = "text/uri-list";
inline constexpr std::string_view DRAG_HTML = "text/html";
inline constexpr std::string_view DRAG_MOZ_URL = "text/x-moz-url";
inline constexpr std::string_view DRAG_NETSCAPE_URL = "_NETSCAPE_URL";
inline constexpr std::string_view DRAG_TEXT = "text/plain";
inline constexpr std::string_view DRAG_TEXT_UTF8 = "text/plain;charset=utf-8";
inline constexpr std::string_view DRAG_UTF8_STRING = "UTF8_STRING";

// The handler of one window, called on the main thread.
class DropSink {
 public:
  virtual ~DropSink() = default;
  // A drag came in offering these types. True: the window takes it.
  virtual bool enter(const std::vector<std::string>& types) = 0;
  virtual void leave() = 0;
  // The drop, with the bytes of every offered type the handler reads.
  virtual void drop(const std::map<std::string, std::string>& data) = 0;
};

class DropTargets {
 public:
  virtual ~DropTargets() = default;
  // Main thread only. Replaces the window's earlier handler.
  virtual Status install(std::string_view window_label, std::shared_ptr<DropSink> sink) = 0;
};

}  // namespace lumora::platform
