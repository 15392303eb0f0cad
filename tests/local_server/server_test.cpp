// The extension server through real HTTP requests: the guard and the
// cross-origin layer, body limits and rejections, every route's good path
// and failures, the relocation gate, and imports end to end.
#include <sys/stat.h>

#include <atomic>
#include <functional>
#include <map>
#include <fstream>
#include <set>
#include <thread>

#include "backup/commands/register.hpp"
#include "backup/file_ops.hpp"
#include "backup/relocate.hpp"
#include "db/states.hpp"
#include "dispatch/registry.hpp"
#include "files/download.hpp"
#include "files/own_names.hpp"
#include "files/watcher.hpp"
#include "local_server/intake_fixture.hpp"
#include "local_server/routes.hpp"
#include "support/image_builders.hpp"
#include "support/listen_backlog.hpp"

namespace lumora::local_server {
namespace {

namespace fs = std::filesystem;
using test::EXTENSION_ORIGIN;
using test::IntakeServer;

// Sends requests to a running server and compares each answer with what reached the disk, the
// databases, the queue file and the event stream. ImageFixture and RawImageServer act as the
// remote hosts that images are downloaded from; ImageFixture also changes the download policy for
// the whole process while it exists. Tests that need to look at a request in progress keep its
// download waiting, send it from a second thread and watch the relocation gate's leases. Saved
// images leave paths in the watcher's ignore set, so several tests take theirs out again at the
// end.
std::string bytes_text(const test::ByteVec& b) { return std::string(b.begin(), b.end()); }

// A missing file gives an empty string, so a comparison fails with a readable message.
std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

// 0 stands for no answer at all, which no HTTP status can be confused with.
int status_of(const httplib::Result& r) { return r ? r->status : 0; }

// ---- Guard and cross-origin layer ---------------------------------------------

TEST_F(IntakeServer, HostAndOriginAreCheckedBeforeAnyRoute) {
  // The server runs on any free port and its guard compares the port too, so the Host values are
  // built at run time.
  const std::string port = std::to_string(server->port());
  struct Case {
    std::string host;
    std::optional<std::string> origin;
    int status;
    // The origin that must be echoed back; unset when no grant may be sent.
    std::optional<std::string> grant;
  };
  const std::vector<Case> cases = {
      {"127.0.0.1:" + port, std::nullopt, 200, std::nullopt},
      {"localhost:" + port, std::nullopt, 200, std::nullopt},
      {"127.0.0.1:" + port, std::string(EXTENSION_ORIGIN), 200, std::string(EXTENSION_ORIGIN)},
      {"127.0.0.1:" + port, std::string("moz-extension://1234-abcd"), 200, std::string("moz-extension://1234-abcd")},
      {"127.0.0.1:" + port, std::string("https://evil.example"), 403, std::nullopt},
      {"127.0.0.1:" + port, std::string("chrome-extension://"), 403, std::nullopt},
      {"evil.example:" + port, std::nullopt, 403, std::nullopt},  // DNS rebinding
      {"127.0.0.1:1", std::nullopt, 403, std::nullopt},
  };
  for (const auto& c : cases) {
    // A Host given here replaces the one httplib would write itself.
    httplib::Headers h{{"Host", c.host}};
    if (c.origin) h.emplace("Origin", *c.origin);
    auto r = get("/api/status", h);
    ASSERT_TRUE(r) << c.host;
    EXPECT_EQ(r->status, c.status) << c.host << " " << c.origin.value_or("-");
    // A request without an Origin gets its 200 but no grant, so the header's absence is checked on
    // successes as well as on refusals.
    if (c.grant) EXPECT_EQ(r->get_header_value("Access-Control-Allow-Origin"), *c.grant);
    else EXPECT_FALSE(r->has_header("Access-Control-Allow-Origin"));
    if (c.status == 200) {
      // The whole body is compared, so a new version string has to be entered here too.
      EXPECT_EQ(r->body, R"({"version":"1.3.1","status":"online"})");
      // Vary tells caches that the answer depends on the Origin, so one origin's grant is not
      // served to another. It is expected even when no Origin was sent.
      EXPECT_NE(r->get_header_value("Vary").find("Origin"), std::string::npos);
    }
  }
  // An Origin header with no value is a foreign origin, not a missing one.
  const std::string empty_origin = raw("GET /api/status HTTP/1.1\r\n" + host_header() + "Origin:\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(empty_origin.rfind("HTTP/1.1 403", 0), 0u) << empty_origin;
}

TEST_F(IntakeServer, RepeatedHostOrOriginIsRefused) {
  // The same value as the regular Host line: a repeated Host is refused even when both agree.
  const std::string own = "127.0.0.1:" + std::to_string(server->port());
  const std::string origin = std::string("Origin: ") + EXTENSION_ORIGIN + "\r\n";
  struct Case {
    std::string extra;
    std::string answer;
  };
  // The first row is the control: one Host and one Origin pass. The others add a second header of
  // the same name, in another case or with an empty value, and still count as repeats.
  const std::vector<Case> cases = {
      {origin, "HTTP/1.1 200"},
      {"Host: evil.example\r\n", "HTTP/1.1 400"},
      {"HOST: " + own + "\r\n", "HTTP/1.1 400"},
      {origin + "Origin: https://evil.example\r\n", "HTTP/1.1 400"},
      {origin + "origin:\r\n", "HTTP/1.1 400"},
  };
  for (const auto& c : cases) {
    // The status route is answered on the watching thread; the tags route on a worker.
    for (const char* line : {"GET /api/status HTTP/1.1\r\n", "GET /api/workspaces/W1/tags HTTP/1.1\r\n"}) {
      // host_header() already supplies one Host line, so a Host in c.extra is the second.
      const std::string answer = raw(line + host_header() + c.extra + "Connection: close\r\n\r\n");
      EXPECT_EQ(answer.rfind(c.answer, 0), 0u) << line << c.extra << answer;
    }
  }
}

TEST_F(IntakeServer, ListensWithTheSystemBacklog) {
  std::ifstream in("/proc/sys/net/core/somaxconn");
  std::uint32_t most = 0;
  ASSERT_TRUE(in >> most);
  // The kernel cuts a larger backlog down to somaxconn, so equality shows that the server asked
  // for at least that much.
  EXPECT_EQ(test::listen_backlog(server->port()), most);
}

TEST_F(IntakeServer, PreflightsAreAnsweredByTheLayer) {
  auto c = client();
  httplib::Headers h{{"Origin", EXTENSION_ORIGIN},
                     {"Access-Control-Request-Method", "DELETE"},
                     {"Access-Control-Request-Headers", "content-type"}};
  auto r = c->Options("/api/pending-imports", h);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->get_header_value("Access-Control-Allow-Origin"), EXTENSION_ORIGIN);
  // The answer lists all methods, although the request asked about DELETE.
  EXPECT_EQ(r->get_header_value("Access-Control-Allow-Methods"), "GET,POST,DELETE,OPTIONS");
  EXPECT_EQ(r->get_header_value("Access-Control-Allow-Headers"), "content-type");
  EXPECT_FALSE(r->has_header("Access-Control-Allow-Credentials"));
  EXPECT_FALSE(r->has_header("Access-Control-Max-Age"));
  // Without preflight headers: still the layer's empty answer.
  auto plain = c->Options("/api/import");
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->status, 200);
  // /api/import takes no GET, but OPTIONS is answered before the routes are matched and so never
  // becomes a 405.
  EXPECT_TRUE(plain->body.empty());
  auto foreign = c->Options("/api/import", httplib::Headers{{"Origin", "https://evil.example"},
                                                           {"Access-Control-Request-Method", "POST"}});
  ASSERT_TRUE(foreign);
  // The guard comes first: a foreign origin gets a refusal without learning the allowed methods.
  EXPECT_EQ(foreign->status, 403);
  EXPECT_FALSE(foreign->has_header("Access-Control-Allow-Methods"));
}

TEST_F(IntakeServer, BodiesAreRefusedByTypeSizeShapeAndMethod) {
  auto c = client();
  struct Case {
    std::string name;
    int status;
  };
  auto tag_post = [&](const std::string& body, const std::string& type) {
    return status_of(c->Post("/api/tags", body, type.c_str()));
  };
  // The type is judged before the body: this JSON is valid and would be accepted as
  // application/json.
  EXPECT_EQ(tag_post(R"({"workspaceId":"W1","name":"x"})", "text/plain"), 415);
  EXPECT_EQ(tag_post(R"({"workspaceId":"W1","name":"x"})", "application/x-www-form-urlencoded"), 415);
  // Text that is not JSON gives 400. The 422 answers further down are for valid JSON of the wrong
  // shape: a missing field, a field given twice and a number in place of a string.
  EXPECT_EQ(tag_post("{not json", "application/json"), 400);
  // Text after the JSON value is refused with the reader's reason.
  auto trailing = c->Post("/api/tags", R"({"workspaceId":"W1","name":"x"} x)", "application/json");
  ASSERT_TRUE(trailing);
  EXPECT_EQ(trailing->status, 400);
  // The column counts from 1: the object takes 31 characters, the space is the 32nd and the stray
  // x the 33rd.
  EXPECT_EQ(trailing->body, "Failed to parse the request body as JSON: trailing characters at line 1 column 33");
  EXPECT_EQ(tag_post(R"({"workspaceId":"W1"})", "application/json"), 422);
  EXPECT_EQ(tag_post(R"({"workspaceId":"W1","name":"a","name":"b"})", "application/json"), 422);
  EXPECT_EQ(tag_post(R"({"workspaceId":7,"name":"a"})", "application/json"), 422);
  // A known path with another method is 405, an unknown path 404.
  EXPECT_EQ(status_of(c->Get("/api/import")), 405);
  EXPECT_EQ(status_of(c->Delete("/api/status")), 405);
  EXPECT_EQ(status_of(c->Put("/api/pending-imports", "{}", "application/json")), 405);
  EXPECT_EQ(status_of(c->Get("/api/nothing")), 404);
  EXPECT_EQ(status_of(c->Get("/api/pending-imports")), 400);  // workspaceId missing

  // The cap: one byte over is 413 before the route, declared or chunked;
  // exactly the cap is read (whitespace keeps it valid JSON).
  const std::string at_cap = R"({"workspaceId":"W1","name":"Capped"})" + std::string(MAX_BODY_BYTES - 36, ' ');
  // The JSON text is 36 characters long, which is the number taken off the padding. If the text is
  // edited, this check fails before the request is sent.
  ASSERT_EQ(at_cap.size(), MAX_BODY_BYTES);
  auto fits = c->Post("/api/tags", at_cap, "application/json");
  ASSERT_TRUE(fits);
  // 201 shows the route ran: a body of exactly the limit was read and parsed, and the tag was
  // made.
  EXPECT_EQ(fits->status, 201) << fits->body;
  // Past the cap by its declared length: answered before any of the body is sent.
  const std::string declared = raw("POST /api/tags HTTP/1.1\r\n" + host_header() +
                                   "Content-Type: application/json\r\nContent-Length: 2097153\r\n\r\n");
  EXPECT_EQ(declared.rfind("HTTP/1.1 413", 0), 0u) << declared.substr(0, 200);
  std::string chunked = "POST /api/tags HTTP/1.1\r\n" + host_header() +
                        "Content-Type: application/json\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n";
  const std::string piece(65536, ' ');
  char size_line[32];
  // A chunk starts with its size in hexadecimal: 65536 gives "10000" and a line end.
  std::snprintf(size_line, sizeof size_line, "%zx\r\n", piece.size());
  // The <= sends one piece more than fits: for a limit of N whole pieces the loop runs N + 1
  // times. No length is declared, so the server has to count while it reads.
  for (std::size_t sent = 0; sent <= MAX_BODY_BYTES; sent += piece.size()) chunked += size_line + piece + "\r\n";
  chunked += "0\r\n\r\n";
  const std::string answer = raw(chunked);
  EXPECT_EQ(answer.rfind("HTTP/1.1 413", 0), 0u) << answer.substr(0, 200);
}

// ---- Workspaces, folders, tags ----------------------------------------------------

// A client that writes a whole oversized body before it reads still gets
// the 413 it was sent, not a reset.
TEST_F(IntakeServer, AnOversizedBodySentWholeStillGetsIts413) {
  // 33 MiB, far more than the socket buffers take at once, so the client is still sending when the
  // refusal is decided.
  const std::size_t size = std::size_t(33) << 20;
  const std::string head = "POST /api/import HTTP/1.1\r\n" + host_header() + "Origin: " + EXTENSION_ORIGIN +
                           "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(size) + "\r\n\r\n";
  // Closing a TCP socket with unread input sends a reset, which can discard an answer the client
  // has not read yet. raw() sends everything it can before its first read, so it would notice.
  const std::string answer = raw(head + std::string(size, ' '));
  EXPECT_EQ(answer.rfind("HTTP/1.1 413", 0), 0u) << answer.substr(0, 200);
}

TEST_F(IntakeServer, WorkspacesAreListedWithTheirRootsAndTheUsersName) {
  // Two rows that must not be listed: W2 carries a deletion time and W3 gets no name.
  auto gone = test::minimal_entity("W2", db::EntityKind::Workspace);
  gone.name = "Old";
  gone.rootPath = "/old";
  gone.deletedAt = "2026-01-03T00:00:00.000Z";
  test::insert(*profile, gone);
  auto nameless = test::minimal_entity("W3", db::EntityKind::Workspace);
  nameless.rootPath = "/x";
  test::insert(*profile, nameless);
  auto r = get("/api/workspaces", extension_headers());
  ASSERT_TRUE(r);
  ASSERT_EQ(r->status, 200);
  auto list = nlohmann::json::parse(r->body);
  ASSERT_EQ(list.size(), 1u) << r->body;  // soft-deleted and nameless rows left out
  EXPECT_EQ(list[0]["id"], "W1");
  EXPECT_EQ(list[0]["userName"], "Ada");  // empty username: the name
  // W1 has no stored roots, so the list gives it one made of its own id and rootPath, with a null
  // alias.
  EXPECT_EQ(list[0]["roots"], nlohmann::json::parse(R"([{"id":"W1","path":")" + root.string() + R"(","alias":null}])"));
  // Without a live user the workspaces are still listed, with no name.
  ASSERT_TRUE((*profile->lock_writer())->exec("UPDATE entities SET deletedAt = '2026-01-04T00:00:00.000Z' WHERE id = 'u1'"));
  r = get("/api/workspaces", extension_headers());
  ASSERT_TRUE(r);
  ASSERT_EQ(r->status, 200);
  list = nlohmann::json::parse(r->body);
  ASSERT_EQ(list.size(), 1u) << r->body;
  // The key remains in the answer with a null value; it is not left out.
  EXPECT_TRUE(list[0]["userName"].is_null()) << r->body;
}

TEST_F(IntakeServer, FoldersAreCreatedOnDiskAndInTheLibrary) {
  auto r = post("/api/workspaces/W1/folders", R"({"name":"  Cats  "})", extension_headers());
  ASSERT_TRUE(r);
  ASSERT_EQ(r->status, 201) << r->body;
  auto made = nlohmann::json::parse(r->body);
  EXPECT_EQ(made["name"], "Cats");
  EXPECT_EQ(made["path"], "/");
  // No rootId was sent, so the workspace's own id is used. The path above is that of the
  // containing folder and leaves out the folder's own name: "/" for Cats, "/Cats" for its child.
  EXPECT_EQ(made["rootId"], "W1");
  EXPECT_TRUE(fs::is_directory(root / "Cats"));
  auto events_seen = drain_events(1000);
  // Waits up to a second for the event and expects exactly one for the new folder.
  ASSERT_EQ(events_seen.size(), 1u);
  EXPECT_EQ(events_seen[0].first, "extension:folder-created");
  EXPECT_EQ(events_seen[0].second["folderId"], made["id"]);
  EXPECT_EQ(events_seen[0].second["workspaceRoot"], root.string());
  {
    // The inner block gives the statement and the reader back before the next request. The row is
    // read directly because the answer does not show these columns.
    auto reader = ws->checkout_reader();
    ASSERT_TRUE(reader);
    auto st = (*reader)->prepare("SELECT nameLower, createdAt, userId, isDir FROM entities WHERE id = ?1");
    ASSERT_TRUE(st);
    ASSERT_TRUE(st->bind_text(1, made["id"].get<std::string>()));
    ASSERT_TRUE(st->step().value());
    EXPECT_EQ(st->get_text(0).value(), "cats");
    const std::string created(st->get_text(1).value());
    EXPECT_EQ(created.size(), 24u) << created;  // "%Y-%m-%dT%H:%M:%S.%3fZ"
    EXPECT_EQ(created.back(), 'Z');
    // The user comes from the profile database, while the folder's row is in the workspace's own
    // database.
    EXPECT_EQ(st->get_text(2).value(), "u1");
  }
  // A child of Cats, then the list holds both.
  auto child = post("/api/workspaces/W1/folders",
                    R"({"name":"Kittens","parentId":")" + made["id"].get<std::string>() + R"(","rootId":"other"})");
  ASSERT_TRUE(child);
  ASSERT_EQ(child->status, 201) << child->body;
  // The parent decides the place: the rootId "other" names no known root, yet the child is created
  // under Cats in W1's root.
  EXPECT_EQ(nlohmann::json::parse(child->body)["path"], "/Cats");
  EXPECT_TRUE(fs::is_directory(root / "Cats" / "Kittens"));
  auto list = get("/api/workspaces/W1/folders");
  ASSERT_TRUE(list);
  EXPECT_EQ(nlohmann::json::parse(list->body).size(), 2u);

  struct Case {
    std::string body;
    int status;
    std::string message;
  };
  // The rows depend on what was made above: "cats" conflicts with the existing "Cats" because
  // names are compared without case. Names are judged after trimming, so three spaces count as
  // empty.
  const std::vector<Case> refused = {
      {R"({"name":"   "})", 400, "Folder name cannot be empty"},
      {R"({"name":")" + std::string(256, 'a') + R"("})", 400, "Folder name too long"},
      {R"({"name":"a/b"})", 400, "Folder name contains invalid characters"},
      {R"({"name":"a\tb"})", 400, "Folder name contains invalid characters"},
      {R"({"name":".."})", 400, "Folder name contains invalid characters"},
      {R"({"name":"cats"})", 409, "A folder named \"cats\" already exists here"},
      {R"({"name":"x","parentId":"nope"})", 404, "Parent folder nope not found"},
      // A root may be the data folder too.
      {R"({"name":"lumora-thumbnails"})", 400, "Folder name \"lumora-thumbnails\" is reserved for lumora's own files"},
      {R"({"name":"Lumora-Backups"})", 400, "Folder name \"Lumora-Backups\" is reserved for lumora's own files"},
      {R"({"name":".lumora-presence"})", 400, "Folder name \".lumora-presence\" is reserved for lumora's own files"},
      {R"({"name":"lumora-db.sqlite-wal"})", 400, "Folder name \"lumora-db.sqlite-wal\" is reserved for lumora's own files"},
  };
  for (const auto& c : refused) {
    // Sent without an Origin header, which the guard accepts, so the refusals come from the route
    // itself.
    auto f = post("/api/workspaces/W1/folders", c.body);
    ASSERT_TRUE(f) << c.body;
    EXPECT_EQ(f->status, c.status) << c.body;
    EXPECT_EQ(f->body, c.message) << c.body;
  }
  // 255 characters is the longest accepted name; the table above holds the refused 256. It is also
  // the usual limit for a file name on Linux.
  auto ok255 = post("/api/workspaces/W1/folders", R"({"name":")" + std::string(255, 'b') + R"("})");
  ASSERT_TRUE(ok255);
  EXPECT_EQ(ok255->status, 201);
  auto unknown = post("/api/workspaces/NOPE/folders", R"({"name":"x"})");
  ASSERT_TRUE(unknown);
  EXPECT_EQ(unknown->status, 404);
  EXPECT_EQ(unknown->body, "Workspace NOPE not found");
}

TEST_F(IntakeServer, AStoredParentPathThatLeavesTheRootIsRefused) {
  // Inserted straight into the database because the folder route would not make such a row. It
  // stands for a stored path that cannot be taken on trust.
  auto evil = test::minimal_entity("d-evil", db::EntityKind::Directory);
  evil.workspaceId = "W1";
  evil.path = "/../..";
  evil.name = "tmp";
  test::insert(*ws, evil);
  auto f = post("/api/workspaces/W1/folders", R"({"name":"x","parentId":"d-evil"})");
  ASSERT_TRUE(f);
  EXPECT_EQ(f->status, 400);
  // The image list is empty, so the refusal can come from the folder alone. The import treats such
  // a folder as not found, where the folder route answers 400.
  auto i = post("/api/import", R"({"workspaceId":"W1","folderId":"d-evil","images":[]})");
  ASSERT_TRUE(i);
  EXPECT_EQ(i->status, 404);
  EXPECT_FALSE(fs::exists(dir.path() / "x"));
}

TEST_F(IntakeServer, TagsAreFoundIgnoringCaseOrCreated) {
  auto first = post("/api/tags", R"({"workspaceId":"W1","name":"  Blue   Sky!  "})", extension_headers());
  ASSERT_TRUE(first);
  ASSERT_EQ(first->status, 201) << first->body;
  auto tag = nlohmann::json::parse(first->body);
  // The outer spaces go, each of the three inner spaces becomes a hyphen without merging, and the
  // "!" is dropped.
  EXPECT_EQ(tag["name"], "Blue---Sky");
  EXPECT_EQ(tag["backgroundColor"], "#808080");
  EXPECT_EQ(tag["textColor"], "#ffffff");
  auto again = post("/api/tags", R"({"workspaceId":"W1","name":"blue---sky"})");
  ASSERT_TRUE(again);
  // 201 is for a tag that was created, 200 for one that was found. The lower-case spelling finds
  // the stored tag and adds no second.
  EXPECT_EQ(again->status, 200);
  EXPECT_EQ(nlohmann::json::parse(again->body)["id"], tag["id"]);
  // Nothing is left of "!!!" after normalising, so it is refused like an empty name.
  auto empty = post("/api/tags", R"({"workspaceId":"W1","name":"!!!"})");
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->status, 400);
  EXPECT_EQ(empty->body, "Tag name cannot be empty");
  auto list = get("/api/workspaces/W1/tags");
  ASSERT_TRUE(list);
  EXPECT_EQ(nlohmann::json::parse(list->body).size(), 1u);
  auto reader = ws->checkout_reader();
  ASSERT_TRUE(reader);
  auto st = (*reader)->prepare("SELECT nameLower FROM entities WHERE kind = 'tag'");
  ASSERT_TRUE(st);
  ASSERT_TRUE(st->step().value());
  // The lower-case form is stored beside the name, and the name keeps its capitals.
  EXPECT_EQ(st->get_text(0).value(), "blue---sky");
}

TEST_F(IntakeServer, TagsAreFoundByTheEditorsRuleAndTheStoredNameIsSaid) {
  // Names as an Eagle import leaves them: spaces and punctuation kept.
  for (auto [id, name] : {std::pair{"t-rim", "rim light"}, std::pair{"t-teal", "colour/teal"}}) {
    // Inserted directly, since the tags route would normalise the names first.
    auto tag = test::minimal_entity(id, db::EntityKind::Tag);
    tag.name = name;
    test::insert(*ws, tag);
  }
  struct Case {
    std::string sent;
    int status;
    std::string id;  // empty: a new tag
    std::string name;
    std::optional<std::string> said;  // requestedName
  };
  // A sent name matches a stored one when both have the same normalised form, ignoring case:
  // "rim-light" finds "rim light". requestedName is added when the answered name differs from the
  // sent text, even by case alone. The last two rows belong together: the first creates "bxb" from
  // "<b>x</b>", the second must find it.
  const std::vector<Case> cases = {
      {"rim light", 200, "t-rim", "rim light", std::nullopt},
      {"Rim Light", 200, "t-rim", "rim light", "Rim Light"},
      {"rim-light", 200, "t-rim", "rim light", "rim-light"},
      {"colour/teal", 200, "t-teal", "colour/teal", std::nullopt},
      {"<b>x</b>", 201, "", "bxb", "<b>x</b>"},
      {"BXB", 200, "", "bxb", "BXB"},
  };
  // The id of the tag made by the "<b>x</b>" row; the "BXB" row has to return the same one.
  std::string made;
  for (const auto& c : cases) {
    auto r = post("/api/tags", nlohmann::json{{"workspaceId", "W1"}, {"name", c.sent}}.dump(), extension_headers());
    ASSERT_TRUE(r) << c.sent;
    ASSERT_EQ(r->status, c.status) << c.sent << " " << r->body;
    auto j = nlohmann::json::parse(r->body);
    if (!c.id.empty()) EXPECT_EQ(j["id"], c.id) << c.sent;
    else if (made.empty()) made = j["id"];
    else EXPECT_EQ(j["id"], made) << c.sent;
    EXPECT_EQ(j["name"], c.name) << c.sent;
    // The empty default makes a missing key fail the comparison instead of throwing.
    if (c.said) EXPECT_EQ(j.value("requestedName", ""), *c.said) << c.sent;
    else EXPECT_FALSE(j.contains("requestedName")) << c.sent << " " << r->body;
  }
  auto list = get("/api/workspaces/W1/tags");
  ASSERT_TRUE(list);
  // The two inserted tags and "bxb": none of the other requests made a tag.
  EXPECT_EQ(nlohmann::json::parse(list->body).size(), 3u) << list->body;
}

TEST(TagNames, AreNormalised) {
  // The limit is 25 characters, and hyphens at the end are dropped after the cut: 24 y's, a space
  // and z become 24 y's, "-" and "z", the cut leaves the hyphen last, and 24 y's remain. Square
  // brackets and accented letters are kept.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {" My Tag ", "My-Tag"}, {"Q&A", "QA"},         {"#art!", "art"}, {"---", ""},
      {"a [b]", "a-[b]"},     {"R&D/Q.A.", "RDQA"},  {std::string(40, 'x'), std::string(25, 'x')},
      {std::string(24, 'y') + " z", std::string(24, 'y')}, {"\xC3\x89t\xC3\xA9", "\xC3\x89t\xC3\xA9"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(normalize_tag_name(in), out) << in;
}

TEST(QueueTime, IsRfc3339WithAZeroOffset) {
  const std::string t = queue_timestamp_now();
  EXPECT_EQ(t.substr(t.size() - 6), "+00:00");
  EXPECT_EQ(t[10], 'T');
  const auto dot = t.find('.');
  // The fraction may be missing altogether, in which case there is no dot to measure from.
  if (dot != std::string::npos) {
    // Takes off the 6 characters of the offset, everything before the dot and the dot itself. For
    // 2026-01-01T00:00:00.123+00:00 that is 29 - 6 - 19 - 1 = 3 digits.
    const std::size_t digits = t.size() - 6 - dot - 1;
    EXPECT_TRUE(digits == 3 || digits == 6 || digits == 9) << t;
  }
}

// ---- Pending imports -------------------------------------------------------------

ImportQueueItem queued(std::string id, std::string workspace) {
  ImportQueueItem i;
  i.id = std::move(id);
  i.workspaceId = std::move(workspace);
  // The parameter `id` has been moved from by now, so the value is read from the item.
  i.filePath = "/x/" + i.id + ".png";
  i.filename = i.id + ".png";
  i.folderPath = "/";
  i.createdAt = "2026-01-01T00:00:00+00:00";
  return i;
}

TEST_F(IntakeServer, PendingImportsAreListedPerWorkspaceAndCleared) {
  // Written to the file behind the running server's back: the route has to read the queue when
  // asked, not from memory. "b" belongs to W2 and must not be listed for W1.
  ASSERT_TRUE(write_import_queue(app_dir, {queued("a", "W1"), queued("b", "W2"), queued("c", "W1")}));
  auto list = get("/api/pending-imports?workspaceId=W1");
  ASSERT_TRUE(list);
  ASSERT_EQ(list->status, 200);
  auto items = nlohmann::json::parse(list->body)["items"];
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0]["id"], "a");
  EXPECT_EQ(items[1]["id"], "c");
  // "zzz" is not queued and is ignored. The path is not in the queue either and must not change
  // what is left there.
  auto cleared = del("/api/pending-imports", R"({"ids":["a","zzz"],"paths":["/Some/Where/New.PNG"]})");
  ASSERT_TRUE(cleared);
  EXPECT_EQ(cleared->status, 200);
  EXPECT_TRUE(cleared->body.empty());
  auto left = read_import_queue(app_dir);
  ASSERT_TRUE(left);
  // "b" and "c" remain: clearing goes by id and leaves the other workspace's item alone.
  ASSERT_EQ(left->size(), 2u);
  EXPECT_EQ((*left)[0].id, "b");
  // Takes the path sent above out of the process-wide ignore set, so nothing stays behind for
  // later tests.
  files::remove_ignore_path("/Some/Where/New.PNG");
}

// The array form of an item has twelve positions and none is optional: an
// item of eleven values (no metadata position) makes the whole file unreadable.
TEST_F(IntakeServer, AQueueItemOfElevenValuesFailsTheQueue) {
  // Eleven values in the order of the keys, with four nulls before the empty tag list. The last
  // two characters close the item and the list; the second half of the test cuts them off to add
  // the twelfth value.
  const std::string eleven = R"([["a","W1","/x/a.png","a.png","/",null,null,null,null,[],"2026-01-01T00:00:00+00:00"]])";
  { std::ofstream(app_dir / "import-queue.json") << eleven; }
  auto list = get("/api/pending-imports?workspaceId=W1");
  ASSERT_TRUE(list);
  EXPECT_EQ(list->status, 500);
  EXPECT_EQ(list->body.rfind("Failed to parse import queue: invalid length 11, expected struct ImportQueueItem with 12 "
                             "elements", 0), 0u) << list->body;
  // With the twelfth value it reads.
  { std::ofstream(app_dir / "import-queue.json") << eleven.substr(0, eleven.size() - 2) + R"(,null]])"; }
  auto twelve = get("/api/pending-imports?workspaceId=W1");
  ASSERT_TRUE(twelve);
  EXPECT_EQ(twelve->status, 200) << twelve->body;
}

TEST_F(IntakeServer, AnUnreadableQueueIsLeftAsItIs) {
  const fs::path q = app_dir / "import-queue.json";
  // Damaged: 500 for both routes, the bytes untouched.
  { std::ofstream(q) << "[{\"id\":"; }
  auto list = get("/api/pending-imports?workspaceId=W1");
  ASSERT_TRUE(list);
  EXPECT_EQ(list->status, 500);
  EXPECT_EQ(list->body.rfind("Failed to parse import queue: ", 0), 0u) << list->body;
  // Nothing is asked to be removed, yet the queue is still read, so the damage is reported here
  // too.
  auto cleared = del("/api/pending-imports", R"({"ids":[],"paths":[]})");
  ASSERT_TRUE(cleared);
  EXPECT_EQ(cleared->status, 500);
  EXPECT_EQ(read_text(q), "[{\"id\":");
  // A FIFO answers at once instead of hanging the route; a folder too.
  fs::remove(q);
  // Without a writer, a blocking open of the FIFO would hold up the request until the client's 60
  // second timeout.
  ASSERT_EQ(::mkfifo(q.c_str(), 0600), 0);
  auto fifo = get("/api/pending-imports?workspaceId=W1");
  ASSERT_TRUE(fifo);
  EXPECT_EQ(fifo->status, 500);
  EXPECT_EQ(fifo->body.rfind("Failed to read import queue: ", 0), 0u) << fifo->body;
  fs::remove(q);
  // A folder can be opened but not read as a file, which is a different failure from the FIFO's.
  fs::create_directory(q);
  auto folder = get("/api/pending-imports?workspaceId=W1");
  ASSERT_TRUE(folder);
  EXPECT_EQ(folder->status, 500);
}

// ---- Relocation gate ------------------------------------------------------------

TEST_F(IntakeServer, AGatedWorkspaceAnswers503WithoutOpeningADatabase) {
  // Set directly on the gate shared with the server; no move is running.
  ASSERT_TRUE(gate.core->set("W1"));
  // With the profile gone, any open would answer 500: 503 shows nothing was opened.
  profile.reset();
  fs::rename(app_dir / "save.sqlite", app_dir / "save.moved");
  const std::string text = "Workspace W1 is relocating its data folder; retry shortly";
  // Stored as functions so that each request is sent in the loop, after the gate is set and the
  // profile is away.
  const std::vector<std::function<httplib::Result()>> calls = {
      [&] { return get("/api/workspaces/W1/folders"); },
      [&] { return get("/api/workspaces/W1/tags"); },
      [&] { return post("/api/workspaces/W1/folders", R"({"name":"x"})"); },
      [&] { return post("/api/tags", R"({"workspaceId":"W1","name":"x"})"); },
      [&] { return post("/api/import", R"({"workspaceId":"W1","images":[]})"); },
  };
  for (const auto& call : calls) {
    auto r = call();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 503);
    EXPECT_EQ(r->body, text);
  }
  auto events_seen = drain_events(500);
  // Both events come from the import: the four other refused routes emit nothing.
  ASSERT_EQ(events_seen.size(), 2u);  // the gated import still ends its batch
  EXPECT_EQ(events_seen[1].first, "import:end");
  EXPECT_EQ(events_seen[1].second["queuedCount"], 0);
  // The gate is cleared and the profile put back, so the 503 below can come from the poisoned lock
  // alone.
  gate.core->clear("W1");
  fs::rename(app_dir / "save.moved", app_dir / "save.sqlite");
  // A poisoned gate reads as set: failing open could lose writes.
  gate.core->map.lock().poison();
  auto poisoned = get("/api/workspaces/W1/tags");
  ASSERT_TRUE(poisoned);
  EXPECT_EQ(poisoned->status, 503);
}

// ---- Imports ------------------------------------------------------------------

// A local image server; loopback allowed while it runs.
struct ImageFixture {
  // The handlers capture `this`, so the fixture must stay where it was built.
  httplib::Server svr;
  std::thread thread;
  int port = 0;
  // Atomic, like `hold`: handlers run on the server's threads while the test reads or changes the
  // values.
  std::atomic<int> missing_hits{0};
  std::atomic<bool> hold{false};
  std::string jpeg, png;
  // "/named/<n>": the n-th name of `order` in Content-Disposition, its
  // bytes from `named`, as a file that is not an image.
  std::map<std::string, std::string> named;
  // A request for /named/0 gets the first name in this list. List and map have no lock, so a test
  // fills both before it sends the import.
  std::vector<std::string> order;
  ImageFixture() {
    svr.Get(R"(/named/(\d+))", [this](const httplib::Request& req, httplib::Response& res) {
      const std::string& name = order.at(std::stoul(req.matches[1]));
      res.set_header("Content-Disposition", "attachment; filename=\"" + name + "\"");
      res.set_content(named.at(name), "application/octet-stream");
    });
    jpeg = bytes_text(test::make_jpeg(test::gradient_image(32, 24)));
    png = bytes_text(test::make_png(test::gradient_image(8, 8)));
    svr.Get("/pics/IMG_1234.JPG", [this](const httplib::Request&, httplib::Response& res) { res.set_content(jpeg, "image/jpeg"); });
    svr.Get("/dl", [this](const httplib::Request&, httplib::Response& res) {
      // The header promises a .png while the body is a JPEG, so the saved name shows which of the
      // two decided the extension.
      res.set_header("Content-Disposition", "attachment; filename=\"cat photo.png\"");
      res.set_content(jpeg, "image/jpeg");
    });
    // Keeps the download open until `hold` is cleared, which lets a test look at the server in the
    // middle of an import.
    svr.Get("/slow.png", [this](const httplib::Request&, httplib::Response& res) {
      while (hold) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      res.set_content(png, "image/png");
    });
    svr.Get("/missing.png", [this](const httplib::Request&, httplib::Response& res) {
      ++missing_hits;
      res.status = 404;
    });
    svr.Get("/page.html", [](const httplib::Request&, httplib::Response& res) { res.set_content("<html>", "text/html"); });
    // 8192 bytes is twice the 4096 allowed by the policy set below.
    svr.Get("/huge.png", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(std::string(8192, 'x'), "image/png");
    });
    svr.Get("/to-zero", [this](const httplib::Request&, httplib::Response& res) {
      res.set_redirect("http://0.0.0.0:" + std::to_string(port) + "/dl");
    });
    // Bound before the thread starts, so url() has the right port as soon as the constructor
    // returns.
    port = svr.bind_to_any_port("127.0.0.1");
    thread = std::thread([this] { svr.listen_after_bind(); });
    files::DownloadPolicy p;
    p.allow_loopback = true;
    p.max_bytes = 4096;
    // The policy belongs to the process, not to this object; the destructor restores the default.
    // Every image a test expects to import must stay within the 4096 bytes.
    files::set_download_policy(p);
  }
  ~ImageFixture() {
    files::set_download_policy(files::DownloadPolicy{});
    // Cleared before stopping: a handler still waiting on `hold` would never return, and the join
    // below would wait for it.
    hold = false;
    svr.stop();
    thread.join();
  }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port) + path; }
};

TEST_F(IntakeServer, ImagesLandOnDiskInTheQueueAndInTheEvents) {
  ImageFixture img;
  auto folder = post("/api/workspaces/W1/folders", R"({"name":"Inbox"})");
  ASSERT_TRUE(folder);
  const std::string folder_id = nlohmann::json::parse(folder->body)["id"];
  // Throws away the folder-created event so that the count at the end covers the import alone.
  drain_events(200);
  const nlohmann::json body = {
      {"workspaceId", "W1"},
      {"folderId", folder_id},
      {"images",
       {{{"url", img.url("/pics/IMG_1234.JPG?size=big")}, {"sourceUrl", "https://example.org/p"}, {"contentTags", {"cat"}}},
        {{"url", img.url("/dl")}, {"refererUrl", "https://example.org/"}},
        {{"url", img.url("/missing.png")}},
        {{"url", img.url("/page.html")}},
        {{"url", img.url("/huge.png")}},
        {{"url", img.url("/to-zero")}},
        {{"url", "ftp://example.org/a.png"}},
        {{"url", "data:image/png;base64,iVBORw0KGgoAAAANSUhEUg=="}}}}};
  // Three of the eight images succeed: the JPEG, the one named by its header and the lower-case
  // data: URL. The missing file, the HTML page, the oversized image, the redirect and the ftp
  // address fail, and none of them stops the others.
  auto r = post("/api/import", body.dump(), extension_headers());
  ASSERT_TRUE(r);
  ASSERT_EQ(r->status, 200) << r->body;
  auto reply = nlohmann::json::parse(r->body);
  EXPECT_EQ(reply["importedCount"], 3);
  // Looked up by address, so the test does not depend on the order of the results.
  std::map<std::string, nlohmann::json> by_url;
  for (const auto& res : reply["results"]) by_url[res["url"]] = res;
  // The query string is not part of the name, and the capital extension is kept.
  EXPECT_EQ(by_url[img.url("/pics/IMG_1234.JPG?size=big")]["filename"], "IMG_1234.JPG");
  EXPECT_EQ(by_url[img.url("/dl")]["filename"], "cat photo.jpg");  // named by the header, corrected by the bytes
  EXPECT_EQ(img.missing_hits.load(), 3);                            // three tries
  EXPECT_EQ(by_url[img.url("/page.html")]["error"], "Not an image: content-type is text/html");
  EXPECT_EQ(by_url[img.url("/huge.png")]["error"], "Image too large: 8192 bytes (max 4096)");
  EXPECT_EQ(by_url[img.url("/to-zero")]["status"], "error");
  EXPECT_EQ(by_url["ftp://example.org/a.png"]["error"], "Unsupported URL scheme: ftp");
  EXPECT_EQ(read_text(root / "Inbox" / "IMG_1234.JPG"), img.jpeg);
  // Only final names in the folder: no partial file of a refused download.
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(root / "Inbox")) names.insert(e.path().filename().string());
  // One name for each success. A leftover of the five failures would raise the count, and a
  // partial file under a hidden name would show in the loop below.
  EXPECT_EQ(names.size(), 3u);
  for (const auto& n : names) EXPECT_NE(n.front(), '.') << n;

  auto queue = read_import_queue(app_dir);
  ASSERT_TRUE(queue);
  ASSERT_EQ(queue->size(), 3u);
  for (const auto& item : *queue) {
    EXPECT_EQ(item.workspaceId, "W1");
    EXPECT_EQ(item.folderPath, "/Inbox");
    EXPECT_EQ(item.parentId, folder_id);
    // Neither the request nor the item names a root, although the folder's own answer gave W1 as
    // its rootId.
    EXPECT_EQ(item.rootId, std::nullopt);
    EXPECT_TRUE(fs::exists(item.filePath)) << item.filePath;
    if (item.filename == "IMG_1234.JPG") {
      EXPECT_EQ(item.contentTags, std::vector<std::string>{"cat"});
      EXPECT_EQ(item.sourceUrl, "https://example.org/p");
    }
  }
  auto events_seen = drain_events(500);
  ASSERT_EQ(events_seen.size(), 2u);
  EXPECT_EQ(events_seen[0].first, "import:start");
  // The total counts the requested images, before any has failed; at the end 3 queued and 5 failed
  // add up to it.
  EXPECT_EQ(events_seen[0].second["total"], 8);
  EXPECT_EQ(events_seen[1].first, "import:end");
  // The same id in both events lets a listener pair the start with the end when several imports
  // run.
  EXPECT_EQ(events_seen[1].second["requestId"], events_seen[0].second["requestId"]);
  EXPECT_EQ(events_seen[1].second["queuedCount"], 3);
  EXPECT_EQ(events_seen[1].second["failedCount"], 5);
  for (const auto& item : *queue) files::remove_ignore_path(item.filePath);
}

// A server names what it sends after lumora's own files: none is written
// under such a name, and a move's marker and journal planted by hand in the
// root (which is the data folder by default) are not obeyed either.
TEST_F(IntakeServer, NamesFromAServerNeverBecomeLumorasOwn) {
  ImageFixture img;
  const fs::path other = dir.path() / "other-data";  // another workspace's data folder
  fs::create_directories(other / "lumora-thumbnails");
  { std::ofstream(other / "lumora-db.sqlite") << "B's database"; }
  { std::ofstream(other / "lumora-thumbnails" / "t.webp") << "B's thumbnail"; }
  // Points at the other workspace's data folder. If it were obeyed, the two files there would be
  // at risk, so both are read again at the end.
  const std::string journal = R"({"from":")" + other.string() + R"(","copyThumbnails":true})";
  const std::vector<std::string> own = {
      ".lumora-relocate-inprogress", ".lumora-relocate-finish.json", ".lumora-fingerprint.json", ".hidden.png",
      "lumora-db.sqlite",           "lumora-db.sqlite-wal",         "lumora-db.sqlite-shm",     "LUMORA-DB.SQLITE-JOURNAL",
      "lumora-db.json",             "lumora-thumbnails",            "lumora-backups",           "lumora-backup-staging",
      "save.sqlite",                "save.sqlite-wal",              "save.json",                "session.lock",
      "server-port.txt",            "import-queue.json",            "db-verify-state.json",     "tag_rules.json"};
  nlohmann::json images = nlohmann::json::array();
  for (const auto& name : own) {
    img.named[name] = name == ".lumora-relocate-finish.json" ? journal : "not an image";
    // The argument is evaluated before the push, so size() is the index of the entry being added:
    // the first gets /named/0, in step with img.order.
    images.push_back({{"url", img.url("/named/" + std::to_string(images.size()))}});
  }
  img.order = own;
  auto r = post("/api/import", nlohmann::json{{"workspaceId", "W1"}, {"folderId", nullptr}, {"images", images}}.dump(),
                extension_headers());
  ASSERT_TRUE(r);
  ASSERT_EQ(r->status, 200) << r->body;
  auto reply = nlohmann::json::parse(r->body);
  // Every file is still imported, though none holds an image: application/octet-stream passes, and
  // it is the name that gets replaced.
  EXPECT_EQ(reply["importedCount"], own.size());
  for (const auto& res : reply["results"]) {
    const std::string name = res.value("filename", "");
    EXPECT_TRUE(name.rfind("image_", 0) == 0) << res.dump();
    EXPECT_FALSE(files::is_reserved_name(name)) << name;
  }
  // The import named no folder, so the files lie directly in the root. The disk is checked as well
  // as the answer.
  for (const auto& e : fs::directory_iterator(root)) {
    const std::string name = e.path().filename().string();
    EXPECT_TRUE(name.rfind("image_", 0) == 0) << name;
  }
  // The next open of the root as a data folder, with a marker and journal
  // that lumora did not write: set aside, nothing removed.
  { std::ofstream(root / backup::RELOCATE_MARKER) << backup::RELOCATE_MARKER_TEXT; }
  { std::ofstream(root / backup::RELOCATE_FINISH_JOURNAL) << journal; }
  // Called directly in place of opening the folder. The marker has the right text and the journal
  // is well formed, so their contents alone do not give them away.
  backup::resume_relocation_finish(root, profile.get(), "W1");
  EXPECT_EQ(read_text(other / "lumora-db.sqlite"), "B's database");
  EXPECT_EQ(read_text(other / "lumora-thumbnails" / "t.webp"), "B's thumbnail");
  EXPECT_FALSE(fs::exists(root / backup::RELOCATE_MARKER));
  EXPECT_FALSE(fs::exists(root / backup::RELOCATE_FINISH_JOURNAL));
  int aside = 0;
  // Files set aside carry ".refused-" in their names. Each match adds 1, and both the marker and
  // the journal must be there.
  for (const auto& e : fs::directory_iterator(root)) aside += e.path().filename().string().find(".refused-") != std::string::npos;
  EXPECT_EQ(aside, 2);
  auto queue = read_import_queue(app_dir);
  if (queue)
    for (const auto& item : *queue) files::remove_ignore_path(item.filePath);
}

// A damaged queue is not answered as a success: the answer names the queue
// and where the damaged file now lies (kept as it was), and a new queue holds
// the image just saved, so the interface still takes it in.
TEST_F(IntakeServer, AnImportKeepsItsLeaseAndADamagedQueueIsSetAside) {
  ImageFixture img;
  // Set before the request is sent, so the download cannot finish before the lease has been looked
  // at.
  img.hold = true;
  const fs::path queue_file = app_dir / "import-queue.json";
  { std::ofstream(queue_file) << "damaged"; }
  // On its own thread because the post blocks until the download ends.
  std::thread request([&] {
    auto r = post("/api/import", R"({"workspaceId":"W1","images":[{"url":")" + img.url("/slow.png") + R"("}]})");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 500);
    EXPECT_EQ(r->body.rfind("The import queue " + queue_file.string() + " was damaged (Failed to parse import queue: ", 0), 0u)
        << r->body;
    EXPECT_NE(r->body.find("; it was set aside as " + (app_dir / "import-queue-damaged-").string()), std::string::npos)
        << r->body;
  });
  // While it downloads, its workspace is held: a relocation would wait.
  for (int i = 0; i < 500 && gate.core->leases("W1") == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // The loop above polls for up to 5 seconds. EXPECT rather than ASSERT: an early return here
  // would leave the request thread unjoined.
  EXPECT_EQ(gate.core->leases("W1"), 1u);
  // Must come before the join: the request waits for the download, and the download waits for this
  // flag.
  img.hold = false;
  request.join();
  // The lease has been given back by the time the answer is read, also for an import that ends in
  // a 500.
  EXPECT_EQ(gate.core->leases("W1"), 0u);
  std::vector<fs::path> aside;
  for (const auto& e : fs::directory_iterator(app_dir))
    if (e.path().filename().string().rfind("import-queue-damaged-", 0) == 0) aside.push_back(e.path());
  ASSERT_EQ(aside.size(), 1u);
  // The damaged text is kept byte for byte under its new name.
  EXPECT_EQ(read_text(aside[0]), "damaged");
  auto queue = read_import_queue(app_dir);
  ASSERT_TRUE(queue) << queue.error();
  // The new queue starts with the image just saved; nothing of the damaged text is carried over.
  ASSERT_EQ(queue->size(), 1u);
  EXPECT_TRUE(fs::exists((*queue)[0].filePath));
  auto events_seen = drain_events(500);
  ASSERT_EQ(events_seen.size(), 2u);
  // The image itself did not fail, so it counts as queued even though the HTTP answer was a 500.
  EXPECT_EQ(events_seen[1].second["queuedCount"], 1);
  EXPECT_EQ(events_seen[1].second["failedCount"], 0);
  files::remove_ignore_path((*queue)[0].filePath);
}

// What the downloader sends, byte for byte: one request read off a socket.
struct RawImageServer {
  int fd = -1;
  int port = 0;
  // Filled by the thread before it answers; the test reads it after the import has returned.
  std::string request;
  std::thread thread;
  explicit RawImageServer(std::string body) {
    fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    // The address was bound with port 0, which lets the system choose; the chosen port is read
    // back here in host byte order.
    port = ntohs(a.sin_port);
    ::listen(fd, 4);
    // Serves a single connection. The body is moved into the thread's function because the
    // constructor's argument is gone by the time it is sent.
    thread = std::thread([this, body = std::move(body)] {
      const int c = ::accept(fd, nullptr, nullptr);
      if (c < 0) return;
      char buf[4096];
      // A blank line ends the headers. One recv may bring a part of them, so the loop reads on
      // until the line is there or the client closes.
      while (request.find("\r\n\r\n") == std::string::npos) {
        const ssize_t n = ::recv(c, buf, sizeof buf, 0);
        if (n <= 0) break;
        request.append(buf, std::size_t(n));
      }
      const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nContent-Length: " +
                               std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
      (void)::send(c, head.data(), head.size(), MSG_NOSIGNAL);
      (void)::send(c, body.data(), body.size(), MSG_NOSIGNAL);
      ::close(c);
    });
  }
  // The shutdown wakes an accept that is still waiting, which then fails and lets the thread end.
  // Without it the join would hang in a test that never connected.
  ~RawImageServer() {
    ::shutdown(fd, SHUT_RDWR);
    ::close(fd);
    thread.join();
  }
};

TEST_F(IntakeServer, DownloadsSendTheirHeadersInOrderAndNameAnyOtherScheme) {
  ImageFixture policy;  // loopback allowed
  // Declared after the policy fixture and so destroyed before it: the loopback permission lasts as
  // long as this server does.
  RawImageServer raw_server(policy.png);
  const std::string url = "http://127.0.0.1:" + std::to_string(raw_server.port) + "/a.png";
  const nlohmann::json body = {
      {"workspaceId", "W1"},
      {"images",
       {{{"url", url}, {"refererUrl", "https://example.org/page"}},
        {{"url", "DATA:image/png;base64,iVBORw0KGgoAAAANSUhEUg=="}},
        {{"url", "Ftp://example.org/a.png"}}}}};
  auto r = post("/api/import", body.dump(), extension_headers());
  ASSERT_TRUE(r);
  ASSERT_EQ(r->status, 200) << r->body;
  std::map<std::string, nlohmann::json> by_url;
  const auto reply = nlohmann::json::parse(r->body);
  for (const auto& res : reply["results"]) by_url[res["url"]] = res;
  EXPECT_EQ(by_url[url]["status"], "success");
  // The same kind of address is accepted above with a lower-case "data:". Written in capitals it
  // is refused, and the message gives the scheme in lower case.
  EXPECT_EQ(by_url["DATA:image/png;base64,iVBORw0KGgoAAAANSUhEUg=="]["error"], "Unsupported URL scheme: data");
  EXPECT_EQ(by_url["Ftp://example.org/a.png"]["error"], "Unsupported URL scheme: ftp");
  // The header names in the order they were sent, Host (the client's) aside.
  std::vector<std::string> names;
  std::size_t at = raw_server.request.find("\r\n");
  while (at != std::string::npos) {
    const std::size_t next = raw_server.request.find("\r\n", at + 2);
    // `at` is the line end before a header, so the header starts at at + 2. A next line end at
    // that very place is the blank line after the last header.
    if (next == std::string::npos || next == at + 2) break;
    const std::string line = raw_server.request.substr(at + 2, next - at - 2);
    const std::string name = line.substr(0, line.find(':'));
    // Accept-Encoding is left out as well, so the test demands nothing about it.
    if (name != "Host" && name != "Accept-Encoding") names.push_back(name);
    at = next;
  }
  EXPECT_EQ(names, (std::vector<std::string>{"Referer", "Origin", "User-Agent", "Accept", "Accept-Language",
                                             "Sec-Fetch-Dest", "Sec-Fetch-Mode", "Sec-Fetch-Site"}))
      << raw_server.request;
  EXPECT_NE(raw_server.request.find("\r\nOrigin: https://example.org\r\n"), std::string::npos) << raw_server.request;
  auto queue = read_import_queue(app_dir);
  ASSERT_TRUE(queue);
  for (const auto& item : *queue) files::remove_ignore_path(item.filePath);
}


// A real move of W1's data folder: an import that began before it finishes
// first (nothing is copied while it holds its lease); while the move runs every route of W1
// answers 503; afterwards the routes reach the new folder.
TEST_F(IntakeServer, AMoveWaitsForARouteInFlightAndGatesTheOthers) {
  // The move command takes the profile, the gate and the other states from the application, so
  // they are put there before it runs. The gate placed there shares its core with the running
  // server.
  app.states().emplace<db::ProfileDbState>();
  *app.states().get<db::ProfileDbState>()->cell->lock() = profile;
  app.states().emplace<db::WorkspaceDbState>();
  app.states().emplace<backup::RelocateGate>(gate);
  app.states().emplace<backup::RelocateCancelState>();
  dispatch::CommandRegistry reg;
  backup::commands::register_relocate_commands(reg);
  // The fixture's own handle is given up so that it does not keep the old database open during the
  // move.
  ws.reset();
  ImageFixture img;
  img.hold = true;
  std::thread request([&] {
    auto r = post("/api/import", R"({"workspaceId":"W1","images":[{"url":")" + img.url("/slow.png") + R"("}]})");
    ASSERT_TRUE(r);
    // An import that already has its lease finishes normally, even though the gate is set while it
    // is downloading.
    EXPECT_EQ(r->status, 200);
  });
  for (int i = 0; i < 500 && gate.core->leases("W1") == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(gate.core->leases("W1"), 1u);

  std::atomic<bool> at_marker{false}, release{false};
  // Stalls the move at the moment it opens its marker file, so the test can send requests in the
  // middle of it. Returning 0 lets every operation go ahead.
  backup::FileOps::set_hook_for_tests([&](backup::FileOp op, const fs::path& p) {
    if (op == backup::FileOp::Open && p.filename() == backup::RELOCATE_MARKER) {
      at_marker = true;
      while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return 0;
  });
  const fs::path target = dir.path() / "moved";
  // Starts as a failure, so a command that never answered cannot pass the check below.
  dispatch::Answer answer = dispatch::Answer::failure("not run");
  std::thread mover([&] {
    // The call holds a pointer to these arguments, so they live in the thread that runs the
    // command.
    const nlohmann::json args = {{"workspaceId", "W1"}, {"newDataDir", target.string()}, {"copyThumbnails", true}};
    dispatch::Call c{"db_relocate_workspace_data", &args, &app, "main"};
    answer = reg.find("db_relocate_workspace_data")->run(c);
  });
  for (int i = 0; i < 500 && !backup::relocate_gate_is_set(gate, "W1"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // The gate closes to new requests before the move has its turn: it is set here while the import
  // still holds its lease.
  ASSERT_TRUE(backup::relocate_gate_is_set(gate, "W1"));
  auto gated = get("/api/workspaces/W1/folders");
  ASSERT_TRUE(gated);
  EXPECT_EQ(gated->status, 503);
  EXPECT_FALSE(at_marker) << "nothing is copied while the import holds its lease";
  // The order matters: the mover waits for the import's lease, and the import waits for this flag.
  img.hold = false;
  request.join();
  for (int i = 0; i < 1000 && !at_marker; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // Reached after the import was joined, so the move went on once the lease was free.
  ASSERT_TRUE(at_marker);
  auto during = get("/api/workspaces/W1/tags");
  ASSERT_TRUE(during);
  EXPECT_EQ(during->status, 503);
  EXPECT_EQ(during->body, "Workspace W1 is relocating its data folder; retry shortly");
  release = true;
  mover.join();
  // The hook refers to local variables of this test and is kept outside it, so it is removed once
  // the mover has ended.
  backup::FileOps::set_hook_for_tests({});
  ASSERT_TRUE(answer.ok) << answer.body;

  EXPECT_TRUE(fs::exists(target / "lumora-db.sqlite"));
  // The database is gone from the old place, so the 200 below cannot have been read from there.
  // The server was not restarted and finds the new folder by itself.
  EXPECT_FALSE(fs::exists(data / "lumora-db.sqlite"));
  auto after = get("/api/workspaces/W1/folders");
  ASSERT_TRUE(after);
  EXPECT_EQ(after->status, 200);
  drain_events(100);
}

}  // namespace
}  // namespace lumora::local_server
