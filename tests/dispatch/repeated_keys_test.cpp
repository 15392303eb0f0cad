// Request arguments that repeat a key, at any depth, are refused at the
// transport before any handler runs: one request has one meaning.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include <httplib.h>

#include "base/json_unique_keys.hpp"
#include "support/test_server.hpp"

namespace lumora {
namespace {

// The body as sent: a literal text, since the value type would merge the
// repeats before they left.
test::ServerReply post_text(test::TestServer& s, const std::string& command, const std::string& body,
                            std::chrono::seconds timeout = std::chrono::seconds(10)) {
  httplib::Client c("127.0.0.1", s.transport->port());
  c.set_read_timeout(timeout);
  c.set_write_timeout(timeout);
  auto r = c.Post("/ipc/" + command, {{"X-Lumora-Token", s.transport->token()}}, body, "application/json");
  if (!r) return {};
  return {r->status, nlohmann::json::parse(r->body, nullptr, false)};
}

TEST(RepeatedKeys, AreRefusedAtAnyDepthNamingTheKey) {
  test::TestServer s;
  struct Case {
    const char* what;
    const char* command;
    std::string body;
    const char* key;
  };
  const Case cases[] = {
      {"top level", "needs_thumbnail_migration", R"({"workspaceRoot":"/a","workspaceRoot":"/b"})", "workspaceRoot"},
      {"same key, other escape", "needs_thumbnail_migration", R"({"workspaceRoot":"/a","\u0077orkspaceRoot":"/b"})",
       "workspaceRoot"},
      {"inside a record", "db_create_one_user", R"({"entity":{"id":"u1","kind":"user","id":"u2"}})", "id"},
      {"inside an array of records", "db_create_links_many",
       R"({"workspaceId":"w","links":[{"id":"l1"},{"id":"l2","kind":"a","kind":"b"}]})", "kind"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = post_text(s, c.command, c.body);
    EXPECT_EQ(r.status, 422);
    EXPECT_EQ(r.body, std::string("invalid args `") + c.key + "` for command `" + c.command + "`: duplicate field `" +
                          c.key + "`");
  }
  // The same key in two objects is no repeat.
  auto ok = post_text(s, "needs_thumbnail_migration", R"({"workspaceRoot":"/nowhere","x":{"a":1},"y":{"a":1}})");
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.body, false);
}

// A body of distinct keys at the size cap is read in one pass and answered
// as usual; the server then answers the next request.
TEST(RepeatedKeys, ABodyOfManyDistinctKeysIsAnsweredAsUsual) {
  test::TestServer s;
  const std::size_t cap = platform::TransportOptions{}.max_body_bytes;
  std::string body = "{";
  for (std::size_t i = 0; body.size() < cap - 64; ++i) body += "\"k" + std::to_string(i) + "\":0,";
  body += "\"last\":0}";
  ASSERT_LE(body.size(), cap);
  auto r = post_text(s, "get_system_info", body, std::chrono::seconds(120));
  EXPECT_EQ(r.status, 200);
  // The big value is freed on the main thread first (seconds in a sanitised
  // build).
  EXPECT_EQ(s.post("get_system_info", nlohmann::json::object(), std::chrono::seconds(60)).status, 200);
}

TEST(RepeatedKeys, TheReaderBuildsWhatTheGeneralParserBuilds) {
  const std::string texts[] = {R"({"a":[1,-2,3.5,"x",null,true,{"b":{}}],"c":{"d":[[]]},"e":18446744073709551615})",
                               "[]", "\"s\"", "0", R"([{"a":1},{"a":2}])"};
  for (const auto& t : texts) {
    auto r = parse_refusing_repeated_keys(t);
    EXPECT_FALSE(r.repeated_key) << t;
    EXPECT_EQ(r.value, nlohmann::json::parse(t)) << t;
  }
  for (const char* bad : {"", "{", "{\"a\":1} x", "[1,]", "{\"a\" 1}"}) {
    auto r = parse_refusing_repeated_keys(bad);
    EXPECT_TRUE(r.value.is_discarded()) << bad;
    EXPECT_FALSE(r.repeated_key) << bad;
  }
  auto deep = parse_refusing_repeated_keys(R"({"a":{"b":[{"c":1,"c":2}]}})");
  EXPECT_TRUE(deep.value.is_discarded());
  EXPECT_EQ(deep.repeated_key, "c");
}

}  // namespace
}  // namespace lumora
