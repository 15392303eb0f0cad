// The dispatcher's answers: names, argument failures, states, handler
// failures and answer encoding, through the real registry and dispatcher.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "app/app_context.hpp"
#include "app/commands.hpp"
#include "legacy/json_migration_state.hpp"
#include "dispatch/dispatcher.hpp"
#include "base/log.hpp"
#include "base/mutex.hpp"
#include "app/shell.hpp"
#include "support/fake_host.hpp"

namespace lumora {
namespace {

using dispatch::Answer;
using dispatch::CommandRequest;
using dispatch::Mode;
using nlohmann::json;

// A whole dispatch stack with every command registered but only AppState managed, so a test that
// needs another state adds it itself. The members are declared in dependency order: app is built
// on host, and dispatcher on reg and app.
struct Fixture {
  test::FakeHost host;
  platform::App app{host, app::build_generated_context()};
  dispatch::CommandRegistry reg;
  dispatch::Dispatcher dispatcher{reg, app};
  Fixture() {
    app::register_all_commands(reg);
    app.states().emplace<app::AppState>();
  }

  // Sends one request as the transport would and waits for its answer.
  std::optional<Answer> call(std::string name, std::optional<json> payload) {
    // The reply callback holds this promise by reference, which is sound because the function
    // leaves only when the request was declined or its answer has come.
    std::promise<Answer> p;
    auto f = p.get_future();
    CommandRequest req{std::move(name), std::move(payload), "main", [&p](Answer a) { p.set_value(std::move(a)); }};
    // A declined name gives nullopt rather than a failed Answer. Waiting on the future in that
    // case would block for good, since nothing would set the promise.
    if (!dispatcher.dispatch(req)) return std::nullopt;
    // Runs the work queued for the main thread. Without it a synchronous command would never
    // answer, and the wait below would hang.
    host.drain();
    return f.get();
  }
};

// Reads a body that is a JSON string, as the error answers in these tests are; another JSON type
// makes get throw and fails the test.
std::string text(const Answer& a) { return json::parse(a.body).get<std::string>(); }

TEST(Dispatch, DeclinesEveryNameThatIsNotExactlyACommand) {
  Fixture fx;
  // Near misses in letter case, a missing last letter and a trailing space, then the empty name
  // and a long one, so a prefix match or a case-insensitive match would show up here.
  for (std::string name : std::vector<std::string>{"Get_system_info", "get_system_inf", "get_system_info ", "", "GET_SYSTEM_INFO",
                           "Capture", "captur", "capture ", std::string(52, 'a')}) {
    EXPECT_FALSE(fx.call(name, json::object())) << name;
    EXPECT_EQ(fx.reg.find(name), nullptr) << name;
  }
  EXPECT_EQ(dispatch::not_found_text("Get_system_info"), "Command Get_system_info not found");
}

TEST(Dispatch, ArgumentFailuresNameTheKeyAndTheCommand) {
  struct Case {
    std::optional<json> payload;
    std::string expected;
  };
  const std::string prefix = "invalid args `enabled` for command `set_close_to_tray`: ";
  // An empty object, an array and JSON null all count as a missing key. std::nullopt is different
  // from json(nullptr): it is a request with no JSON payload, and it gets the bytes message.
  const Case cases[] = {
      {json::object(), prefix + "command set_close_to_tray missing required key enabled"},
      {json::array(), prefix + "command set_close_to_tray missing required key enabled"},
      {json(nullptr), prefix + "command set_close_to_tray missing required key enabled"},
      {std::nullopt,
       prefix + "command set_close_to_tray expected a value for key enabled but the IPC call used a bytes payload"},
      {json{{"enabled", "yes"}}, prefix + "invalid type: string \"yes\", expected a boolean"},
      {json{{"enabled", nullptr}}, prefix + "invalid type: null, expected a boolean"},
      {json{{"enabled", 1}}, prefix + "invalid type: integer `1`, expected a boolean"},
      {json{{"enabled", 1.5}}, prefix + "invalid type: floating point `1.5`, expected a boolean"},
      {json{{"enabled", json::array()}}, prefix + "invalid type: sequence, expected a boolean"},
      {json{{"enabled", json::object()}}, prefix + "invalid type: map, expected a boolean"},
  };
  Fixture fx;
  auto* st = fx.app.states().get<app::AppState>();
  // Starts at true so that a handler wrongly run with a default of false would show in the last
  // check of the loop.
  st->closeToTray = true;
  for (const auto& c : cases) {
    auto a = fx.call("set_close_to_tray", c.payload);
    ASSERT_TRUE(a);
    EXPECT_FALSE(a->ok);
    EXPECT_EQ(text(*a), c.expected);
    EXPECT_TRUE(st->closeToTray) << "a failed argument must change nothing";
  }
}

TEST(Dispatch, HandlersAnswerNullAndIgnoreUnknownMembers) {
  Fixture fx;
  // The two extra members have no matching parameter and must not turn the call into a failure.
  // The body "null" is what a handler without a result answers.
  auto a = fx.call("set_close_to_tray", json{{"enabled", true}, {"workspaceState", 1}, {"extra", "x"}});
  ASSERT_TRUE(a);
  EXPECT_TRUE(a->ok);
  EXPECT_EQ(a->body, "null");
  EXPECT_TRUE(fx.app.states().get<app::AppState>()->closeToTray);
}

TEST(Dispatch, MissingStateIsReportedUnwrapped) {
  Fixture fx;
  // The fixture does not manage the state this command asks for. The message stands alone, without
  // the "invalid args" prefix that a bad argument gets.
  auto a = fx.call("get_previous_session_info", json::object());
  ASSERT_TRUE(a);
  EXPECT_EQ(text(*a),
            "state not managed for field `state` on command `get_previous_session_info`. You must call `.manage()` "
            "before using this command");
}

TEST(Dispatch, OnlyTheFirstFailureInDeclaredOrderIsReported) {
  test::FakeHost host;
  platform::App app{host, app::build_generated_context()};
  dispatch::CommandRegistry reg;
  using namespace dispatch;
  // The argument descriptors follow the handler's parameters in order, and that order decides
  // which failure is reported.
  reg.add(Mode::Sync, "two_args_cmd", [](const std::string&, const std::vector<std::string>&) {},
          arg<std::string>("workspaceRoot"), arg<std::vector<std::string>>("ids"));
  Call c{"two_args_cmd", nullptr, &app, "main"};
  // Both arguments are wrong here: workspaceRoot is absent and ids is a number. Only workspaceRoot
  // may appear in the answer.
  json p{{"ids", 5}};
  c.payload = &p;
  auto a = reg.find("two_args_cmd")->run(c);
  EXPECT_EQ(text(a), "invalid args `workspaceRoot` for command `two_args_cmd`: command two_args_cmd missing required key workspaceRoot");
  // The call still points at p, so assigning to p changes what the next run reads. The root is now
  // valid, and ids is the array ["a", 3], whose second element is named in the error.
  p = json{{"workspaceRoot", "/r"}, {"ids", {"a", 3}}};
  a = reg.find("two_args_cmd")->run(c);
  EXPECT_EQ(text(a), "invalid args `ids` for command `two_args_cmd`: invalid type: integer `3`, expected a string");
}

TEST(Dispatch, OptionalArgumentsTakeAbsenceAndNullAlike) {
  test::FakeHost host;
  platform::App app{host, app::build_generated_context()};
  dispatch::CommandRegistry reg;
  using namespace dispatch;
  // The handler reports whether allowedTypes held a value, so an absent list can be told from an
  // empty one.
  reg.add(Mode::Sync, "opt_args_cmd",
          [](const std::string& path, const std::optional<std::vector<std::string>>& types, std::optional<bool> skip) {
            return json{{"path", path}, {"types", types.has_value()}, {"skip", skip.value_or(false)}};
          },
          arg<std::string>("path"), opt<std::vector<std::string>>("allowedTypes"), opt<bool>("skipDimensions"));
  for (json p : {json{{"path", "/p"}}, json{{"path", "/p"}, {"allowedTypes", nullptr}, {"skipDimensions", nullptr}}}) {
    Call c{"opt_args_cmd", &p, &app, "main"};
    auto a = reg.find("opt_args_cmd")->run(c);
    ASSERT_TRUE(a.ok) << a.body;
    EXPECT_EQ(json::parse(a.body), (json{{"path", "/p"}, {"types", false}, {"skip", false}}));
  }
  // Optional does not mean lenient: a present value of the wrong type still fails instead of being
  // read as absent.
  json bad{{"path", "/p"}, {"skipDimensions", "no"}};
  Call c{"opt_args_cmd", &bad, &app, "main"};
  EXPECT_EQ(text(reg.find("opt_args_cmd")->run(c)),
            "invalid args `skipDimensions` for command `opt_args_cmd`: invalid type: string \"no\", expected a boolean");
}

TEST(Dispatch, IntegerArgumentsAreRangeChecked) {
  EXPECT_EQ(json_read::read<std::uint32_t>(json(-1)).error(), "invalid value: integer `-1`, expected u32");
  // 4294967296 is 2^32, one past the largest u32, and must be refused rather than wrapped to 0;
  // 4294967295 on the next check is the largest value accepted.
  EXPECT_EQ(json_read::read<std::uint32_t>(json(4294967296ull)).error(),
            "invalid value: integer `4294967296`, expected u32");
  EXPECT_EQ(json_read::read<std::uint32_t>(json(4294967295ull)).value(), 4294967295u);
  // A fraction is refused, not truncated to 2, while an integer is accepted where a double is
  // wanted.
  EXPECT_EQ(json_read::read<std::int64_t>(json(2.5)).error(), "invalid type: floating point `2.5`, expected i64");
  EXPECT_EQ(json_read::read<double>(json(3)).value(), 3.0);
}

struct Shared {
  static constexpr const char* state_name = "Shared";
  Mutex<int> value;
};

TEST(Dispatch, AThrowingHandlerAnswersAFailureAndPoisonsItsLock) {
  test::FakeHost host;
  platform::App app{host, app::build_generated_context()};
  app.states().emplace<Shared>();
  dispatch::CommandRegistry reg;
  using namespace dispatch;
  reg.add(Mode::Async, "throwing_cmd",
          [](Shared& s) -> int {
            // The guard is still held when the handler throws, so stack unwinding releases it, and
            // that is what leaves the mutex poisoned.
            auto g = s.value.lock();
            *g = 1;
            throw std::runtime_error("boom");
          },
          inject<Shared>("state"));
  std::vector<std::string> lines;
  // The sink writes to a local vector, so it is removed right after the run, before the vector can
  // go out of scope.
  log::set_test_sink([&](log::Level, std::string_view, std::string_view m) { lines.emplace_back(m); });
  Call c{"throwing_cmd", nullptr, &app, "main"};
  json p = json::object();
  c.payload = &p;
  auto a = reg.find("throwing_cmd")->run(c);
  log::set_test_sink({});
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(text(a), "internal error in command throwing_cmd");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "[PANIC] command throwing_cmd: boom");
  // Locking a poisoned mutex still succeeds; the guard carries the flag, and the caller has to ask
  // for it.
  EXPECT_TRUE(app.states().get<Shared>()->value.lock().poisoned());
}

TEST(Dispatch, InvalidUtf8InAResultIsReplacedNotFatal) {
  test::FakeHost host;
  platform::App app{host, app::build_generated_context()};
  dispatch::CommandRegistry reg;
  using namespace dispatch;
  // The literal is split because a hex escape takes every hex digit that follows, and b would be
  // read as part of it.
  reg.add(Mode::Sync, "bad_utf8_cmd", [] { return std::string("a\xff" "b"); });
  json p = json::object();
  Call c{"bad_utf8_cmd", &p, &app, "main"};
  auto a = reg.find("bad_utf8_cmd")->run(c);
  ASSERT_TRUE(a.ok);
  // The invalid byte becomes U+FFFD, whose UTF-8 form is EF BF BD, and the letters around it
  // survive.
  EXPECT_EQ(json::parse(a.body).get<std::string>(), "a\xEF\xBF\xBD" "b");
}

TEST(Dispatch, SynchronousCommandsRunOnTheMainThreadAsynchronousOnesOnThePool) {
  test::FakeHost host;
  platform::App app{host, app::build_generated_context()};
  dispatch::CommandRegistry reg;
  using namespace dispatch;
  reg.add(Mode::Sync, "where_sync_cmd", [&host] { return host.on_main_thread(); });
  reg.add(Mode::Async, "where_async_cmd", [&host] { return host.on_main_thread(); });
  dispatch::Dispatcher d(reg, app);
  std::promise<Answer> ps, pa;
  // Requests are sent from a thread that is not the main one, so neither command can pass just by
  // running on its caller's thread.
  std::thread transport([&] {
    CommandRequest s{"where_sync_cmd", json::object(), "main", [&](Answer a) { ps.set_value(a); }};
    CommandRequest as{"where_async_cmd", json::object(), "main", [&](Answer a) { pa.set_value(a); }};
    ASSERT_TRUE(d.dispatch(s));
    ASSERT_TRUE(d.dispatch(as));
  });
  // Joining before the drain requires that dispatch only queues the synchronous command; if it
  // waited for the answer, this would hang.
  transport.join();
  // The asynchronous answer arrives before anything is drained, so it does not depend on the main
  // thread.
  EXPECT_EQ(pa.get_future().get().body, "false");
  auto fs = ps.get_future();
  host.drain();  // the main thread serves the synchronous one
  EXPECT_EQ(fs.get().body, "true");
}

TEST(Dispatch, JsonMigrationCommandsWorkInsideTheDispatcher) {
  Fixture fx;
  auto* st = fx.app.states().get<legacy::JsonMigrationState>();
  ASSERT_EQ(st, nullptr);  // registered by setup, not by the fixture
  // The state is managed after the fixture was built, and the commands find it at call time. The
  // pointer fetched next is the same object they use, so the test can watch its cancel flag.
  fx.app.states().manage(std::make_shared<legacy::JsonMigrationState>(legacy::new_json_migration_state()));
  st = fx.app.states().get<legacy::JsonMigrationState>();
  EXPECT_EQ(fx.call("db_cancel_json_migration", json::object())->body, "null");
  EXPECT_TRUE(st->cancel->load());
  EXPECT_EQ(fx.call("db_get_json_migration_progress", json::object())->body,
            R"({"phase":"idle","current":0,"total":0})");
  // Throwing while the guard is alive poisons the progress lock, as a failed worker would. The
  // exception is swallowed because only the poisoning matters.
  try {
    auto g = st->progress->lock();
    throw std::runtime_error("holder failed");
  } catch (...) {
  }
  // The command turns the poisoned lock into an ordinary error answer, with the plain text and no
  // "internal error" wrapping.
  auto a = fx.call("db_get_json_migration_progress", json::object());
  EXPECT_FALSE(a->ok);
  EXPECT_EQ(text(*a), "progress lock poisoned");
}

}  // namespace
}  // namespace lumora
