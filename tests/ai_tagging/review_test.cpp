// Reviewing a run's suggestions, searching by meaning and tagging selected
// images, through the commands on the fixture workspace of two roots with
// the generated models.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <future>
#include <regex>

#include "ai_tagging/encoder_state.hpp"
#include "ai_tagging/review.hpp"
#include "ai_tagging/run_fixture.hpp"
#include "ai_tagging/semantic.hpp"
#include "ai_tagging/tag_entities.hpp"
#include "base/json_write.hpp"
#include "platform/answer_rest.hpp"
#include "platform/runtime.hpp"
#include "support/fork_quiet.hpp"

namespace lumora::ai_tagging {
namespace {

// Test rows are written with raw SQL through `exec` and read back with `col`, while each action
// under test goes through `fx.call` by command name, so argument parsing is tested along with the
// edit. The helpers report failures without stopping the test.
struct ReviewFixture : RunFixture {
  // The semantic search test fetches this same state again to see whether an encoder is loaded, so
  // it has to be in place before the first command runs.
  ReviewFixture() { fx.app.states().emplace<EncoderState>(); }

  // A row as a run leaves it; `tags` and `text` are SQL literals.
  void pending(const std::string& id, const char* root_id, const char* path, const char* at, const char* tags,
               const char* text, const char* extra = "") {
    // `extra` fills two more columns at once, reviewed and deleted, so it has to start with a
    // comma and carry both values: ", 'r', NULL" makes a reviewed row, ", NULL, 'd'" a deleted
    // one. Null pointers for path, root and time become SQL NULL, while `tags` and `text` are
    // pasted in unquoted.
    exec(fmt::format("INSERT INTO entities (id, kind, createdAt, updatedAt, workspaceId, fileType, name, path, rootId, "
                     "inferredAt, inferredTags, inferredTagsText{}) VALUES ('{}', 'file', 'c', 'u', 'W', 'image', "
                     "'{}.png', {}, {}, {}, {}, {}{})",
                     *extra ? ", inferredReviewedAt, deletedAt" : "", id, id,
                     path ? fmt::format("'{}'", path) : "NULL", root_id ? fmt::format("'{}'", root_id) : "NULL",
                     at ? fmt::format("'{}'", at) : "NULL", tags, text, extra));
  }
  // EXPECT does not end the test, so after a failed command the caller goes on with whatever value
  // the reply holds; the command's name and error are in the failure text.
  json call(const char* name, json args) {
    auto r = fx.call(name, std::move(args));
    EXPECT_TRUE(r.ok) << name << ": " << r.error();
    return r.value;
  }
  // The opposite of `call`: an accepted command is the failure here. The error text is returned so
  // that callers can compare all of it or just its start.
  std::string refused(const char* name, json args) {
    auto r = fx.call(name, std::move(args));
    EXPECT_FALSE(r.ok) << name << " answered " << r.value.dump();
    return r.error();
  }
  // Keeps the order of the answer, so comparing the result with a list checks the sorting as well
  // as the selection.
  std::vector<std::string> ids(const json& list) {
    std::vector<std::string> out;
    for (const auto& e : list) out.push_back(e["id"]);
    return out;
  }
  // With null scopes the folderScopes key is left out altogether, which is a different request
  // from an empty array; the queue test compares the two.
  json queue(json scopes = nullptr, std::uint32_t limit = 100, std::uint32_t offset = 0) {
    json a = {{"workspaceId", "W"}, {"limit", limit}, {"offset", offset}};
    if (!scopes.is_null()) a["folderScopes"] = scopes;
    return call("ai_get_review_queue", a);
  }
  // Keeps SQL NULL (nullopt) apart from an empty string; several checks on saved descriptions and
  // tag lines depend on that difference.
  std::optional<std::string> col(const char* column, const std::string& id) {
    return text(fmt::format("SELECT {} FROM entities WHERE id = '{}'", column, id));
  }
  // Waits for any of the three end states, so a run that fails or is cancelled also ends the wait
  // and shows up as a mismatch with "done". The ASSERT leaves just this helper, not the test that
  // called it.
  void run_and_wait() {
    ASSERT_TRUE(fx.call("ai_start_pipeline", {{"params", params()}}).ok);
    EXPECT_EQ(wait_state({"done", "error", "cancelled"})["state"], "done");
    wait_stopped();
  }
};

// Matched against the whole string: a UTC time with exactly three decimals, such as
// 2026-01-02T03:04:05.678Z.
const std::regex STAMP(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)");

// The rows differ in one respect each: root, path, time, what was inferred, reviewed, deleted,
// kind or workspace. The checks then read the same set as a queue, through folder scopes and as
// folder counts, which have to agree with each other.
TEST(AiReviewQueue, PendingRowsOldestFirstInTheirFolders) {
  ReviewFixture f;
  f.pending("p1", nullptr, "/", "2026-01-02", "'[{\"t\":\"cat\",\"c\":0.9,\"s\":[\"wd\"]}]'", "'cat'");
  // An empty candidate list still counts as something to review; a NULL list with no description,
  // as in p4, does not.
  f.pending("p3", "R2", "/", "2026-01-01", "'[]'", "NULL");
  // The NULL candidate list alone would keep this row out; the description set by the next
  // statement is what makes it pending.
  f.pending("p2", "W", "/sub", "2026-01-01", "NULL", "NULL");
  f.exec("UPDATE entities SET inferredDescription = 'a sub folder image' WHERE id = 'p2'");
  f.pending("p4", nullptr, "/", "2026-01-01", "NULL", "'only text'");        // nothing the queue counts
  f.pending("p5", nullptr, "/", "2026-01-01", "'[]'", "NULL", ", 'r', NULL");  // reviewed
  f.pending("p6", nullptr, "/", "2026-01-01", "'[]'", "NULL", ", NULL, 'd'");  // deleted
  // With neither root nor path, this row has to turn up under the primary root's top level, both
  // as a scope and in the folder counts.
  f.pending("p8", nullptr, nullptr, "2026-01-04", "'[]'", "NULL");
  f.pending("p9", nullptr, "/sub/deeper", "2026-01-05", "'[]'", "NULL");
  // A folder can be pending too, here through its description alone. Its path is "/sub", so it is
  // counted there together with p2.
  f.exec("INSERT INTO entities (id, kind, createdAt, updatedAt, workspaceId, name, path, inferredAt, "
         "inferredDescription) VALUES ('p7', 'directory', 'c', 'u', 'W', 'sub', '/sub', '2026-01-03', 'Folder with 2')");
  // Would qualify by its content and has the earliest time, so a query that ignored the workspace
  // would put it among the first rows.
  f.exec("INSERT INTO entities (id, kind, createdAt, updatedAt, workspaceId, name, path, inferredAt, inferredTags) "
         "VALUES ('x1', 'file', 'c', 'u', 'OTHER', 'x.png', '/', '2026-01-01', '[]')");

  const auto all = f.queue();
  // Sorted by inferredAt. p2 and p3 share 2026-01-01 and p3 was inserted first, yet p2 leads, so
  // ties do not follow insertion order.
  EXPECT_EQ(f.ids(all), (std::vector<std::string>{"p2", "p3", "p1", "p7", "p8", "p9"}));
  // Every key, in order; the candidate list stays a string.
  EXPECT_EQ(nlohmann::ordered_json::parse(review_queue_json(*f.ws, "W", 1, 2, std::nullopt).value())[0].dump(), R"({"id":"p1","kind":"file","name":"p1.png","fileType":"image","thumbnailExt":null,)"
                           R"("width":null,"height":null,"inferredTags":"[{\"t\":\"cat\",\"c\":0.9,\"s\":[\"wd\"]}]",)"
                           R"("inferredTagsText":"cat","inferredDescription":null,"inferredOcrText":null,)"
                           R"("inferredAt":"2026-01-02"})");
  EXPECT_EQ(all[3]["kind"], "directory");
  // An empty scope list means no restriction, not an empty result.
  EXPECT_EQ(f.queue(json::array()), all);
  // Of p2, p3, p1, ... the offset skips p2 and the limit takes the next two.
  EXPECT_EQ(f.ids(f.queue(nullptr, 2, 1)), (std::vector<std::string>{"p3", "p1"}));
  // Zero is a real limit that gives no rows, not a word for "unlimited".
  EXPECT_EQ(f.queue(nullptr, 0), json::array());
  // Six rows are pending, so offset 6 is the first position past the end: an empty page, not an
  // error.
  EXPECT_EQ(f.queue(nullptr, 5, 6), json::array());

  struct Case {
    const char* name;
    json scopes;
    std::vector<std::string> ids;
  };
  // Each scope names one root and one folder level. A null path stands for the top level: p1 (path
  // "/") and p8 (path NULL) match it, but p2 in "/sub" does not. Several scopes are joined, and
  // the rows still come out by time.
  const std::vector<Case> cases = {
      {"the primary root's top level takes NULL roots and NULL paths", json::parse(R"([{"rootId":"W","path":null}])"),
       {"p1", "p8"}},
      {"a folder, not its subfolders", json::parse(R"([{"rootId":"W","path":"/sub"}])"), {"p2", "p7"}},
      {"the array form", json::parse(R"([["W", "/sub/deeper"]])"), {"p9"}},
      {"another root", json::parse(R"([{"rootId":"R2"}])"), {"p3"}},
      {"two scopes, one order", json::parse(R"([{"rootId":"R2","path":"/"},{"rootId":"W","path":"/"}])"),
       {"p3", "p1", "p8"}},
      {"a root of another workspace", json::parse(R"([{"rootId":"OTHER","path":"/"}])"), {}},
  };
  for (const auto& c : cases) EXPECT_EQ(f.ids(f.queue(c.scopes)), c.ids) << c.name;

  // Folders: NULL roots under the workspace id, NULL paths under "/",
  // merged with the literal ones; the most pending first, ties by path.
  const auto folders = f.call("ai_get_review_folders", {{"workspaceId", "W"}});
  // The counts add up to the six queued rows: p1 and p8 in "/", p2 and p7 in "/sub", p3 in R2, p9
  // in "/sub/deeper". p2 names root W literally and p7 has a NULL root, yet both land in one
  // entry.
  EXPECT_EQ(folders, json::parse(R"([{"rootId":"W","path":"/","count":2},{"rootId":"W","path":"/sub","count":2},
                                     {"rootId":"R2","path":"/","count":1},{"rootId":"W","path":"/sub/deeper","count":1}])"));
  // Each folder handed back as a scope selects exactly what it counts.
  for (const auto& folder : folders)
    EXPECT_EQ(f.queue(json::array({{{"rootId", folder["rootId"]}, {"path", folder["path"]}}})).size(),
              folder["count"].get<std::size_t>())
        << folder.dump();

  // Bad arguments are refused before anything runs.
  for (const auto& bad : {json{{"workspaceId", "W"}, {"limit", -1}, {"offset", 0}},
                          json{{"workspaceId", "W"}, {"limit", 1.5}, {"offset", 0}},
                          json{{"workspaceId", "W"}, {"limit", 4294967296}, {"offset", 0}},
                          json{{"workspaceId", "W"}, {"limit", 1}},
                          json{{"workspaceId", "W"}, {"limit", 1}, {"offset", 0}, {"folderScopes", {json::array()}}},
                          json{{"workspaceId", "W"}, {"limit", 1}, {"offset", 0}, {"folderScopes", {{{"path", "/"}}}}}})
    EXPECT_NE(f.refused("ai_get_review_queue", bad).find("ai_get_review_queue"), std::string::npos) << bad.dump();

  *f.fx.workspace->cell->lock() = nullptr;
  // The shared cell was just emptied, as when no workspace is open. It stays empty, so these
  // checks have to come last.
  EXPECT_EQ(f.refused("ai_get_review_queue", {{"workspaceId", "W"}, {"limit", 1}, {"offset", 0}}),
            "no workspace open");
  EXPECT_EQ(f.refused("ai_get_review_folders", {{"workspaceId", "W"}}), "no workspace open");
}

// A long queue sent in parts is the whole answer, byte for byte, and the
// bytes the JSON library writes for the same rows (escapes, mended UTF-8).
TEST(AiReviewQueue, LongQueueInPartsIsTheWholeAnswer) {
  // One request is answered in two ways, whole on the test's thread and in parts on a command
  // worker, and the two bodies are compared byte for byte.
  ReviewFixture f;
  // 600 rows of about 2 KB each: some 1.2 MB, several parts.
  f.exec("WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 599) "
         "INSERT INTO entities (id, kind, createdAt, updatedAt, workspaceId, fileType, name, path, width, inferredAt, "
         "inferredTags, inferredDescription) SELECT printf('q%04d', i), 'file', 'c', 'u', 'W', 'image', "
         "printf('q%04d \"é\".png', i), '/', i, '2026-01-01', '[{\"t\":\"sky\",\"c\":0.5}]', "
         "replace(hex(zeroblob(1000)), '0', 'd') || char(10) || char(1) || '\\' FROM n");
  // The day before all the others, so this row is element 0 and q0000 to q0599 follow at 1 to 600.
  f.pending("bad", nullptr, "/", "2025-12-31", "'[]'", "NULL");
  // The byte ff cannot occur in UTF-8, and 41 is "A". The cast stores the bytes unchanged, so
  // mending them is left to the code that writes the answer.
  f.exec("UPDATE entities SET name = CAST(x'ff41' AS TEXT) WHERE id = 'bad'");

  const json args = {{"workspaceId", "W"}, {"limit", 1000000}, {"offset", 0}};
  // No SendingAnswerRest exists on this thread, so the reply carries the complete list and serves
  // as the reference.
  auto whole = f.fx.dispatcher.call("ai_get_review_queue", args, "main");
  ASSERT_TRUE(whole && whole->ok) << (whole ? whole->body : "no reply");
  // As the transport calls: on a command worker marked as sending parts,
  // the rest drained on that same thread.
  struct Sent {
    // Empty if the dispatcher gave no reply at all, which is kept apart from a reply that reports
    // an error.
    std::optional<dispatch::Dispatcher::Reply> first;
    bool left_rest = false;
    std::string body;
    // Starts at one because the first reply's body is itself a part.
    int parts = 1;
    std::string failure;
  };
  // Returns after the worker has finished. Checks on the result are left to the caller, and an
  // error while draining is carried back in `failure`.
  const auto send_in_parts = [&](const json& a) {
    std::promise<Sent> done;
    auto answer = done.get_future();
    // The lambda holds references to the promise and the arguments on the caller's stack; they
    // stay alive because the caller blocks in `answer.get()`.
    platform::command_pool().spawn([&] {
      Sent s;
      // Has to exist before the call below and stay until the rest is drained, since it marks this
      // thread as one that can send an answer in parts.
      platform::SendingAnswerRest sending;
      s.first = f.fx.dispatcher.call("ai_get_review_queue", a, "main");
      // Taken on the thread that made the call, straight after it. The result tests false when the
      // first reply was already complete.
      auto rest = platform::take_answer_rest();
      s.left_rest = static_cast<bool>(rest);
      if (s.first) s.body = s.first->body;
      // Each call appends to `s.body` and says whether more will follow. A failed call breaks out
      // before the increment, so `parts` counts successful pieces: the first reply and three good
      // calls make 4.
      for (bool more = static_cast<bool>(rest); more; ++s.parts) {
        auto r = rest(s.body);
        if (!r) {
          s.failure = r.error();
          break;
        }
        more = *r;
      }
      // Moves the result over and releases the waiting caller; nothing captured by reference is
      // used after this.
      done.set_value(std::move(s));
    });
    return answer.get();
  };
  const Sent sent = send_in_parts(args);
  ASSERT_TRUE(sent.first && sent.first->ok);
  ASSERT_TRUE(sent.left_rest) << "a long queue is left to be sent in parts";
  EXPECT_EQ(sent.failure, "");
  // Shows that the first reply really was cut short; equal bodies at the end would not prove that.
  EXPECT_LT(sent.first->body.size(), whole->body.size());
  EXPECT_GE(sent.parts, 4);
  const std::string& streamed = sent.body;
  EXPECT_EQ(streamed, whole->body);
  const auto list = nlohmann::ordered_json::parse(streamed);
  // Parsing into an ordered type keeps the key order, so equality here means that spacing, escapes
  // and number forms also match the library's.
  EXPECT_EQ(json_write::dump(list), streamed);
  // A limit past the queue gives the whole queue.
  ASSERT_EQ(list.size(), 601u);
  // The literal is split in two because a hex escape takes every hex digit after it: "\xBDA" would
  // swallow the A.
  EXPECT_EQ(list[0]["name"], "\xEF\xBF\xBD"
                             "A");
  // 601 rows with "bad" at 0, so index 600 holds the last generated row.
  EXPECT_EQ(list[600]["id"], "q0599");
  EXPECT_EQ(list[600]["width"], 599);

  // A short page is one ordinary answer even when the caller sends parts.
  const Sent page = send_in_parts({{"workspaceId", "W"}, {"limit", 2}, {"offset", 599}});
  ASSERT_TRUE(page.first && page.first->ok);
  EXPECT_FALSE(page.left_rest);
  EXPECT_EQ(f.ids(json::parse(page.body)), (std::vector<std::string>{"q0598", "q0599"}));
  *f.fx.workspace->cell->lock() = nullptr;
  // The refusal comes as an ordinary complete reply whose body is the error as a JSON string, with
  // nothing left to drain.
  const Sent none = send_in_parts(args);
  ASSERT_TRUE(none.first);
  EXPECT_FALSE(none.first->ok);
  EXPECT_FALSE(none.left_rest);
  EXPECT_EQ(json::parse(none.body), "no workspace open");
}

// One long sequence on shared rows: s1 goes through save, unreview, accept-all and tag removal,
// and each step starts from what the last one stored. Moving a block changes what the later ones
// expect.
TEST(AiReviewEdits, SaveUnreviewAcceptDeleteAndClear) {
  ReviewFixture f;
  // The SQL quotes are part of the string. At a threshold of 0.5, cat (0.9) and dog (0.6) qualify
  // and owl (0.3) does not.
  const char* list = R"('[{"t":"cat","c":0.9,"s":["wd"]},{"t":"dog","c":0.6,"s":["clip"]},{"t":"owl","c":0.3,"s":["wd"]}]')";
  f.pending("s1", nullptr, "/", "2026-01-01", list, "'cat'");

  // Save: canonical names, ASCII case repeats dropped (not accented ones).
  f.call("ai_save_review", {{"save", {{"workspaceId", "W"}, {"entityId", "s1"},
                                      {"selectedTags", {"Cat", "cat", "  two   words ", "-", "", "Éa", "éa"}},
                                      {"description", ""}}}});
  // Traced: "Cat" stays and "cat" repeats it; "  two   words " becomes "two-words"; "-" and ""
  // leave nothing; "Éa" and "éa" both stay, because only ASCII letters are folded.
  EXPECT_EQ(f.col("inferredTagsText", "s1"), "Cat\ntwo-words\nÉa\néa");
  // An empty description is stored as an empty string; a null one, saved further down, becomes
  // NULL.
  EXPECT_EQ(f.col("inferredDescription", "s1"), "");
  EXPECT_EQ(f.col("inferredOcrText", "s1"), std::nullopt);
  // Saving leaves the candidate list alone. The substr takes off the two SQL quotes: start at 1,
  // two characters fewer.
  EXPECT_EQ(f.col("inferredTags", "s1"), std::string(list).substr(1, std::strlen(list) - 2));
  // A NULL stamp becomes "" here and fails the pattern, rather than throwing on an empty optional.
  const auto reviewed = f.col("inferredReviewedAt", "s1").value_or("");
  EXPECT_TRUE(std::regex_match(reviewed, STAMP)) << reviewed;
  EXPECT_EQ(f.col("updatedAt", "s1"), reviewed);
  EXPECT_EQ(f.queue(), json::array());
  // The array form; nothing selected stores NULL; an unknown id changes nothing.
  f.call("ai_save_review", {{"save", {"W", "s1", json::array(), nullptr, "text seen"}}});
  EXPECT_EQ(f.col("inferredTagsText", "s1"), std::nullopt);
  EXPECT_EQ(f.col("inferredDescription", "s1"), std::nullopt);
  EXPECT_EQ(f.col("inferredOcrText", "s1"), "text seen");
  // Both calls succeed without touching a row. Each carries a null text, so if either did reach
  // s1, "text seen" would be gone in the check that follows.
  f.call("ai_save_review", {{"save", {"W", "nobody", {"x"}, nullptr, nullptr}}});
  f.call("ai_save_review", {{"save", {"OTHER", "s1", {"x"}, nullptr, nullptr}}});
  EXPECT_EQ(f.col("inferredOcrText", "s1"), "text seen");
  // In turn: an array of four where five fields are needed, an object without selectedTags, a tag
  // that is a number, and a string where a list belongs.
  for (const auto& bad : {json{{"save", {"W", "s1", json::array(), nullptr}}},
                          json{{"save", {{"workspaceId", "W"}, {"entityId", "s1"}}}},
                          json{{"save", {{"workspaceId", "W"}, {"entityId", "s1"}, {"selectedTags", {1}}}}},
                          json{{"save", {{"workspaceId", "W"}, {"entityId", "s1"}, {"selectedTags", "cat"}}}}})
    EXPECT_NE(f.refused("ai_save_review", bad).find("ai_save_review"), std::string::npos) << bad.dump();
  EXPECT_EQ(f.col("inferredOcrText", "s1"), "text seen");

  // Back to the queue: the review's values stay.
  f.call("ai_save_review", {{"save", {"W", "s1", {"cat"}, nullptr, nullptr}}});
  // Clears the review stamp and nothing else, which is enough to bring the row back to the queue
  // because its candidate list is still there.
  f.call("ai_unreview", {{"workspaceId", "W"}, {"entityId", "s1"}});
  EXPECT_EQ(f.col("inferredReviewedAt", "s1"), std::nullopt);
  EXPECT_EQ(f.col("inferredTagsText", "s1"), "cat");
  EXPECT_EQ(f.ids(f.queue()), std::vector<std::string>{"s1"});
  // An unknown id is accepted quietly here, as in saving; removing a tag treats it as an error.
  f.call("ai_unreview", {{"workspaceId", "W"}, {"entityId", "nobody"}});

  // Accept all at 0.5: old lines kept as they are (repeats too), then the
  // qualifying names not already there.
  f.exec("UPDATE entities SET inferredTagsText = 'Cat' || char(13) || char(10) || 'cat' || char(10) || '  two  words' WHERE id = 's1'");
  // A candidate list that does not parse must not stop the batch: the row gives no new tags, its
  // own line is normalised, and it is marked reviewed.
  f.pending("a2", nullptr, "/", "2026-01-01", "'not json'", "' x  y '");
  // The queue would not list this row, yet accept-all takes it, since it was processed and not
  // reviewed.
  f.pending("a3", nullptr, "/", "2026-01-01", "NULL", "NULL");  // processed, nothing inferred
  f.pending("a4", nullptr, "/sub", "2026-01-01", list, "NULL");
  // DOG at exactly 0.5 qualifies, so the threshold is inclusive. The later "dog" scores higher but
  // differs only in case, and the first spelling is kept.
  f.pending("a5", nullptr, "/", "2026-01-01", R"('[{"t":"DOG","c":0.5,"s":[]},{"t":"dog","c":0.7,"s":[]}]')", "NULL");
  // The four are s1, a2, a3 and a5; a4 lies in "/sub", outside the scope.
  EXPECT_EQ(f.call("ai_accept_all_pending", {{"workspaceId", "W"}, {"threshold", 0.5},
                                             {"folderScopes", json::parse(R"([{"rootId":"W","path":"/"}])")}}),
            4);
  // The three old lines come first, with the carriage return gone and inner spaces joined by a
  // hyphen, both spellings of cat included. The candidate cat is already there, dog is added, and
  // owl is under the threshold.
  EXPECT_EQ(f.col("inferredTagsText", "s1"), "Cat\ncat\ntwo-words\ndog");
  EXPECT_EQ(f.col("inferredTagsText", "a2"), "x-y");
  // A row that ends up with no tags keeps NULL and does not get an empty string.
  EXPECT_EQ(f.col("inferredTagsText", "a3"), std::nullopt);
  EXPECT_EQ(f.col("inferredTagsText", "a5"), "DOG");
  EXPECT_TRUE(f.col("inferredReviewedAt", "a3"));
  EXPECT_EQ(f.col("inferredReviewedAt", "a4"), std::nullopt);  // another folder
  // One stamp is used for the whole call, not one for each row.
  EXPECT_EQ(f.scalar("SELECT COUNT(DISTINCT inferredReviewedAt) FROM entities WHERE id IN ('s1','a2','a3','a5')"), 1);
  // a4 is the one row still unreviewed. The threshold decides which tags are added, not whether
  // the row is accepted, so it counts even though no tag qualifies.
  EXPECT_EQ(f.call("ai_accept_all_pending", {{"workspaceId", "W"}, {"threshold", 2}}), 1);
  EXPECT_EQ(f.col("inferredTagsText", "a4"), std::nullopt);  // no candidate reaches 2
  // Everything is reviewed by now, so even a threshold that admits every candidate changes no row.
  EXPECT_EQ(f.call("ai_accept_all_pending", {{"workspaceId", "W"}, {"threshold", 0}}), 0);
  EXPECT_FALSE(f.fx.call("ai_accept_all_pending", {{"workspaceId", "W"}, {"threshold", "0.5"}}).ok);

  // Striking a tag: every case of it, from the list and the lines.
  f.exec(R"(UPDATE entities SET inferredTags = '[{"t":"Cat","c":0.9,"s":["wd"]},{"t":"cAT","c":0.8,"s":[]},)"
         R"({"t":"dog","c":0.6,"s":["clip"]}]', inferredTagsText = ' Cat ' || char(10) || char(10) || 'dog' WHERE id = 's1')");
  // Case is ignored, so "CAT" strikes both "Cat" and "cAT" from the list. Lines are trimmed before
  // comparing, which catches " Cat ", and the blank line goes as well.
  f.call("ai_delete_inferred_tag", {{"workspaceId", "W"}, {"entityId", "s1"}, {"tag", "CAT"}});
  EXPECT_EQ(f.col("inferredTags", "s1"), R"([{"t":"dog","c":0.6,"s":["clip"]}])");
  EXPECT_EQ(f.col("inferredTagsText", "s1"), "dog");
  // Stored lines are trimmed but the argument is not, so " dog" matches nothing, and the call
  // still succeeds.
  f.call("ai_delete_inferred_tag", {{"workspaceId", "W"}, {"entityId", "s1"}, {"tag", " dog"}});  // not trimmed
  EXPECT_EQ(f.col("inferredTagsText", "s1"), "dog");
  f.call("ai_delete_inferred_tag", {{"workspaceId", "W"}, {"entityId", "s1"}, {"tag", "dog"}});
  // Removing the last tag leaves NULL, not "[]". The difference matters because an empty list
  // still counts as pending in the queue.
  EXPECT_EQ(f.col("inferredTags", "s1"), std::nullopt);
  EXPECT_EQ(f.col("inferredTagsText", "s1"), std::nullopt);
  EXPECT_EQ(f.refused("ai_delete_inferred_tag", {{"workspaceId", "W"}, {"entityId", "nobody"}, {"tag", "x"}})
                .rfind("delete inferred tag: ", 0),
            0u);

  // Clearing: the rows as never tagged, embeddings of every model gone; an
  // id twice counts twice; another workspace's id counts nothing.
  f.exec("INSERT INTO entities (id, kind, createdAt, updatedAt, workspaceId, name, inferredAt) VALUES "
         "('o1', 'file', 'c', 'u', 'OTHER', 'o.png', 't')");
  f.exec("INSERT INTO entity_embedding (entityId, model, dim, scale, vector, updatedAt) VALUES "
         "('a2', 'siglip2-large', 1, 0.01, x'01', 'u'), ('a2', 'older', 1, 0.01, x'01', 'u'), "
         "('o1', 'siglip2-large', 1, 0.01, x'01', 'u')");
  // Traced: a2 twice and a4 once make 3; o1 belongs to another workspace and "nobody" does not
  // exist.
  EXPECT_EQ(f.call("ai_clear_inferred", {{"workspaceId", "W"}, {"entityIds", {"a2", "a2", "o1", "nobody", "a4"}}}), 3);
  EXPECT_EQ(f.col("inferredAt", "a2"), std::nullopt);
  EXPECT_EQ(f.col("inferredTagsText", "a2"), std::nullopt);
  EXPECT_EQ(f.col("inferredAt", "o1"), "t");
  EXPECT_EQ(f.scalar("SELECT COUNT(*) FROM entity_embedding"), 0);
  EXPECT_EQ(f.text("PRAGMA integrity_check"), "ok");
  *f.fx.workspace->cell->lock() = nullptr;
  // An empty id list is answered before a workspace is needed; with one id the same call is
  // refused.
  EXPECT_EQ(f.call("ai_clear_inferred", {{"workspaceId", "W"}, {"entityIds", json::array()}}), 0);
  EXPECT_EQ(f.refused("ai_clear_inferred", {{"workspaceId", "W"}, {"entityIds", {"a2"}}}), "no workspace open");
}

// Accept-all and clearing over more rows than one chunk.
TEST(AiReviewEdits, LongEditsGoInChunks) {
  ReviewFixture f;
  f.exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2500) "
         "INSERT INTO entities (id, kind, createdAt, updatedAt, workspaceId, fileType, name, path, inferredAt, "
         "inferredTags) SELECT printf('r%05d', i), 'file', 'c', 'u', 'W', 'image', 'n.png', '/', 't', "
         "'[{\"t\":\"tag\",\"c\":0.9,\"s\":[]}]' FROM n");
  // The returned number is the total over all chunks, not the size of the last one.
  EXPECT_EQ(f.call("ai_accept_all_pending", {{"workspaceId", "W"}, {"threshold", 0.5}}), 2500);
  EXPECT_EQ(f.scalar("SELECT COUNT(*) FROM entities WHERE inferredTagsText = 'tag' AND inferredReviewedAt IS NOT NULL"),
            2500);
  json ids = json::array();
  // Five digits with leading zeros, to match the ids that printf('r%05d') made in the insert.
  for (int i = 1; i <= 1200; ++i) ids.push_back(fmt::format("r{:05}", i));
  EXPECT_EQ(f.call("ai_clear_inferred", {{"workspaceId", "W"}, {"entityIds", ids}}), 1200);
  EXPECT_EQ(f.scalar("SELECT COUNT(*) FROM entities WHERE inferredAt IS NULL"), 1200);
}

// Follows the index from empty, through a tagging run, to searches by sentence and by image. The
// rows added halfway change the later counts, so the expected numbers hold just in this order.
TEST(AiSemanticSearch, SentencesAndSimilarImagesAfterARun) {
  ReviewFixture f;
  f.fill();
  const auto clip = f.data / "models/embeddings";
  EXPECT_EQ(f.call("ai_get_embedding_count", {{"workspaceId", "W"}}), 0);
  f.run_and_wait();
  EXPECT_EQ(f.call("ai_get_embedding_count", {{"workspaceId", "W"}}), 3);
  auto& encoder = *f.fx.app.states().get<EncoderState>();
  // The run has stored image vectors but has not loaded the encoder used for searches; the first
  // search does that.
  EXPECT_FALSE(encoder.encoder->lock()->has_value());

  // The text side missing: the loader's text, and the next search, once it
  // is back, loads it without a restart.
  fs::rename(clip / "model_config.json", clip / "kept.json");
  const auto missing = f.refused("ai_semantic_search", {{"workspaceId", "W"}, {"query", "green"}});
  EXPECT_EQ(missing.rfind("read model_config.json", 0), 0u) << missing;
  // A failed load leaves the slot empty, so the next search tries again instead of repeating a
  // stored error.
  EXPECT_FALSE(encoder.encoder->lock()->has_value());
  fs::rename(clip / "kept.json", clip / "model_config.json");
  const auto green = f.call("ai_semantic_search", {{"workspaceId", "W"}, {"query", "green"}});
  ASSERT_EQ(green.size(), 3u) << green.dump();
  EXPECT_EQ(green[0]["id"], "i3");  // the second root's green image
  // Equal scores are allowed; what is checked is that the scores do not rise down the list.
  EXPECT_GE(green[0]["score"].get<float>(), green[1]["score"].get<float>());
  EXPECT_GE(green[1]["score"].get<float>(), green[2]["score"].get<float>());
  EXPECT_TRUE(encoder.encoder->lock()->has_value());
  // Loaded once: gone from disk, it is not needed again.
  fs::rename(clip / "text_model.onnx", clip / "away.onnx");
  EXPECT_EQ(f.call("ai_semantic_search", {{"workspaceId", "W"}, {"query", "red"}, {"limit", 1}})[0]["id"],
            "i1");
  fs::rename(clip / "away.onnx", clip / "text_model.onnx");

  struct Limit {
    json limit;
    std::size_t size;
  };
  // A null limit falls back to a default that holds all three images, 0 gives none, and a limit
  // far above the number of images is accepted.
  for (const auto& c : {Limit{nullptr, 3}, Limit{0, 0}, Limit{2, 2}, Limit{5000, 3}})
    EXPECT_EQ(f.call("ai_semantic_search", {{"workspaceId", "W"}, {"query", "blue"}, {"limit", c.limit}}).size(), c.size)
        << c.limit.dump();
  // The no-break space counts as blank too, so this query is empty after trimming and gives an
  // empty list instead of an error.
  EXPECT_EQ(f.call("ai_semantic_search", {{"workspaceId", "W"}, {"query", " \t\u00a0 "}}), json::array());
  // A very long sentence is neither refused nor cut down to an empty query: all three images are
  // still ranked.
  EXPECT_EQ(f.call("ai_semantic_search", {{"workspaceId", "W"}, {"query", std::string(100'000, 'r')}}).size(), 3u);
  EXPECT_EQ(f.call("ai_semantic_search", {{"workspaceId", "OTHER"}, {"query", "blue"}}), json::array());
  for (const auto& bad : {json(-1), json(1.5), json("10")})
    EXPECT_FALSE(f.fx.call("ai_semantic_search", {{"workspaceId", "W"}, {"query", "blue"}, {"limit", bad}}).ok);

  // Vectors of another length (a model change, a short blob) are skipped
  // but counted; an exact duplicate comes first among the similar.
  f.image("i6", nullptr, "/", "copy.png");
  f.image("i7", nullptr, "/", "odd.png");
  f.image("i8", nullptr, "/", "short.png");
  // Copies the i1 vector with its scale, so i6 has to score as high against i1 as any image can.
  f.exec("INSERT INTO entity_embedding (entityId, model, dim, scale, vector, updatedAt) SELECT 'i6', model, dim, scale, "
         "vector, updatedAt FROM entity_embedding WHERE entityId = 'i1'");
  // The stored vectors used here have four values. i7 has eight and i8 three, both under the
  // current model's name, while i4 has four under an older name and so is not counted.
  f.exec("INSERT INTO entity_embedding (entityId, model, dim, scale, vector, updatedAt) VALUES "
         "('i7', 'siglip2-large', 8, 0.01, x'7f7f7f7f7f7f7f7f', 'u'), ('i8', 'siglip2-large', 3, 0.01, x'7f7f7f', 'u'), "
         "('i4', 'older-model', 4, 0.01, x'7f7f7f7f', 'u')");
  // Three from the run plus i6, i7 and i8; i4's older model is left out.
  EXPECT_EQ(f.call("ai_get_embedding_count", {{"workspaceId", "W"}}), 6);
  // Six stored vectors less the two of another length.
  EXPECT_EQ(f.ids(f.call("ai_semantic_search", {{"workspaceId", "W"}, {"query", "blue"}})).size(), 4u);
  ScanSkips skips;
  const std::vector<float> q{0.5f, 0.5f, 0.5f, 0.5f};
  // The scan is called directly because the command's answer does not show how many vectors were
  // skipped. The query has four values, like the vectors of the run.
  auto scanned = semantic_scan(*f.ws, "W", std::nullopt, 100, std::nullopt, q, &skips);
  ASSERT_TRUE(scanned);
  EXPECT_EQ(scanned->size(), 4u);
  EXPECT_EQ(skips.wrongLength, 2u);

  // The limit is sent even when null, while the scope key is left out when null, so the plain call
  // tests both defaults.
  const auto similar = [&](const char* id, json scope = nullptr, json limit = nullptr) {
    json a = {{"workspaceId", "W"}, {"entityId", id}, {"limit", limit}};
    if (!scope.is_null()) a["scope"] = scope;
    return f.ids(f.call("ai_find_similar_semantic", a));
  };
  const auto like_i1 = similar("i1");
  // Four vectors have the right length and i1 itself is left out, which leaves i6, i2 and i3.
  ASSERT_EQ(like_i1.size(), 3u);
  EXPECT_EQ(like_i1[0], "i6");
  EXPECT_EQ(std::count(like_i1.begin(), like_i1.end(), "i1"), 0);
  EXPECT_EQ(similar("i1", nullptr, 1), std::vector<std::string>{"i6"});
  EXPECT_EQ(similar("i1", nullptr, 0), std::vector<std::string>{});
  EXPECT_EQ(similar("i1", json::parse(R"({"parentId":"d1"})")), std::vector<std::string>{"i2"});
  // A parentId that is present but null means the top level; i2 lies in d1 and drops out, leaving
  // i3 and i6.
  auto top = similar("i1", json::parse(R"({"parentId":null})"));
  EXPECT_EQ(std::count(top.begin(), top.end(), "i2"), 0);
  EXPECT_EQ(top.size(), 2u);
  EXPECT_EQ(similar("i1", json::parse(R"({"rootId":"R2"})")), std::vector<std::string>{"i3"});
  EXPECT_EQ(similar("i1", json::parse(R"({"rootId":"W"})")).size(), 2u);  // i6 and i2: NULL and W roots
  // None of these three keys narrows the search: the answer has the same three images as with no
  // scope.
  EXPECT_EQ(similar("i1", json::parse(R"({"path":"/sub","ids":["i2"],"subfolderDepth":1})")).size(), 3u);
  // Deleted: hidden whether or not its vector is still stored.
  f.exec("UPDATE entities SET deletedAt = 'd' WHERE id = 'i6'");
  const auto after = similar("i1");
  EXPECT_EQ(after.size(), 2u);
  EXPECT_EQ(std::count(after.begin(), after.end(), "i6"), 0);
  // Deleting i6 takes it out of the count, although its vector was not removed.
  EXPECT_EQ(f.call("ai_get_embedding_count", {{"workspaceId", "W"}}), 5);
  // A folder and an unknown id get the same text, because what is reported is that no vector
  // exists for the id.
  EXPECT_EQ(f.refused("ai_find_similar_semantic", {{"workspaceId", "W"}, {"entityId", "d1"}}),
            "this image has no search index yet; run the tagger first");
  EXPECT_EQ(f.refused("ai_find_similar_semantic", {{"workspaceId", "W"}, {"entityId", "nobody"}}),
            "this image has no search index yet; run the tagger first");

  // Searching needs no open workspace for an empty query; the others say so.
  *f.fx.workspace->cell->lock() = nullptr;
  EXPECT_EQ(f.call("ai_semantic_search", {{"workspaceId", "W"}, {"query", "  "}}), json::array());
  EXPECT_EQ(f.refused("ai_semantic_search", {{"workspaceId", "W"}, {"query", "blue"}}), "no workspace open");
  EXPECT_EQ(f.refused("ai_find_similar_semantic", {{"workspaceId", "W"}, {"entityId", "i1"}}), "no workspace open");
  EXPECT_EQ(f.refused("ai_get_embedding_count", {{"workspaceId", "W"}}), "no workspace open");
}

// Goes from a normal tagging call, through reuse of the loaded experts, to the refusals. The reuse
// checks need the set that the first call loaded.
TEST(AiTagEntities, TagsSelectedImagesWithTheResidentSet) {
  ReviewFixture f;
  f.fill();
  // Returns the raw reply without checking it, because about half of the uses expect a refusal. An
  // empty root stands for the fixture's own workspace root.
  const auto tag = [&](json ids, json experts = {"wd", "clip"}, std::string root = "") {
    return f.fx.call("ai_tag_entities", {{"workspaceRoot", root.empty() ? f.root.string() : root},
                                         {"workspaceId", "W"},
                                         {"entityIds", ids},
                                         {"experts", experts},
                                         {"threshold", 0.5}});
  };
  auto& resident = *f.fx.app.states().get<ai::ResidentState>();
  // The address of the first expert identifies the loaded set: the same address after a call means
  // nothing was reloaded. It is compared and not dereferenced, since the lock is released on
  // return.
  const auto loaded_first = [&]() -> const void* {
    auto g = resident.pool->lock();
    return *g && !(*g)->experts.empty() ? static_cast<const void*>((*g)->experts.front().get()) : nullptr;
  };

  // The answer: each live image once; no file, a FIFO, a folder, an unknown
  // id are left out. The second root's image is read from its own root.
  f.exec("UPDATE entities SET inferredReviewedAt = 'r', inferredDescription = 'kept' WHERE id = 'i1'");
  auto r = tag({"i1", "i1", "i3", "i4", "i5", "d1", "nobody"});
  ASSERT_TRUE(r.ok) << r.error();
  auto got = f.ids(r.value);
  // Sorted so that the check covers which images were tagged, not the order they came back in.
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<std::string>{"i1", "i3"}));
  for (const auto& item : r.value) {
    // The answer has to equal what was stored, so a caller can show it without reading the rows
    // again.
    EXPECT_EQ(item["inferredTagsText"], f.col("inferredTagsText", item["id"]).value());
    EXPECT_EQ(item["inferredTags"], f.col("inferredTags", item["id"]).value());
    // i1 still has "kept" in its row, but neither expert writes descriptions, so the answer gives
    // null: it holds what this call produced, not the whole row.
    EXPECT_EQ(item["inferredDescription"], nullptr);
  }
  InferredResult one;
  one.id = "x";
  one.inferredTagsText = "a";
  // Absent values are written as null and the key order is fixed, which is why the text is
  // compared and not the parsed object.
  EXPECT_EQ(auto_fill_json(one).dump(),
            R"({"id":"x","inferredTags":null,"inferredTagsText":"a","inferredDescription":null,"inferredOcrText":null})");
  const auto lines_of = [&](const char* id) { return tag_lines(f.col("inferredTagsText", id).value_or("")); };
  const auto i3 = lines_of("i3");
  EXPECT_NE(std::find(i3.begin(), i3.end(), "green"), i3.end());
  EXPECT_EQ(std::find(i3.begin(), i3.end(), "red"), i3.end());
  EXPECT_EQ(f.col("inferredReviewedAt", "i1"), std::nullopt);  // pending again
  EXPECT_EQ(f.col("inferredDescription", "i1"), "kept");
  // One stamp is shared by all images of the call.
  EXPECT_EQ(f.col("inferredAt", "i1"), f.col("inferredAt", "i3"));
  EXPECT_EQ(f.col("inferredAt", "i4"), std::nullopt);
  EXPECT_EQ(f.scalar("SELECT COUNT(*) FROM entity_embedding WHERE entityId IN ('i1', 'i3')"), 2);
  // The images just tagged, i1 and i3, are the whole queue; i1 is back although it had been
  // reviewed.
  EXPECT_EQ(f.ids(f.call("ai_get_review_queue", {{"workspaceId", "W"}, {"limit", 10}, {"offset", 0}})).size(), 2u);

  // The same experts again: the loaded set is reused; another order reloads.
  const void* first = loaded_first();
  ASSERT_NE(first, nullptr);
  ASSERT_TRUE(tag({"i2"}).ok);
  EXPECT_EQ(loaded_first(), first);
  ASSERT_TRUE(tag({"nobody"}).ok);  // nothing to tag still refreshes the set
  EXPECT_EQ(loaded_first(), first);
  ASSERT_TRUE(tag({"i2"}, {"clip", "wd"}).ok);
  {
    auto g = resident.pool->lock();
    EXPECT_EQ((*g)->expertIds, (std::vector<std::string>{"clip", "wd"}));
  }

  // Up to 64 ids, repeats counted; the texts and their order.
  json many = json::array();
  // Odd positions repeat i2 and even ones are unknown ids: 64 entries but 33 different ones. One
  // more entry is refused, so the limit applies to the list as sent.
  for (int i = 0; i < 64; ++i) many.push_back(i % 2 ? "i2" : fmt::format("gone{}", i));
  EXPECT_TRUE(tag(many).ok);
  many.push_back("i2");
  EXPECT_EQ(tag(many).error(),
            "select at most 64 images to tag at once; use the Auto Tagger pipeline for larger sets");
  // No images gives an empty answer even with no experts chosen; the expert list is judged only
  // once there is an image, as the next check shows.
  EXPECT_EQ(tag(json::array(), json::array()).value, json::array());
  EXPECT_EQ(tag({"i1"}, json::array()).error(), "enable at least one model");
  // A name that does not exist and a known model that is not installed get different texts.
  EXPECT_EQ(tag({"i1"}, {"wd", "x"}).error(), "unknown expert: x");
  EXPECT_EQ(tag({"i1"}, {"wd", "ocr"}).error(), "model not installed: Text recognition (OCR)");
  EXPECT_FALSE(f.fx.call("ai_tag_entities", {{"workspaceRoot", f.root.string()}, {"workspaceId", "W"},
                                             {"entityIds", {1}}, {"experts", {"wd"}}, {"threshold", 0.5}})
                   .ok);
  // A batch run admitted: refused before, and under the pool lock.
  f.ai_state().running->store(true);
  // Two separate flags lead to this text: the run's own flag here and the pool's below. Each is
  // reset afterwards, since the later calls have to get through.
  EXPECT_EQ(tag({"i1"}).error(), "tagging is already running; try again when it finishes");
  f.ai_state().running->store(false);
  resident.pipelineActive->store(true);
  EXPECT_EQ(tag({"i1"}).error(), "tagging is already running; try again when it finishes");
  resident.pipelineActive->store(false);

  // A workspace root that is a FIFO or a file: no original is found, and
  // the call answers at once.
  const auto fifo = f.dir / "root-fifo";
  // An ordinary open of a FIFO for reading waits until a writer appears, and none ever does here.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  test::write_file(f.dir / "root-file", "x");
  for (const auto& root : {fifo, f.dir / "root-file"}) {
    const auto start = std::chrono::steady_clock::now();
    auto a = tag({"i1", "i2"}, {"wd", "clip"}, root.string());
    EXPECT_TRUE(a.ok) << a.error();
    EXPECT_EQ(a.value, json::array()) << root;
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  }
  EXPECT_EQ(f.text("PRAGMA integrity_check"), "ok");
}

// Children killed in the middle of the long edits and of tagging: what
// each committed is whole.
TEST(AiReviewCrash, KilledEditsAndTaggingLeaveWholeChunksAndRows) {
  ReviewFixture f;
  // Has to be large enough that the child is still working when the parent sees its first commit;
  // if it finished first, the "less than ROWS" checks would fail.
  constexpr int ROWS = 6000;
  f.exec(fmt::format("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < {}) "
                     "INSERT INTO entities (id, kind, createdAt, updatedAt, workspaceId, fileType, name, path, "
                     "inferredAt, inferredTags) SELECT printf('r%05d', i), 'file', 'c', 'u', 'W', 'image', 'n.png', "
                     "'/', 't', '[{{\"t\":\"tag\",\"c\":0.9,\"s\":[]}}]' FROM n",
                     ROWS));
  f.exec("INSERT INTO entity_embedding (entityId, model, dim, scale, vector, updatedAt) SELECT id, 'siglip2-large', 4, "
         "0.01, x'01020304', 'u' FROM entities WHERE id LIKE 'r%'");
  // Runs `work` in a forked child until `progressed` is true in the parent, then kills it. The
  // parent sees committed rows only, so by then at least one transaction is complete.
  const auto child = [&](auto&& work, auto&& progressed) {
    const pid_t pid = ::lumora::test::fork_quiet();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // Opened after the fork, because an SQLite connection must not be carried into a child
      // process. `_exit` then ends the child without running the parent's exit handlers or the
      // rest of the tests.
      auto db = db::WorkspaceDb::open(f.wsdata / "lumora-db.sqlite");
      ::_exit(db && work(**db) ? 0 : 3);
    }
    // Looks about once a millisecond, for at least 12 seconds if nothing happens. When the tries
    // run out the child is killed anyway, and the "greater than 0" check reports it.
    for (int i = 0; i < 12000 && !progressed(); ++i) std::this_thread::sleep_for(1ms);
    ::kill(pid, SIGKILL);
    // The status is not examined, because a killed child is the expected end. Waiting makes sure
    // the process is gone before the database is checked.
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_EQ(f.text("PRAGMA integrity_check"), "ok");
  };

  const auto accepted = [&] { return f.scalar("SELECT COUNT(*) FROM entities WHERE inferredReviewedAt IS NOT NULL"); };
  child([](db::WorkspaceDb& db) { return bool(accept_all_pending(db, "W", 0.5f, std::nullopt)); },
        [&] { return accepted() > 0; });
  const auto a = accepted();
  EXPECT_GT(a, 0);
  EXPECT_LT(a, ROWS);  // the kill landed while it ran
  // A chunk interrupted halfway is rolled back, so the number of accepted rows is a multiple of
  // the chunk size.
  EXPECT_TRUE(a % static_cast<std::int64_t>(ACCEPT_CHUNK) == 0) << a;
  // IS NOT also catches NULL, which a plain inequality would pass over, so a row marked reviewed
  // without its tag is found.
  EXPECT_EQ(f.scalar("SELECT COUNT(*) FROM entities WHERE inferredReviewedAt IS NOT NULL AND inferredTagsText IS NOT "
                     "'tag'"),
            0);

  std::vector<std::string> ids;
  for (int i = 1; i <= ROWS; ++i) ids.push_back(fmt::format("r{:05}", i));
  const auto cleared = [&] { return f.scalar("SELECT COUNT(*) FROM entities WHERE inferredAt IS NULL"); };
  // The id list is built before the fork, so the child finds it in its own copy of the memory.
  child([&](db::WorkspaceDb& db) { return bool(clear_inferred(db, "W", ids)); }, [&] { return cleared() > 0; });
  const auto c = cleared();
  EXPECT_GT(c, 0);
  EXPECT_LT(c, ROWS);
  EXPECT_TRUE(c % static_cast<std::int64_t>(CLEAR_CHUNK) == 0) << c;
  // A row and its embedding go together.
  EXPECT_EQ(f.scalar("SELECT COUNT(*) FROM entity_embedding"), ROWS - c);
  // Together with the count above, this rules out errors that cancel out, such as one vector lost
  // and another left behind.
  EXPECT_EQ(f.scalar("SELECT COUNT(*) FROM entity_embedding e JOIN entities x ON x.id = e.entityId WHERE "
                     "x.inferredAt IS NULL"),
            0);

  // Tagging 64 images: each row with its embedding, or untouched.
  f.exec("DELETE FROM entity_embedding");
  std::vector<std::string> images;
  for (int i = 0; i < 64; ++i) {
    const std::string id = fmt::format("t{:02}", i), name = id + ".png";
    f.image(id, nullptr, "/", name);
    // i * 4 reaches 252 at most, so it fits the colour byte and gives each picture its own red
    // value.
    RunFixture::png(f.root / name, static_cast<std::uint8_t>(i * 4), 90, 30);
    images.push_back(id);
  }
  const auto tagged = [&] {
    return f.scalar("SELECT COUNT(*) FROM entities WHERE id LIKE 't%' AND inferredAt IS NOT NULL");
  };
  child(
      [&](db::WorkspaceDb& db) {
        // A second connection, moved into the call for its own use, while `db` loads the rows.
        auto handle = db::WorkspaceDb::open(f.wsdata / "lumora-db.sqlite");
        // The runtime is set up inside the child, after the fork, and the models go into a
        // ResidentState of its own, not the parent's.
        if (!handle || !ai::ensure_onnx_runtime(f.data)) return false;
        auto rows = load_entities_for_tagging(db, images);
        if (!rows) return false;
        ai::ResidentState resident;
        TagEntitiesCall call{*rows, RootFolders{"W", f.root, {}}, f.wsdata, 0.5f, {}, *handle};
        return bool(resident_tag_entities(resident, f.data, {"wd", "clip"}, 2, call));
      },
      [&] { return tagged() > 0; });
  const auto t = tagged();
  EXPECT_GT(t, 0);
  // Some of the 64 images must be left over, otherwise the kill came too late to test anything.
  EXPECT_LT(t, 64);
  ::testing::Test::RecordProperty("left_by_the_kills", fmt::format("accepted {} cleared {} tagged {}", a, c, t));
  // The old vectors were deleted before this step, so every one counted comes from this tagging:
  // one for each tagged row, none for the rest.
  EXPECT_EQ(f.scalar("SELECT COUNT(*) FROM entity_embedding"), t);
  EXPECT_EQ(f.scalar("SELECT COUNT(*) FROM entity_embedding e JOIN entities x ON x.id = e.entityId WHERE "
                     "x.inferredAt IS NULL"),
            0);
}

}  // namespace
}  // namespace lumora::ai_tagging
