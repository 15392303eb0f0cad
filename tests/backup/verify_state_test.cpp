// Verification records and the due rule.
#include "backup/verify_state.hpp"

#include <nlohmann/json.hpp>

#include "backup/recovery.hpp"
#include "fixtures.hpp"
#include "base/time.hpp"

namespace lumora::backup::test {
namespace {

// These tests run the periodic database check and read back the record it keeps per workspace in
// the app folder. A test plants a record with store(), runs verify_workspace_if_due, and compares
// both the outcome and the stored record. All state passes through the file, which is loaded
// afresh at each step. SetUp creates the workspace folder but not the app folder, so the first
// save has to manage without it.
class Verify : public NoSleep {
 protected:
  fs::path app() const { return tmp_ / "app"; }
  fs::path ws() const { return tmp_ / "ws"; }
  fs::path db() const { return ws() / WORKSPACE_DB_FILE; }
  void SetUp() override {
    NoSleep::SetUp();
    fs::create_directories(ws());
  }
  // Loads, changes one entry and saves, so records under other keys survive. The key is normalised
  // as the code under test does it.
  void store(std::string_view key, VerifyRecord r) {
    VerifyState s = load_verify_state(app());
    s[verify_state_key(key)] = r;
    save_verify_state(app(), s);
  }
};

TEST(VerifyKey, Normalises) {
  EXPECT_EQ(verify_state_key("C:\\data\\ws\\"), "C:/data/ws");
  EXPECT_EQ(verify_state_key("/a/b//"), "/a/b");
  // A path made of slashes alone loses all of them and ends up as the empty key.
  EXPECT_EQ(verify_state_key("///"), "");
  EXPECT_EQ(verify_state_key("Ws-1"), "Ws-1");
}

TEST_F(Verify, DueRuleTable) {
  make_db(db());
  // Taken before any check runs, so a stored time at or after it proves that the record was
  // renewed.
  const std::uint64_t now = time::now_ms();
  // The limit is inclusive: a record exactly VERIFY_INTERVAL_MS old is due. The case just below it
  // keeps a minute in hand, so time passing during the test cannot tip it over. With the clock set
  // back, the record lies an hour in the future; a plain unsigned subtraction would wrap to a huge
  // age and wrongly call it due.
  struct Case {
    const char* what;
    VerifyRecord rec;
    bool force, unclean;
    bool ran;
  } cases[] = {
      {"never verified", {0, 0, false}, false, false, true},
      {"fresh", {now - 1000, 1, false}, false, false, false},
      {"just under 7 days", {now - VERIFY_INTERVAL_MS + 60'000, 1, false}, false, false, false},
      {"7 days", {now - VERIFY_INTERVAL_MS, 1, false}, false, false, true},
      {"clock set back", {now + 3'600'000, 1, false}, false, false, false},
      {"forced", {now - 1000, 1, false}, true, false, true},
      {"unclean previous run", {now - 1000, 1, false}, false, true, true},
      {"marked corrupt", {now - 1000, 1, true}, false, false, true},
  };
  for (const auto& c : cases) {
    // Planted again on each round, because a check that ran has overwritten the record.
    store("k", c.rec);
    const auto o = verify_workspace_if_due(app(), "k", db(), c.force, c.unclean);
    EXPECT_EQ(o.ran, c.ran) << c.what;
    EXPECT_EQ(o.status, c.ran ? "ok" : "skipped") << c.what;
    if (c.ran) {
      const auto r = read_verify_record(app(), "k");
      EXPECT_FALSE(r.corrupt) << c.what;
      EXPECT_GE(r.lastVerifiedMs, now) << c.what;
      EXPECT_EQ(r.lastVerifiedSize, fs::file_size(db())) << c.what;
    }
  }
  // The last case ran and left a fresh record, so this call is skipped. The exact text pins the
  // key order and the null reason.
  nlohmann::ordered_json j = verify_workspace_if_due(app(), "k", db(), false, false);
  EXPECT_EQ(j.dump(), R"({"ran":false,"status":"skipped","reason":null,"durationMs":0})");
}

TEST_F(Verify, CorruptMarksAndErrorsLeaveTheRecord) {
  write_text(db(), std::string(4096, 'x'));  // not a database: an error, not "corrupt"
  auto o = verify_workspace_if_due(app(), "k", db(), true, false);
  EXPECT_EQ(o.status, "error");
  ASSERT_TRUE(o.reason);
  EXPECT_NE(o.reason->find("not a database"), std::string::npos);
  // Equal to a default record: a check that could not run writes nothing, even when forced.
  EXPECT_EQ(read_verify_record(app(), "k"), VerifyRecord{});

  make_db(db());
  {
    auto c = db::Connection::open(db());
    // Rewrites the index definition to name column b while its entries still hold the value of a,
    // 1 instead of 2. The file opens normally, but the integrity check finds the mismatch. Closing
    // the connection makes later ones read the altered schema.
    ASSERT_TRUE(c->exec("CREATE TABLE t(a, b); CREATE INDEX ti ON t(a); INSERT INTO t VALUES (1, 2);"
                        "PRAGMA writable_schema=ON;"
                        "UPDATE sqlite_master SET sql='CREATE INDEX ti ON t(b)' WHERE name='ti';"));
  }
  store("k", {123, 9, false});
  o = verify_workspace_if_due(app(), "k", db(), true, false);
  EXPECT_EQ(o.status, "corrupt");
  EXPECT_TRUE(o.ran);
  const auto r = read_verify_record(app(), "k");
  EXPECT_TRUE(r.corrupt);
  EXPECT_EQ(r.lastVerifiedMs, 123u);  // the last good check stays
  touch_verify_state(app(), "k");
  EXPECT_FALSE(read_verify_record(app(), "k").corrupt);
}

TEST_F(Verify, OneCheckPerKeyAtATime) {
  make_db(db());
  // The claim lasts as long as this object; reset() below gives it up, after which the same key
  // can be claimed again.
  auto claim = begin_verify("ws/");
  ASSERT_TRUE(claim);
  EXPECT_FALSE(begin_verify("ws"));  // same key once normalised
  // Even a forced check gives way to a running one and reports itself as skipped, with a reason.
  auto o = verify_workspace_if_due(app(), "ws", db(), true, false);
  EXPECT_EQ(o, (VerifyOutcome{false, "skipped", std::string("verify already in flight"), 0}));
  EXPECT_TRUE(begin_verify("other"));
  claim.reset();
  EXPECT_TRUE(begin_verify("ws"));
}

TEST_F(Verify, MalformedFileReadsEmptyAndIsReplaced) {
  fs::create_directories(app());
  // Each of these reads as an empty state and not as an error. Unlike the manifest reader, this
  // one does not accept a leading byte order mark.
  for (std::string_view bad : {"[]", "no json", "\xEF\xBB\xBF{}", R"({"k": {"corrupt": true, "corrupt": false}})"}) {
    write_text(app() / VERIFY_STATE_FILE, bad);
    EXPECT_TRUE(load_verify_state(app()).empty()) << bad;
  }
  // The last malformed text is still on disk, so this also shows that saving replaces it with a
  // valid file holding one record.
  record_corrupt(app(), "k");
  auto s = load_verify_state(app());
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(s["k"], (VerifyRecord{0, 0, true}));
  // Missing keys take their defaults; unknown keys are ignored.
  write_text(app() / VERIFY_STATE_FILE, R"({"a": {"lastVerifiedMs": 5, "x": 1}})");
  EXPECT_EQ(read_verify_record(app(), "a"), (VerifyRecord{5, 0, false}));
}

}  // namespace
}  // namespace lumora::backup::test
