// Long answers through the loopback transport: sent in parts as the rows
// are produced, a failure before the first part still a failure answer, a
// failure after it a broken transfer, never a short list that looks whole.
#include <gtest/gtest.h>

#include "platform/answer_rest.hpp"
#include "support/workspace_server.hpp"
#include "platform/transport.hpp"

namespace lumora {
namespace {

using nlohmann::json;

// A command whose answer fails after its first part.
Result<dispatch::RawJson, std::string> broken_list() {
  dispatch::RawJson first{"[" + std::string(1000, ' ')};
  if (!platform::caller_sends_answer_rest()) return err(std::string("rows unreadable"));
  platform::leave_answer_rest([](std::string&) -> Result<bool, std::string> { return err(std::string("rows unreadable")); });
  return first;
}

// With a command whose answer fails after its first part.
struct ListServer : test::WorkspaceServer {
  ListServer()
      : WorkspaceServer({}, [](dispatch::CommandRegistry& r) {
          r.add(dispatch::Mode::Async, "broken_list_answer", broken_list);
        }) {}
};

TEST(LongAnswers, ListsComeWholeInPartsAndFailuresBeforeThemAreAnswers) {
  ListServer s;
  // About 2 MB of JSON: several parts.
  for (int i = 0; i < 3000; ++i)
    test::insert(*s.ws, test::row("img" + std::to_string(i), db::EntityKind::File, std::nullopt, "image"));

  auto r = s.post("db_get_many_image", "{}");
  ASSERT_TRUE(r) << httplib::to_string(r.error());
  ASSERT_EQ(r->status, 200);
  EXPECT_EQ(r->get_header_value("Transfer-Encoding"), "chunked");
  const json streamed = json::parse(r->body);
  ASSERT_EQ(streamed.size(), 3000u);
  // The same rows as a caller that takes the answer whole.
  auto whole = s.dispatcher.call("db_get_many_image", json::object(), "main");
  ASSERT_TRUE(whole && whole->ok);
  EXPECT_EQ(json::parse(whole->body), streamed);

  // A short list is one ordinary answer.
  r = s.post("db_get_many_image", R"({"pagination":{"limit":2,"offset":0}})");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_FALSE(r->has_header("Transfer-Encoding"));

  *s.app.states().get<db::WorkspaceDbState>()->cell->lock() = nullptr;
  r = s.post("db_get_many_image", "{}");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 422);
  EXPECT_EQ(json::parse(r->body), "no workspace open");
}

TEST(LongAnswers, FailureAfterTheFirstPartBreaksTheTransfer) {
  // A stored value that cannot be read costs only its own field, so the
  // failure mid-list comes from a command made to fail after its first part.
  ListServer s;
  const std::string got = s.raw("broken_list_answer");
  EXPECT_EQ(got.rfind("HTTP/1.1 200", 0), 0u);
  EXPECT_NE(got.find("Transfer-Encoding: chunked"), std::string::npos);
  EXPECT_NE(got.find("\r\n["), std::string::npos) << "the first part was sent";
  EXPECT_FALSE(got.size() >= 5 && got.compare(got.size() - 5, 5, "0\r\n\r\n") == 0)
      << "the body must not end as a whole one";
  EXPECT_FALSE(s.post("broken_list_answer", "{}")) << "a client sees a broken transfer";
}

}  // namespace
}  // namespace lumora
