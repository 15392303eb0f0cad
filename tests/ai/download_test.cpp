// Downloading and removing model components against the fake model server.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "ai/catalogue.hpp"
#include "ai/download.hpp"
#include "ai_test_support.hpp"
#include "base/log.hpp"
#include "support/fork_quiet.hpp"

namespace lumora::ai {
namespace {

using test::AiCommandFixture;
using test::CannedReply;
using test::read_file;
using test::write_file;

std::string sha256_hex(const std::string& bytes) {
  test::TempDir d;
  write_file(d / "f", bytes);
  int fd = ::open((d / "f").c_str(), O_RDONLY);
  auto h = sha256_of_fd(fd);
  ::close(fd);
  return *h;
}

TEST(AiDownload, InstallsAComponentAndStatusShowsIt) {
  AiCommandFixture f;
  const auto ocr = *find_component("ocr");
  f.serve_component(ocr);
  auto r = f.fx.call("ai_get_downloads");
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.value, nlohmann::json::array());
  r = f.fx.call("ai_download_component", {{"componentId", "ocr"}});
  ASSERT_TRUE(r.ok) << r.error();
  EXPECT_TRUE(r.value.is_null());
  auto done = f.wait_finished("ocr");
  ASSERT_TRUE(done);
  EXPECT_EQ(done->phase, DownloadPhase::Done) << done->error.value_or("");
  std::uint64_t total = 0;
  for (const auto& file : ocr.files) {
    EXPECT_EQ(read_file(f.data / "models/ocr" / file), "ocr/" + file + " content");
    total += ("ocr/" + file + " content").size();
  }
  EXPECT_EQ(done->receivedBytes, total);
  EXPECT_EQ(done->totalBytes, total);
  EXPECT_EQ(done->currentFile, "dict.txt");
  EXPECT_FALSE(std::filesystem::exists(f.data / "models/.ocr.staging"));
  r = f.fx.call("ai_get_downloads");
  ASSERT_EQ(r.value.size(), 1u);
  EXPECT_EQ(r.value[0], nlohmann::json::parse(to_json(*done).dump()));
  EXPECT_EQ(to_json(*done).dump(), R"({"componentId":"ocr","phase":"done","receivedBytes":)" + std::to_string(total) +
                                   R"(,"totalBytes":)" + std::to_string(total) +
                                   R"(,"currentFile":"dict.txt","error":null})");
  r = f.fx.call("ai_get_status");
  EXPECT_TRUE(r.value["components"][2]["installed"].get<bool>());
  // The component's folder is the user's own.
  struct stat st{};
  ASSERT_EQ(::stat((f.data / "models/ocr").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 077, 0u);
}

TEST(AiDownload, EachBadAnswerFailsOnlyThatDownloadWithAClearText) {
  struct Case {
    const char* name;
    CannedReply reply;
    std::string expected_prefix;  // after the address of rec.onnx is filled in
    bool part_left;
  };
  std::vector<Case> cases;
  {
    CannedReply r;
    r.status = 404, r.reason = "Not Found", r.body = "gone";
    cases.push_back({"404", r, "download {url}: HTTP 404 Not Found", false});
  }
  {
    CannedReply r;
    r.status = 500, r.reason = "Internal Server Error";
    cases.push_back({"500", r, "download {url}: HTTP 500 Internal Server Error", false});
  }
  {
    CannedReply r;
    r.status = 299, r.reason = "Odd";
    r.body = "odd but fine";
    cases.push_back({"299 is success", r, "", false});
  }
  {
    CannedReply r;
    r.body = std::string(1000, 'x');
    r.close_after = 300;
    cases.push_back({"early close", r, "stream {url}: ", false});
  }
  {
    CannedReply r;
    r.body = std::string(1000, 'x');
    r.send_length = false;
    cases.push_back({"no length", r, "download {url}: the server did not announce the file's length", false});
  }
  {
    CannedReply r;
    r.body = std::string(1000, 'x');
    r.send_length = false;
    r.close_after = 500;  // cut off halfway: nothing tells it from a whole file but a length
    cases.push_back({"cut off without a length", r, "download {url}: the server did not announce the file's length", false});
  }
  {
    CannedReply r;
    r.status = 302, r.reason = "Found";
    r.headers = {"Location: file:///etc/passwd"};
    cases.push_back({"redirect to file:", r, "request {url}: ", false});
  }
  {
    CannedReply r;
    r.status = 418;
    r.reason = "Teapot";
    cases.push_back({"standard phrase, not the server's", r, "download {url}: HTTP 418 I'm a teapot", false});
  }
  {
    CannedReply r;
    r.status = 599;
    r.reason = "Whatever";
    cases.push_back({"unknown code", r, "download {url}: HTTP 599 <unknown status code>", false});
  }
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    AiCommandFixture f;
    const auto ocr = *find_component("ocr");
    f.serve_component(ocr);
    write_file(f.data / "models/ocr/det.onnx", "old det");  // an earlier, partial installation
    f.server.set("/ocr/rec.onnx", c.reply);
    ASSERT_TRUE(f.fx.call("ai_download_component", {{"componentId", "ocr"}}).ok);
    auto rec = f.wait_finished("ocr");
    ASSERT_TRUE(rec);
    if (c.expected_prefix.empty()) {
      EXPECT_EQ(rec->phase, DownloadPhase::Done) << rec->error.value_or("");
      continue;
    }
    std::string expected = c.expected_prefix;
    expected.replace(expected.find("{url}"), 5, f.url_of(ocr, "rec.onnx"));
    EXPECT_EQ(rec->phase, DownloadPhase::Error);
    ASSERT_TRUE(rec->error);
    EXPECT_EQ(rec->error->rfind(expected, 0), 0u) << *rec->error;
    EXPECT_EQ(rec->currentFile, "rec.onnx");
    const auto staging = f.data / "models/.ocr.staging";
    EXPECT_EQ(read_file(staging / "det.onnx"), "ocr/det.onnx content");
    EXPECT_EQ(std::filesystem::exists(staging / "rec.onnx.part"), c.part_left);
    EXPECT_FALSE(std::filesystem::exists(staging / "rec.onnx"));
    EXPECT_EQ(read_file(f.data / "models/ocr/det.onnx"), "old det");  // installed folder untouched
    EXPECT_FALSE(component_installed(ocr, f.data));
  }
}

TEST(AiDownload, FollowsAnHttpRedirect) {
  AiCommandFixture f;
  const auto ocr = *find_component("ocr");
  f.serve_component(ocr);
  CannedReply moved;
  moved.status = 302, moved.reason = "Found";
  moved.headers = {"Location: /elsewhere/det.onnx"};
  f.server.set("/ocr/det.onnx", moved);
  CannedReply there;
  there.body = "moved det";
  f.server.set("/elsewhere/det.onnx", there);
  ASSERT_TRUE(f.fx.call("ai_download_component", {{"componentId", "ocr"}}).ok);
  auto rec = f.wait_finished("ocr");
  ASSERT_TRUE(rec);
  ASSERT_EQ(rec->phase, DownloadPhase::Done) << rec->error.value_or("");
  EXPECT_EQ(read_file(f.data / "models/ocr/det.onnx"), "moved det");
  EXPECT_EQ(rec->receivedBytes, rec->totalBytes);
}

// A byte now and then is a stall too: the rate over the window decides.
TEST(AiDownload, ATricklingBodyFailsByItsRate) {
  auto settings = AiCommandFixture::test_settings();
  settings.stall_bytes_per_second = 1024;
  settings.stall_window_seconds = 2;
  AiCommandFixture f(settings);
  const auto ocr = *find_component("ocr");
  f.serve_component(ocr);
  CannedReply trickle;
  trickle.body = std::string(400, 't');
  trickle.piece = 1;
  trickle.pause = std::chrono::milliseconds(100);
  f.server.set("/ocr/det.onnx", trickle);
  ASSERT_TRUE(f.fx.call("ai_download_component", {{"componentId", "ocr"}}).ok);
  auto rec = f.wait_finished("ocr");
  ASSERT_TRUE(rec);
  EXPECT_EQ(rec->phase, DownloadPhase::Error);
  EXPECT_EQ(rec->error.value_or("").rfind("stream " + f.url_of(ocr, "det.onnx") + ": ", 0), 0u) << rec->error.value_or("");
  EXPECT_LT(rec->receivedBytes, 400u);
  EXPECT_FALSE(std::filesystem::exists(f.data / "models/.ocr.staging/det.onnx.part"));
  EXPECT_FALSE(component_installed(ocr, f.data));
}

// A mirror set in LUMORA_AI_MODELS_BASE_URL on loopback is reached with
// loopback refused everywhere else.
TEST(AiDownload, ALoopbackMirrorTheUserConfiguredIsReached) {
  AiCommandFixture f;
  files::set_address_policy({});
  const auto ocr = *find_component("ocr");
  f.serve_component(ocr);
  ASSERT_TRUE(f.fx.call("ai_download_component", {{"componentId", "ocr"}}).ok);
  auto rec = f.wait_finished("ocr");
  ASSERT_TRUE(rec);
  EXPECT_EQ(rec->phase, DownloadPhase::Done) << rec->error.value_or("");
  EXPECT_TRUE(component_installed(ocr, f.data));
}

TEST(AiDownload, ABodyLongerThanAnnouncedNeverOverflowsTheFile) {
  AiCommandFixture f;
  const auto ocr = *find_component("ocr");
  f.serve_component(ocr);
  CannedReply r;
  r.body = std::string(100, 'a') + std::string(50, 'b');
  r.declared_length = 100;
  f.server.set("/ocr/dict.txt", r);
  ASSERT_TRUE(f.fx.call("ai_download_component", {{"componentId", "ocr"}}).ok);
  auto rec = f.wait_finished("ocr");
  ASSERT_TRUE(rec);
  // The client reads what the length announced and no byte more.
  ASSERT_EQ(rec->phase, DownloadPhase::Done) << rec->error.value_or("");
  EXPECT_EQ(read_file(f.data / "models/ocr/dict.txt"), std::string(100, 'a'));
}

TEST(AiDownload, CancelDuringASlowBodyRemovesOnlyTheCurrentPart) {
  AiCommandFixture f;
  const auto ocr = *find_component("ocr");
  f.serve_component(ocr);
  CannedReply slow;
  slow.body = std::string(400 * 1024, 's');
  slow.piece = 1024;
  slow.pause = std::chrono::milliseconds(5);
  f.server.set("/ocr/rec.onnx", slow);
  std::vector<std::string> logged;
  log::set_test_sink([&](log::Level, std::string_view, std::string_view m) { logged.emplace_back(m); });
  ASSERT_TRUE(f.fx.call("ai_download_component", {{"componentId", "ocr"}}).ok);
  ASSERT_TRUE(f.wait_record("ocr", [](const DownloadProgress& r) {
    return r.currentFile == "rec.onnx" && r.receivedBytes > 40000;
  }));
  // A second request while it runs starts nothing.
  ASSERT_TRUE(f.fx.call("ai_download_component", {{"componentId", "ocr"}}).ok);
  ASSERT_TRUE(f.fx.call("ai_cancel_download", {{"componentId", "ocr"}}).ok);
  auto rec = f.wait_finished("ocr");
  log::set_test_sink({});
  ASSERT_TRUE(rec);
  EXPECT_EQ(rec->phase, DownloadPhase::Cancelled);
  EXPECT_FALSE(rec->error);
  EXPECT_GT(rec->receivedBytes, 40000u);
  EXPECT_EQ(f.server.hits("/ocr/rec.onnx"), 1);
  const auto staging = f.data / "models/.ocr.staging";
  EXPECT_TRUE(std::filesystem::exists(staging / "det.onnx"));
  EXPECT_FALSE(std::filesystem::exists(staging / "rec.onnx.part"));
  for (const auto& m : logged) EXPECT_EQ(m.find("download ocr failed"), std::string::npos) << m;
  // Cancelling again, or a component never downloaded, changes nothing.
  ASSERT_TRUE(f.fx.call("ai_cancel_download", {{"componentId", "ocr"}}).ok);
  ASSERT_TRUE(f.fx.call("ai_cancel_download", {{"componentId", "captions"}}).ok);
  EXPECT_EQ(f.fx.call("ai_get_downloads").value.size(), 1u);
}

TEST(AiDownload, AStalledBodyFailsAndCanBeCancelled) {
  {
    auto settings = AiCommandFixture::test_settings();
    settings.stall_window_seconds = 1;
    AiCommandFixture f(settings);
    const auto ocr = *find_component("ocr");
    f.serve_component(ocr);
    CannedReply stall;
    stall.body = std::string(1000, 'z');
    stall.stall_after = 10;
    f.server.set("/ocr/det.onnx", stall);
    ASSERT_TRUE(f.fx.call("ai_download_component", {{"componentId", "ocr"}}).ok);
    auto rec = f.wait_finished("ocr");
    ASSERT_TRUE(rec);
    EXPECT_EQ(rec->phase, DownloadPhase::Error);
    EXPECT_EQ(rec->error.value_or("").rfind("stream " + f.url_of(ocr, "det.onnx") + ": ", 0), 0u)
        << rec->error.value_or("");
  }
  {
    AiCommandFixture f;  // the stall limit far away: only the cancel can end it
    const auto ocr = *find_component("ocr");
    f.serve_component(ocr);
    CannedReply stall;
    stall.body = std::string(1000, 'z');
    stall.stall_after = 10;
    f.server.set("/ocr/det.onnx", stall);
    ASSERT_TRUE(f.fx.call("ai_download_component", {{"componentId", "ocr"}}).ok);
    ASSERT_TRUE(f.wait_record("ocr", [](const DownloadProgress& r) { return r.receivedBytes == 10; }));
    ASSERT_TRUE(f.fx.call("ai_cancel_download", {{"componentId", "ocr"}}).ok);
    auto rec = f.wait_finished("ocr");
    ASSERT_TRUE(rec);
    EXPECT_EQ(rec->phase, DownloadPhase::Cancelled);
  }
}

TEST(AiDownload, TheRuntimeIsInstalledOnlyWithItsDigest) {
  const std::string library = "pretend this is the runtime library";
  for (bool good : {false, true}) {
    SCOPED_TRACE(good);
    auto settings = AiCommandFixture::test_settings();
    settings.runtime_sha256 = good ? sha256_hex(library) : sha256_hex("another build");
    AiCommandFixture f(settings);
    const auto rt = *find_component("runtime");
    CannedReply r;
    r.body = library;
    f.server.set("/runtime/linux-x64/libonnxruntime.so.1", r);
    ASSERT_TRUE(f.fx.call("ai_download_component", {{"componentId", "runtime"}}).ok);
    auto rec = f.wait_finished("runtime");
    ASSERT_TRUE(rec);
    const auto staging = f.data / "models/.runtime.staging";
    if (good) {
      EXPECT_EQ(rec->phase, DownloadPhase::Done) << rec->error.value_or("");
      EXPECT_EQ(read_file(f.data / "models/runtime/libonnxruntime.so.1"), library);
      EXPECT_TRUE(f.fx.call("ai_get_status").value["runtimeInstalled"].get<bool>());
    } else {
      EXPECT_EQ(rec->phase, DownloadPhase::Error);
      EXPECT_NE(rec->error.value_or("").find("libonnxruntime.so.1: the downloaded file does not match"),
                std::string::npos)
          << rec->error.value_or("");
      EXPECT_FALSE(std::filesystem::exists(staging / "libonnxruntime.so.1.part"));
      EXPECT_FALSE(std::filesystem::exists(staging / "libonnxruntime.so.1"));
      EXPECT_FALSE(onnx_runtime_installed(f.data));
    }
  }
}

TEST(AiDownload, ReplacingAComponentKeepsTheUsersGeneralTags) {
  AiCommandFixture f;
  const auto emb = *find_component("embeddings");
  f.serve_component(emb);
  write_file(f.data / "models/embeddings/vision_model.onnx", "old");
  write_file(f.data / "models/embeddings/no_longer_listed.bin", "stale");
  write_file(f.data / "models/embeddings/general_tags.txt", "cat\ndog\n");
  write_file(f.data / "models/.embeddings.staging/leftover.part", "from a crash");
  ASSERT_TRUE(f.fx.call("ai_download_component", {{"componentId", "embeddings"}}).ok);
  auto rec = f.wait_finished("embeddings");
  ASSERT_TRUE(rec);
  ASSERT_EQ(rec->phase, DownloadPhase::Done) << rec->error.value_or("");
  const auto dir = f.data / "models/embeddings";
  EXPECT_EQ(read_file(dir / "vision_model.onnx"), "embeddings/vision_model.onnx content");
  EXPECT_EQ(read_file(dir / "general_tags.txt"), "cat\ndog\n");
  EXPECT_FALSE(std::filesystem::exists(dir / "no_longer_listed.bin"));
  EXPECT_FALSE(std::filesystem::exists(dir / "leftover.part"));
  EXPECT_FALSE(std::filesystem::exists(f.data / "models/.embeddings.staging"));
}

TEST(AiDownload, CredentialsAndQueriesNeverReachTheRecord) {
  AiCommandFixture f;
  test::ScopedEnv base("LUMORA_AI_MODELS_BASE_URL",
                       "http://mirror-user:s3cret@127.0.0.1:" + f.server.base().substr(f.server.base().rfind(':') + 1));
  ASSERT_TRUE(f.fx.call("ai_download_component", {{"componentId", "ocr"}}).ok);  // nothing served: 404
  auto rec = f.wait_finished("ocr");
  ASSERT_TRUE(rec);
  ASSERT_TRUE(rec->error);
  EXPECT_EQ(rec->error->find("s3cret"), std::string::npos) << *rec->error;
  EXPECT_EQ(rec->error->find("mirror-user"), std::string::npos) << *rec->error;
  EXPECT_EQ(files::redact_url("https://u:p@host.example:8443/a/b?token=1#x"), "https://host.example:8443/a/b");
  EXPECT_EQ(files::redact_url("not a url?secret"), "not a url");
}

// A local https server whose certificate nobody signed: openssl's own test
// server, started for this test and stopped by its process id.
class SelfSignedServer {
 public:
  explicit SelfSignedServer(const std::filesystem::path& root) {
    const auto cert = root / "cert.pem", key = root / "key.pem";
    const std::string make = "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1 "
                             "-subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 -keyout '" +
                             key.string() + "' -out '" + cert.string() + "' >/dev/null 2>&1";
    if (std::system(make.c_str()) != 0) return;
    // A free port: bound, read, released for the server.
    const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(probe, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::getsockname(probe, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      ::close(probe);
      return;
    }
    port_ = ntohs(addr.sin_port);
    ::close(probe);
    const std::string accept = "127.0.0.1:" + std::to_string(port_);
    pid_ = ::lumora::test::fork_quiet();
    if (pid_ == 0) {
      if (::chdir(root.c_str()) != 0) ::_exit(127);
      const int null = ::open("/dev/null", O_RDWR);
      ::dup2(null, 0), ::dup2(null, 1), ::dup2(null, 2);
      ::execlp("openssl", "openssl", "s_server", "-quiet", "-WWW", "-accept", accept.c_str(), "-cert",
               cert.c_str(), "-key", key.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    for (int i = 0; i < 100 && !accepting(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ~SelfSignedServer() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  SelfSignedServer(const SelfSignedServer&) = delete;
  SelfSignedServer& operator=(const SelfSignedServer&) = delete;
  bool ready() const { return pid_ > 0 && accepting(); }
  std::string base() const { return "https://127.0.0.1:" + std::to_string(port_); }

 private:
  bool accepting() const {
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port_);
    const bool ok = ::connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(s);
    return ok;
  }
  pid_t pid_ = -1;
  std::uint16_t port_ = 0;
};

TEST(AiDownload, AnHttpsServerWithAnUnsignedCertificateIsRefused) {
  AiCommandFixture f;
  test::TempDir www;
  const auto ocr = *find_component("ocr");
  for (const auto& file : ocr.files) write_file(www / ocr.remote_folder / file, "model bytes");
  SelfSignedServer server(www.path());
  ASSERT_TRUE(server.ready()) << "openssl s_server did not start";
  test::ScopedEnv base("LUMORA_AI_MODELS_BASE_URL", server.base());
  ASSERT_TRUE(f.fx.call("ai_download_component", {{"componentId", "ocr"}}).ok);
  auto rec = f.wait_finished("ocr");
  ASSERT_TRUE(rec);
  EXPECT_EQ(rec->phase, DownloadPhase::Error);
  EXPECT_NE(rec->error.value_or("").find("certificate"), std::string::npos) << rec->error.value_or("");
  EXPECT_FALSE(component_installed(ocr, f.data));
}

TEST(AiDownload, UnknownComponentMakesNoRecord) {
  AiCommandFixture f;
  auto r = f.fx.call("ai_download_component", {{"componentId", "nope"}});
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error(), "unknown component: nope");
  r = f.fx.call("ai_download_component", {{"componentId", "../../etc"}});
  EXPECT_EQ(r.error(), "unknown component: ../../etc");
  EXPECT_EQ(f.fx.call("ai_get_downloads").value, nlohmann::json::array());
  r = f.fx.call("ai_download_component", nlohmann::json::object());
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.error().find("componentId"), std::string::npos) << r.error();
}

TEST(AiDownload, AFailureMarksOnlyItsOwnDownload) {
  DownloadState state;
  auto first = begin_download(state, "ocr");
  ASSERT_TRUE(first);
  EXPECT_FALSE(begin_download(state, "ocr"));  // still downloading
  DownloadProgress done;
  done.componentId = "ocr";
  done.generation = *first;
  done.phase = DownloadPhase::Done;
  record_download_progress(state, done);
  auto second = begin_download(state, "ocr");
  ASSERT_TRUE(second);
  mark_download_failed(state, "ocr", *first, "late failure of the first");
  record_download_progress(state, done);  // a late publish of the first download
  auto list = list_downloads(state);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].phase, DownloadPhase::Downloading);
  EXPECT_EQ(list[0].generation, *second);
  mark_download_failed(state, "ocr", *second, "create staging dir: denied");
  list = list_downloads(state);
  EXPECT_EQ(list[0].phase, DownloadPhase::Error);
  EXPECT_EQ(list[0].error.value_or(""), "create staging dir: denied");
}

TEST(AiDeleteComponent, RefusesAndRemovesAsListed) {
  AiCommandFixture f;
  auto del = [&](const std::string& id) { return f.fx.call("ai_delete_component", {{"componentId", id}}); };
  f.ai_state().running->store(true);
  EXPECT_EQ(del("ocr").error(), "stop tagging before deleting models");
  EXPECT_EQ(del("runtime").error(), "stop tagging before deleting models");
  f.ai_state().running->store(false);
  write_file(f.data / "models/runtime/libonnxruntime.so.1", "lib");
  EXPECT_EQ(del("runtime").error(), "the tagging engine can't be removed while the app is running");
  EXPECT_TRUE(onnx_runtime_installed(f.data));
  EXPECT_EQ(del("Ocr").error(), "unknown component: Ocr");

  // Not installed: answered null; the leftover staging folder and the record go.
  write_file(f.data / "models/.captions.staging/x.part", "p");
  ASSERT_TRUE(begin_download(f.downloads(), "captions"));
  mark_download_failed(f.downloads(), "captions", list_downloads(f.downloads())[0].generation, "boom");
  auto r = del("captions");
  EXPECT_TRUE(r.ok) << r.error();
  EXPECT_FALSE(std::filesystem::exists(f.data / "models/.captions.staging"));
  EXPECT_EQ(f.fx.call("ai_get_downloads").value, nlohmann::json::array());

  write_file(f.data / "models/ocr/det.onnx", "d");
  EXPECT_TRUE(del("ocr").ok);
  EXPECT_FALSE(std::filesystem::exists(f.data / "models/ocr"));
}

}  // namespace
}  // namespace lumora::ai
