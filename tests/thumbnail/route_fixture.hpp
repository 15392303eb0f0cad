// What the thumbnail route tests share: files, encoded path components and a
// transport serving both thumbnail routes.
#pragma once
#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <httplib.h>

#include "app/app_context.hpp"
#include "dispatch/dispatcher.hpp"
#include "platform/host.hpp"
#include "platform/transport.hpp"
#include "thumbnail/batch_route.hpp"
#include "thumbnail/route.hpp"

namespace lumora::thumbnail::route_fixture {

inline void write_file(const std::filesystem::path& p, const std::string& bytes) {
  std::filesystem::create_directories(p.parent_path());
  // The temporary stream is closed at the end of the statement, so a caller can set times or read
  // the file right away.
  std::ofstream(p, std::ios::binary) << bytes;
}

// What encodeURIComponent gives.
inline std::string encode_component(const std::string& s) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  // Unsigned, so bytes from 0x80 up give valid indexes into hex: 0xC3 becomes "%C3". A slash
  // becomes "%2F", which keeps a whole path inside one URL component.
  for (unsigned char c : s) {
    if (std::isalnum(c) || std::strchr("-_.!~*'()", c)) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 15]);
    }
  }
  return out;
}

struct RouteServer {
  // Declaration order matters: app refers to host, and the dispatcher and transport to what stands
  // above them. Destruction runs in reverse, so the transport goes first.
  std::unique_ptr<platform::Host> host = platform::make_headless_host();
  platform::App app{*host, app::build_generated_context()};
  dispatch::CommandRegistry reg;
  dispatch::Dispatcher dispatcher{reg, app};
  platform::Transport transport{app, dispatcher};
  RouteServer() {
    // Both routes are registered before start(), so they exist when the first request arrives.
    transport.add_get_route("/thumb/", thumb_route);
    transport.add_get_route("/thumbs", thumb_batch_route);
    EXPECT_TRUE(transport.start().ok());
  }
  httplib::Headers auth(httplib::Headers extra = {}) {
    // Adds the token the transport asks for; requests sent without it are answered 401.
    extra.emplace("X-Lumora-Token", transport.token());
    return extra;
  }
};

}  // namespace lumora::thumbnail::route_fixture
