// The updater and feedback against a local HTTPS server: test keys from
// minisign, a certificate from openssl, both made here; the certificate is
// the only trust anchor, as the harness sets it.
#include <algorithm>
#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>
#include <zip.h>

#include "base/base64.hpp"
#include "platform/feedback.hpp"
#include "platform/https.hpp"
#include "platform/updater.hpp"
#include "support/temp_dir.hpp"

namespace lumora::platform {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Reads the whole file without newline translation. A file that cannot be opened yields an empty
// string, so a missing file shows up as a failed comparison, not as an exception.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}
// The stream closes on return, so a command started right afterwards sees the complete file. It
// does not create folders; the parent must already exist.
void spit(const fs::path& p, const std::string& bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << bytes;
}
// Goes through the shell with all output discarded, so a failing tool shows up only as `false`.
// Paths in the command have to pass through q() first.
bool run(const std::string& cmd) { return std::system((cmd + " >/dev/null 2>&1").c_str()) == 0; }
// Single quotes keep spaces and shell characters in a path literal. This holds as long as the path
// itself contains no single quote.
std::string q(const fs::path& p) { return "'" + p.string() + "'"; }

// Builds a one-entry archive in memory: libzip writes into a growable buffer source, which is then
// read back as a string.
std::string zip_with(const std::string& name, const std::string& bytes) {
  zip_error_t e;
  zip_error_init(&e);
  zip_source_t* out = zip_source_buffer_create(nullptr, 0, 0, &e);
  // zip_open_from_source takes over one reference and zip_close drops it. This extra reference
  // keeps the buffer alive so the finished archive can still be read after the close.
  zip_source_keep(out);
  zip_t* z = zip_open_from_source(out, ZIP_TRUNCATE, &e);
  // The last 0 means libzip borrows `bytes` without freeing them. They must stay valid until
  // zip_close, which is when the entry is actually read and written.
  zip_source_t* file = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &e);
  zip_file_add(z, name.c_str(), file, ZIP_FL_ENC_UTF_8);
  zip_close(z);
  zip_source_open(out);
  // The size is the position at the end; the second seek returns to the start, without which the
  // read would find nothing.
  zip_source_seek(out, 0, SEEK_END);
  const auto size = zip_source_tell(out);
  zip_source_seek(out, 0, SEEK_SET);
  std::string archive(static_cast<std::size_t>(size), '\0');
  zip_source_read(out, archive.data(), archive.size());
  zip_source_close(out);
  zip_source_free(out);
  return archive;
}

// Keys, certificate and a server on 127.0.0.1 whose paths answer the bodies set.
class Feed : public ::testing::Test {
 protected:
  // After a skip or a failed assertion here, gtest still calls TearDown, so that method has to
  // cope with a server and thread that were never created.
  void SetUp() override {
    if (!run("command -v minisign") || !run("command -v openssl")) GTEST_SKIP() << "needs minisign and openssl";
    // -W makes a key without a password, so neither this command nor the later signing stops at a
    // prompt.
    ASSERT_TRUE(run("minisign -G -W -p " + q(dir / "pk") + " -s " + q(dir / "sk")));
    // A second valid pair, used for signatures that are well formed but come from a key the
    // settings do not name.
    ASSERT_TRUE(run("minisign -G -W -p " + q(dir / "other.pk") + " -s " + q(dir / "other.sk")));
    ASSERT_TRUE(run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj /CN=127.0.0.1"
                    " -addext subjectAltName=IP:127.0.0.1 -keyout " + q(dir / "key.pem") + " -out " + q(dir / "cert.pem")));
    ::setenv(TEST_HTTPS_CA_ENV, (dir / "cert.pem").c_str(), 1);
    server = std::make_unique<httplib::SSLServer>((dir / "cert.pem").c_str(), (dir / "key.pem").c_str());
    // Runs on the server's own threads, hence the lock. `port` is read when a request arrives, so
    // it does not matter that it is assigned after this handler is registered.
    server->Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mu);
      if (req.path == "/to-http") {
        res.set_redirect("http://127.0.0.1:" + std::to_string(port) + "/lumora.zip");
        return;
      }
      auto it = bodies.find(req.path);
      if (it == bodies.end()) {
        res.status = 404;
        return;
      }
      res.set_content(it->second, "application/octet-stream");
    });
    // The request is recorded before the answer goes out, so once send_feedback has its reply the
    // entry is already in `posts`.
    server->Post(".*", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mu);
      posts.push_back({req.path, req.get_header_value("apikey"), req.get_header_value("Authorization"), req.body});
      res.status = post_status;
      res.set_content(post_answer, "application/json");
    });
    // The system picks a free port. This has to come before `base` and any URL built from it.
    port = server->bind_to_any_port("127.0.0.1");
    ASSERT_GT(port, 0);
    // Bound means listening: a connection waits until the loop accepts it.
    thread = std::thread([this] { server->listen_after_bind(); });
    base = "https://127.0.0.1:" + std::to_string(port);
    fs::create_directories(dir / "bin");
    fs::create_directories(dir / "work");
    spit(target(), "old program");
    settings.feed_url = base + "/latest.json";
    // The setting is the base64 of the entire public key file, comment line included, not just of
    // the key line.
    settings.public_key = base64_encode(slurp(dir / "pk"));
    settings.current_version = "1.3.1";
    settings.work_folder = dir / "work";
  }
  void TearDown() override {
    // stop() makes listen_after_bind return, which lets the join finish. Destroying a thread that
    // is still joinable would terminate the whole test program.
    if (server) server->stop();
    if (thread.joinable()) thread.join();
    ::unsetenv(TEST_HTTPS_CA_ENV);
  }

  fs::path target() const { return dir / "bin" / "lumora"; }
  // Replaces any earlier body for the path, so a test can publish one manifest after another at
  // the same address.
  void serve(const std::string& path, const std::string& body) {
    std::lock_guard lock(mu);
    bodies[path] = body;
  }
  // Signs `bytes` (as the file update.zip) with a key; returns the base64 of the .minisig file.
  std::string sign(const std::string& bytes, const std::string& key = "sk", const std::string& flags = "") {
    // Each call overwrites update.zip and its .minisig. That is fine because the signature is
    // returned as a string, so earlier results stay usable.
    spit(dir / "update.zip", bytes);
    // EXPECT rather than ASSERT, because ASSERT returns without a value and cannot be used in a
    // function that returns a string.
    EXPECT_TRUE(run("minisign -S " + flags + " -s " + q(dir / key) + " -m " + q(dir / "update.zip") + " -t 'lumora update'"));
    return base64_encode(slurp(dir / "update.zip.minisig"));
  }
  // The entry is filed under update_platform(), so the manifest matches whichever machine runs the
  // test.
  std::string manifest(const std::string& version, const std::string& url, const std::string& signature) {
    return json{{"version", version},
                {"notes", "Fixes"},
                {"pub_date", "2026-12-19T20:00:00Z"},
                {"platforms", {{update_platform(), {{"url", url}, {"signature", signature}}}}}}
        .dump();
  }
  // Lists the names directly inside bin and work. With nothing left behind, the result is exactly
  // one entry, the installed `lumora`.
  std::vector<std::string> leftovers() const {
    std::vector<std::string> out;
    for (const auto& folder : {dir / "bin", dir / "work"})
      for (const auto& e : fs::directory_iterator(folder)) out.push_back(e.path().filename().string());
    return out;
  }

  test::TempDir dir;
  std::unique_ptr<httplib::SSLServer> server;
  std::thread thread;
  int port = 0;
  std::string base;
  UpdateRun settings;
  // Held by the handlers while they look up `bodies` or append to `posts`, and by serve() while it
  // replaces a body.
  std::mutex mu;
  std::map<std::string, std::string> bodies;
  struct Post {
    std::string path, apikey, authorization, body;
  };
  std::vector<Post> posts;
  int post_status = 201;
  std::string post_answer;
  // The literal is split because \x would otherwise swallow the E as another hex digit. The first
  // four bytes are the ELF magic, which lets this stand in for an executable.
  const std::string program = std::string("\x7f" "ELF", 4) + " new program";
};

TEST_F(Feed, AGoodSignatureInstallsTheNewerExecutable) {
  for (const std::string flags : {"", "-l"}) {  // the prehashed and the legacy form
    // The first round replaced the target; without this reset the second round could pass on the
    // file left by the first.
    spit(target(), "old program");
    const std::string archive = zip_with("lumora", program);
    serve("/lumora.zip", archive);
    serve("/latest.json", manifest("1.4.0", base + "/lumora.zip", sign(archive, "sk", flags)));
    auto offer = check_for_update(settings);
    // Two layers: the outer result tells failure from success, the inner optional tells whether a
    // newer version exists. `**offer` below unwraps both.
    ASSERT_TRUE(offer) << offer.error();
    ASSERT_TRUE(offer->has_value());
    EXPECT_EQ((*offer)->version, "1.4.0");
    EXPECT_EQ((*offer)->notes, "Fixes");
    auto done = download_and_install(settings, **offer, target());
    ASSERT_TRUE(done) << flags << ": " << done.error();
    EXPECT_EQ(slurp(target()), program);
    struct stat st {};
    ASSERT_EQ(::stat(target().c_str(), &st), 0);
    // The mask drops the file type bits. The old file was written by a plain stream without
    // execute bits, so 0755 must come from the install.
    EXPECT_EQ(st.st_mode & 0777, 0755u);
    EXPECT_EQ(leftovers(), std::vector<std::string>{"lumora"}) << "the download folder and the staged file are gone";
  }
}

TEST_F(Feed, RefusalsWriteNothing) {
  const std::string archive = zip_with("lumora", program);
  const std::string good = sign(archive);
  serve("/lumora.zip", archive);
  // The archive with another key's signature, one for other bytes, and one whose trusted comment was edited.
  const std::string other_key = sign(archive, "other.sk");
  // The right key over other bytes: the key id matches, which separates this case from the wrong
  // key above.
  const std::string other_bytes = sign(archive + "x");
  std::string edited = *base64_decode_string(good);
  // Both texts are 13 characters, so the layout of the signature file is unchanged. The signature
  // over the archive stays valid; what no longer fits is the one covering the trusted comment.
  edited.replace(edited.find("lumora update"), 13, "lumora 9.9.9!");
  // minisign's comment prints the key id without its leading zeros; the
  // message carries all sixteen digits.
  const auto id_of = [](const std::string& pk) {
    const auto from = pk.find("key ") + 4;
    std::string id = pk.substr(from, pk.find('\n', from) - from);
    // A 15-digit id gets one leading zero. The min caps the length at 16, since the unsigned
    // subtraction would otherwise wrap to a huge count.
    return std::string(16 - std::min<std::size_t>(id.size(), 16), '0') + id;
  };
  const std::string key_id = id_of(slurp(dir / "other.pk"));
  const std::string own_id = id_of(slurp(dir / "pk"));
  // The right bytes under the wrong entry name; the next archive is the reverse, the right name
  // with a script inside.
  serve("/no-exe.zip", zip_with("readme.txt", program));
  serve("/not-elf.zip", zip_with("lumora", "#!/bin/sh\n"));
  struct Case {
    const char* name;
    UpdateOffer offer;
    std::uint64_t cap;
    std::string error;
  };
  const std::string url = base + "/lumora.zip";
  // In each offer the version comes first, the URL fourth and the signature last. The two version
  // rows carry a good signature, so download_and_install must compare versions itself and not rely
  // on check_for_update. The cap of 100 is below any archive made here: the zip headers with the
  // six-letter name twice already take 110 bytes.
  const Case cases[] = {
      {"bad signature", {"1.4.0", "", "", url, other_bytes}, MAX_UPDATE_BYTES, "the update's signature does not match the archive"},
      {"wrong key id", {"1.4.0", "", "", url, other_key}, MAX_UPDATE_BYTES,
       "the update is signed with another key (key id " + key_id + ", expected " + own_id + ")"},
      {"edited trusted comment", {"1.4.0", "", "", url, base64_encode(edited)}, MAX_UPDATE_BYTES,
       "the update's trusted comment does not match its signature"},
      {"garbage signature", {"1.4.0", "", "", url, "bm90IGEgc2lnbmF0dXJl"}, MAX_UPDATE_BYTES,
       "the update's signature is not a minisign signature"},
      {"older version", {"1.3.0", "", "", url, good}, MAX_UPDATE_BYTES, "the update v1.3.0 is not newer than v1.3.1"},
      {"same version", {"1.3.1", "", "", url, good}, MAX_UPDATE_BYTES, "the update v1.3.1 is not newer than v1.3.1"},
      {"http download", {"1.4.0", "", "", "http://127.0.0.1:" + std::to_string(port) + "/lumora.zip", good},
       MAX_UPDATE_BYTES, "the update must be downloaded over https"},
      {"redirect to http", {"1.4.0", "", "", base + "/to-http", good}, MAX_UPDATE_BYTES,
       "the update must be downloaded over https"},
      {"missing archive", {"1.4.0", "", "", base + "/missing.zip", good}, MAX_UPDATE_BYTES,
       "the update could not be downloaded (HTTP 404)"},
      {"oversize download", {"1.4.0", "", "", url, good}, 100, "the update is larger than 100 bytes"},
      {"no executable", {"1.4.0", "", "", base + "/no-exe.zip", sign(zip_with("readme.txt", program))}, MAX_UPDATE_BYTES,
       "the update archive holds no `lumora` executable"},
      {"not an executable", {"1.4.0", "", "", base + "/not-elf.zip", sign(zip_with("lumora", "#!/bin/sh\n"))},
       MAX_UPDATE_BYTES, "the update's `lumora` is not an executable"},
  };
  for (const auto& c : cases) {
    // A fresh copy per case keeps a small cap from carrying over to the next row.
    UpdateRun s = settings;
    s.max_bytes = c.cap;
    auto done = download_and_install(s, c.offer, target());
    ASSERT_FALSE(done) << c.name;
    EXPECT_EQ(done.error(), c.error) << c.name;
    EXPECT_EQ(slurp(target()), "old program") << c.name;
    EXPECT_EQ(leftovers(), std::vector<std::string>{"lumora"}) << c.name;
  }
}

TEST_F(Feed, TheCheckOffersOnlyANewerVersionFromAnHttpsFeed) {
  const std::string archive = zip_with("lumora", program);
  const std::string sig = sign(archive);
  struct Case {
    const char* manifest_version;
    bool offered;
  };
  // 1.3.1-rc.1 is a pre-release and so ranks below the installed 1.3.1. 2.0.0-beta is offered
  // because its major number already decides. A leading v is accepted.
  for (const Case c : {Case{"1.0.0", false}, Case{"1.3.1", false}, Case{"1.3.1-rc.1", false}, Case{"v1.3.2", true},
                       Case{"2.0.0-beta", true}}) {
    serve("/latest.json", manifest(c.manifest_version, base + "/lumora.zip", sig));
    auto offer = check_for_update(settings);
    // Having nothing newer is a success with an empty optional, not an error.
    ASSERT_TRUE(offer) << c.manifest_version << ": " << offer.error();
    EXPECT_EQ(offer->has_value(), c.offered) << c.manifest_version;
  }
  UpdateRun http = settings;
  http.feed_url = "http://127.0.0.1:" + std::to_string(port) + "/latest.json";
  auto refused = check_for_update(http);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "the update feed must be an https address");
  // The feed itself is https here; the check also refuses the download address inside the
  // manifest, before any install is attempted.
  serve("/latest.json", manifest("1.4.0", "http://example.com/lumora.zip", sig));
  auto plain = check_for_update(settings);
  ASSERT_FALSE(plain);
  EXPECT_EQ(plain.error(), "the update must be downloaded over https");
  // One byte over the limit. Spaces alone are not valid JSON either, so the expected message
  // requires the size to be judged before parsing.
  serve("/latest.json", std::string(MAX_FEED_BYTES + 1, ' '));
  auto big = check_for_update(settings);
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error(), "the update feed is larger than " + std::to_string(MAX_FEED_BYTES) + " bytes");
  // Without the harness's anchor the local certificate is not trusted.
  ::unsetenv(TEST_HTTPS_CA_ENV);
  // Kept last in this test, because nothing sets the variable again. The comparison below covers
  // just the start of the message, as the rest depends on the TLS failure.
  auto untrusted = check_for_update(settings);
  ASSERT_FALSE(untrusted);
  EXPECT_EQ(untrusted.error().rfind("the update feed could not be fetched: ", 0), 0u) << untrusted.error();
}

TEST_F(Feed, AFolderThatIsNotWritableIsNamed) {
  const std::string archive = zip_with("lumora", program);
  serve("/lumora.zip", archive);
  // Version, address and signature are all good, which leaves the folder as the reason for
  // refusal.
  UpdateOffer offer{"1.4.0", "", "", base + "/lumora.zip", sign(archive)};
  // root may write anywhere: a folder that does not exist stands in there.
  const fs::path folder = ::geteuid() == 0 ? dir / "gone" : dir / "bin";
  // Read and execute without write: the folder can still be entered and listed, but no file can be
  // created or renamed in it.
  if (::geteuid() != 0) fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec);
  auto done = download_and_install(settings, offer, folder / "lumora");
  // Restored before the assertions, since a failing ASSERT returns at once and would leave a
  // folder whose contents cannot be deleted.
  if (::geteuid() != 0) fs::permissions(folder, fs::perms::owner_all);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error(), "cannot install the update: the folder " + folder.string() + " is not writable by this user");
  EXPECT_EQ(slurp(target()), "old program");
  EXPECT_EQ(leftovers(), std::vector<std::string>{"lumora"});
}

TEST_F(Feed, FeedbackIsOneRowWithTheKeyInItsHeaders) {
  const FeedbackHost host{"1.3.1", "linux", "6.1.0", "x86_64"};
  // Covers the clean-up of a record: surrounding whitespace is trimmed, an empty contact becomes
  // null, and the absent windowSize becomes an empty string. The host's version and system become
  // columns, its osVersion and arch go into metadata.
  auto row = feedback_row({{"category", "bug"},
                           {"message", "  It broke \n"},
                           {"email", " ann@example.org "},
                           {"discord", ""},
                           {"metadata", {{"route", "#/settings"}, {"screenSize", "1920x1080"}, {"locale", "en-GB"}}}},
                          host);
  ASSERT_TRUE(row) << row.error();
  EXPECT_EQ(*row, (json{{"category", "bug"},
                        {"message", "It broke"},
                        {"email", "ann@example.org"},
                        {"discord", nullptr},
                        {"app_version", "1.3.1"},
                        {"os", "linux"},
                        {"metadata",
                         {{"osVersion", "6.1.0"}, {"arch", "x86_64"}, {"locale", "en-GB"}, {"route", "#/settings"},
                          {"screenSize", "1920x1080"}, {"windowSize", ""}}}}));
  // The trailing slash must not end up doubled in the request path; the refused call further down
  // passes the address without one.
  ASSERT_TRUE(send_feedback({base + "/", "pk_test_key"}, *row));
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0].path, "/rest/v1/feedback");
  EXPECT_EQ(posts[0].apikey, "pk_test_key");
  EXPECT_EQ(posts[0].authorization, "Bearer pk_test_key");
  EXPECT_EQ(json::parse(posts[0].body), *row);

  // The error text is expected to come from the `message` field of the server's JSON answer, not
  // from the status code.
  post_status = 401;
  post_answer = R"({"message":"Invalid API key"})";
  auto refused = send_feedback({base, "wrong"}, *row);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Failed to submit feedback: Invalid API key");
  auto plain = send_feedback({"http://127.0.0.1:" + std::to_string(port), "k"}, *row);
  ASSERT_FALSE(plain);
  EXPECT_EQ(plain.error(), "Failed to submit feedback: the request must go over https");
}

TEST(Feedback, TheRecordIsCheckedFieldByField) {
  const FeedbackHost host{"1.3.1", "linux", "6.1.0", "x86_64"};
  struct Case {
    json record;
    std::string error;  // empty: accepted
  };
  // The email rows turn on the last label: `co` passes, while `c` and the `e` of `cd.e` are too
  // short. A message of blanks counts as empty once trimmed, and 20001 bytes is one over the
  // limit.
  const Case cases[] = {
      {{{"category", "general"}, {"message", "ok"}}, ""},
      {{{"category", "feature"}, {"message", "ok"}, {"email", "a@b.co"}}, ""},
      {{{"category", "general"}, {"message", "ok"}, {"email", "a@b.c"}}, "Invalid email address"},
      {{{"category", "general"}, {"message", "ok"}, {"email", "a@b.cd.e"}}, "Invalid email address"},
      {{{"category", "general"}, {"message", "ok"}, {"email", "a b@c.de"}}, "Invalid email address"},
      {{{"category", "general"}, {"message", "   "}}, "the feedback's `message` is empty"},
      {{{"category", "general"}}, "the feedback needs a `message`"},
      {{{"category", "praise"}, {"message", "ok"}}, "the feedback's `category` must be bug, feature or general"},
      {{{"category", "bug"}, {"message", 3}}, "the feedback's `message` must be a text"},
      {{{"category", "bug"}, {"message", std::string(20001, 'x')}}, "the feedback's `message` is longer than 20000 bytes"},
  };
  for (const auto& c : cases) {
    auto row = feedback_row(c.record, host);
    if (c.error.empty()) {
      EXPECT_TRUE(row) << c.record.dump() << ": " << row.error();
    } else {
      // Has to be an ASSERT: reading error() from an accepted row would not be valid.
      ASSERT_FALSE(row) << c.record.dump();
      EXPECT_EQ(row.error(), c.error) << c.record.dump();
    }
  }
}

TEST(Updater, VersionsCompareAsSemanticVersions) {
  struct Case {
    const char *a, *b;
    // -1, 0 or 1 for a against b; nullopt when either text is not a full three-part version.
    std::optional<int> order;
  };
  // Numbers compare by value, so 1.10.0 is above 1.3.1 and rc.10 above rc.2. A release outranks
  // its own pre-releases, a word such as alpha outranks a bare number, and anything after + is
  // ignored.
  const Case cases[] = {
      {"1.3.1", "1.3.1", 0},     {"1.4.0", "1.3.1", 1},         {"1.3.1", "1.10.0", -1}, {"v2.0.0", "1.99.99", 1},
      {"1.4.0-rc.1", "1.4.0", -1}, {"1.4.0-rc.2", "1.4.0-rc.10", -1}, {"1.4.0-alpha", "1.4.0-1", 1},
      {"1.4.0+build.7", "1.4.0", 0}, {"1.4", "1.3.1", std::nullopt}, {"1.x.0", "1.3.1", std::nullopt},
      {"", "1.3.1", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(compare_versions(c.a, c.b), c.order) << c.a << " vs " << c.b;
}

}  // namespace
}  // namespace lumora::platform
