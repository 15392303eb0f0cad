// The runtime loader with fake libraries, and sessions on the real runtime
// (the library scripts/setup installs) with generated models.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "ai/catalogue.hpp"
#include "ai/runtime.hpp"
#include "ai_test_support.hpp"

namespace lumora::ai {
namespace {

using test::write_file;

const std::filesystem::path MODELS = test::test_models_dir();

using test::install_runtime;
using test::real_runtime;

// Major and minor count as numbers: 1.9.9 fails because 9 is below 23, though as text it would
// sort after 1.23, and 2.0.0 passes despite its minor of 0. A minor number is required, so "1" and
// "1.x" fail, while a missing patch number or a suffix after it does no harm.
TEST(AiRuntimeVersion, AcceptsOneTwentyThreeAndLaterIncludingTwo) {
  struct Case {
    const char* text;
    bool ok;
  } cases[] = {{"1.22.4", false}, {"1.23.0", true}, {"1.30.0", true}, {"2.0.0", true}, {"2.1", true},
               {"1.9.9", false},  {"0.99.0", false}, {"", false},     {"abc", false},  {"1", false},
               {"1.23.0-rc1", true}, {"1.x", false}};
  for (const auto& c : cases) EXPECT_EQ(runtime_version_supported(c.text), c.ok) << c.text;
}

TEST(AiRuntimeLoader, RefusesFakesWithTheLoaderTexts) {
  const std::filesystem::path fakes = test::ai_build_dir();
  struct Case {
    const char* name;
    std::function<void(const test::TempDir&)> make;
    // Only the part that tells the cases apart; the shared beginning and ending are checked in the
    // loop.
    std::string expected;  // a part of the loader's text
  };
  std::vector<Case> cases = {
      {"1.22.4", [&](const test::TempDir& d) { install_runtime(d, fakes / "fake_ort_old.so"); },
       "is version 1.22.4; version 1.23 or later is required"},
      {"2.0.0 passes the version check",
       [&](const test::TempDir& d) { install_runtime(d, fakes / "fake_ort_new.so"); },
       "(version 2.0.0) offers no API version 23"},
      {"no OrtGetApiBase", [&](const test::TempDir& d) { install_runtime(d, fakes / "fake_ort_noexport.so"); },
       "has no OrtGetApiBase export"},
      {"a text file",
       [&](const test::TempDir& d) {
         // The install sets up the folder and file first, then the text overwrites the library in
         // place, so the case gets as far as the attempt to load it.
         install_runtime(d, fakes / "fake_ort_old.so");
         write_file(runtime_library_path(d.path()), "just text\n");
       },
       "cannot be loaded as a library"},
      {"group-writable folder",
       [&](const test::TempDir& d) {
         // Mode 0770 lets the group write to the folder that holds the library, which is enough
         // for a refusal whatever the file contains.
         install_runtime(d, fakes / "fake_ort_current.so");
         ::chmod(runtime_library_path(d.path()).parent_path().c_str(), 0770);
       },
       "is writable by other users"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    c.make(dir);
    // Each case needs its own cell, because a cell keeps its first answer. With no digest given,
    // the refusals come from the other checks.
    RuntimeCell cell({std::nullopt, true});
    auto s = cell.ensure(dir.path());
    ASSERT_FALSE(s.ok());
    const std::string lib = runtime_library_path(dir.path()).string();
    // The text has three parts: a fixed beginning with the library path, the reason, and the
    // advice to download again and restart.
    EXPECT_EQ(s.error().rfind("failed to load the tagging engine (" + lib + "): ", 0), 0u) << s.error();
    EXPECT_NE(s.error().find(c.expected), std::string::npos) << s.error();
    EXPECT_NE(s.error().find(". Re-download it from the Auto Tagger page, then restart the app."), std::string::npos);
    EXPECT_EQ(cell.ensure(dir.path()).error(), s.error());  // no retry
  }
}

TEST(AiRuntimeLoader, NotInstalledStaysTheAnswerForTheCell) {
  test::TempDir dir;
  // A directory at the library's path counts as not installed, so existence alone is not enough.
  std::filesystem::create_directories(runtime_library_path(dir.path()));  // a folder under the name
  RuntimeCell cell({std::nullopt, true});
  const std::string text = "The tagging engine is not installed. Download it from the Auto Tagger page first.";
  EXPECT_EQ(cell.ensure(dir.path()).error(), text);
  // The empty folder has to go before a file can take its name. The cell still gives its first
  // answer afterwards, so a new install needs a new cell.
  std::filesystem::remove(runtime_library_path(dir.path()));
  install_runtime(dir, test::ai_build_dir() / "fake_ort_current.so");
  EXPECT_EQ(cell.ensure(dir.path()).error(), text);
}

TEST(AiRuntimeLoader, TheDigestIsCheckedOnTheFileLoaded) {
  test::TempDir dir;
  install_runtime(dir, test::ai_build_dir() / "fake_ort_old.so");
  // Without a digest this same library is refused for its version. Getting the digest text instead
  // shows that the digest is compared before the version is judged.
  RuntimeCell cell({std::string(64, '0'), true});
  auto s = cell.ensure(dir.path());
  ASSERT_FALSE(s.ok());
  EXPECT_NE(s.error().find("does not match the expected tagging engine"), std::string::npos) << s.error();
}

TEST(AiRuntimeLoader, TwoFirstCallersLoadOnce) {
  test::TempDir dir;
  install_runtime(dir, test::ai_build_dir() / "fake_ort_old.so");
  RuntimeCell cell({std::nullopt, true});
  // Each thread writes only its own string, and both are joined before the comparison, so the
  // strings need no lock.
  std::string a, b;
  std::thread t1([&] { a = cell.ensure(dir.path()).error(); });
  std::thread t2([&] { b = cell.ensure(dir.path()).error(); });
  t1.join();
  t2.join();
  EXPECT_EQ(a, b);
  EXPECT_FALSE(a.empty());
}

// Two processors are left free, but the count does not go below two: 8 gives 6 and 64 gives 62,
// while 3 would give 1 and is raised to 2.
TEST(AiRuntime, ThreadCountLeavesTwoProcessors) {
  EXPECT_EQ(inference_thread_count_for(8), 6);
  EXPECT_EQ(inference_thread_count_for(3), 2);
  EXPECT_EQ(inference_thread_count_for(1), 2);
  EXPECT_EQ(inference_thread_count_for(64), 62);
}

TEST(AiRuntime, TheRealLibraryLoadsAndRunsAGeneratedModel) {
  OrtRuntime& rt = real_runtime();
  EXPECT_EQ(rt.version(), "1.30.0");
  auto session = create_session_with(rt, MODELS / "tagger.onnx", 0);
  ASSERT_TRUE(session) << session.error();
  EXPECT_EQ(session->input_names(), std::vector<std::string>{"pixel_values"});
  EXPECT_EQ(session->output_names(), std::vector<std::string>{"logits"});
  // Channel means (1, 2, 3) through the label weights.
  std::vector<float> image(3 * 4 * 4);
  // The tensor is laid out plane by plane, 16 values a channel: channel 2 fills indexes 32 to 47
  // with 3.
  for (int c = 0; c < 3; ++c)
    for (int i = 0; i < 16; ++i) image[c * 16 + i] = static_cast<float>(c + 1);
  // The last field is a size in bytes, not elements: 48 floats take 192.
  auto out = session->run({{"pixel_values", ort::ELEMENT_FLOAT, {1, 3, 4, 4}, image.data(), image.size() * 4}});
  ASSERT_TRUE(out) << out.error();
  auto logits = extract_f32_output(*out, out->find("logits"));
  ASSERT_TRUE(logits) << logits.error();
  EXPECT_EQ(logits->shape, (std::vector<std::int64_t>{1, 4}));
  ASSERT_EQ(logits->values.size(), 4u);
  EXPECT_FLOAT_EQ(logits->values[0], 1.0f);  // mean of channel 0 x 1
  EXPECT_FLOAT_EQ(logits->values[1], 4.0f);  // channel 1 x 2
  EXPECT_FLOAT_EQ(logits->values[2], 9.0f);  // channel 2 x 3
  EXPECT_FLOAT_EQ(logits->values[3], 4.0f);  // channel 0 x 4
  // The same output reached by position instead of by name, and as bare values without a shape.
  auto values = extract_f32_values(*out, out->at(0));
  ASSERT_TRUE(values);
  EXPECT_EQ(values->size(), 4u);
}

TEST(AiRuntime, IntegerAndBooleanInputsAndEmptyTensors) {
  OrtRuntime& rt = real_runtime();
  auto session = create_session_with(rt, MODELS / "tokens.onnx", 2);
  ASSERT_TRUE(session) << session.error();
  std::vector<std::int64_t> ids = {1, 2, 3, 10, 20, 30};
  // A plain bool gives the one byte of addressable memory that the tensor needs; a
  // std::vector<bool> packs its elements and has no such pointer.
  bool flag = true;
  auto out = session->run({{"input_ids", ort::ELEMENT_INT64, {2, 3}, ids.data(), ids.size() * 8},
                           {"flag", ort::ELEMENT_BOOL, {1}, &flag, 1}});
  ASSERT_TRUE(out) << out.error();
  auto sums = extract_f32_output(*out, out->at(0));
  ASSERT_TRUE(sums) << sums.error();
  EXPECT_EQ(sums->shape, (std::vector<std::int64_t>{2, 1}));
  // The row sums are 6 and 60, and the true flag adds one to each.
  EXPECT_FLOAT_EQ(sums->values[0], 7.0f);
  EXPECT_FLOAT_EQ(sums->values[1], 61.0f);
  // Zero rows: a zero-size tensor still runs.
  out = session->run({{"input_ids", ort::ELEMENT_INT64, {0, 3}, nullptr, 0}, {"flag", ort::ELEMENT_BOOL, {1}, &flag, 1}});
  ASSERT_TRUE(out) << out.error();
  sums = extract_f32_output(*out, out->at(0));
  ASSERT_TRUE(sums) << sums.error();
  // No rows in gives a successful result with no values, which callers must tell apart from an
  // error.
  EXPECT_TRUE(sums->values.empty());
}

TEST(AiRuntime, BrokenModelsGiveTheirTexts) {
  OrtRuntime& rt = real_runtime();
  const auto missing = MODELS / "nope.onnx";
  auto s = create_session_with(rt, missing, 2);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error(), "load model " + missing.string() + ": File at `" + missing.string() + "` does not exist");

  s = create_session_with(rt, MODELS / "not_a_model.onnx", 2);
  ASSERT_FALSE(s);
  // Here only the beginning is fixed; the reason that follows is left open.
  EXPECT_EQ(s.error().rfind("load model " + (MODELS / "not_a_model.onnx").string() + ": ", 0), 0u) << s.error();

  test::TempDir dir;
  // The path exists but is a directory, so this takes a different route from the missing file
  // above and must still end in an error value.
  std::filesystem::create_directories(dir / "folder.onnx");
  s = create_session_with(rt, dir / "folder.onnx", 2);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().rfind("load model ", 0), 0u);

  auto none = create_session_with(rt, MODELS / "no_inputs.onnx", 2);
  ASSERT_TRUE(none) << none.error();
  // A model without inputs loads successfully, so code that takes input_names()[0] has to check
  // for an empty list first.
  EXPECT_TRUE(none->input_names().empty());

  std::vector<float> image(3 * 2 * 2, 0.5f);
  // Reused for three models below. It is built on the data pointer of image, so image must stay
  // alive and keep its size until the last of those runs.
  const std::vector<TensorInput> in = {{"pixel_values", ort::ELEMENT_FLOAT, {1, 3, 2, 2}, image.data(), image.size() * 4}};
  auto wrong = create_session_with(rt, MODELS / "tagger_int64.onnx", 2);
  ASSERT_TRUE(wrong) << wrong.error();
  auto out = wrong->run(in);
  ASSERT_TRUE(out) << out.error();
  // Loading and running both succeed for a model with integer logits; the wrong element type is
  // first reported when floats are extracted.
  auto f32 = extract_f32_output(*out, out->find("logits"));
  ASSERT_FALSE(f32);
  EXPECT_EQ(f32.error().rfind("extract f32 tensor: ", 0), 0u);

  auto no_logits = create_session_with(rt, MODELS / "tagger_no_logits.onnx", 2);
  ASSERT_TRUE(no_logits);
  out = no_logits->run(in);
  ASSERT_TRUE(out);
  // An unknown name gives a null pointer, and the extraction turns that into an error, so find()
  // can be passed straight to it without a check in between.
  EXPECT_EQ(out->find("logits"), nullptr);
  EXPECT_FALSE(extract_f32_output(*out, out->find("logits")));

  auto short_out = create_session_with(rt, MODELS / "tagger_short.onnx", 2);
  ASSERT_TRUE(short_out);
  out = short_out->run(in);
  ASSERT_TRUE(out);
  auto v = extract_f32_values(*out, out->find("logits"));
  ASSERT_TRUE(v);
  // Extraction does not compare the length with the number of labels, so a caller that expects
  // more values must check size() before indexing.
  EXPECT_EQ(v->size(), 2u);  // the view ends where the tensor ends

  // A wrong input: the runtime's own text, for the caller to prefix.
  auto tagger = create_session_with(rt, MODELS / "tagger.onnx", 2);
  ASSERT_TRUE(tagger);
  // Twelve elements match the 1 x 3 x 2 x 2 shape, so the element type is the only thing wrong
  // with this input.
  std::vector<std::int64_t> ids(12, 1);
  auto bad = tagger->run({{"pixel_values", ort::ELEMENT_INT64, {1, 3, 2, 2}, ids.data(), ids.size() * 8}});
  ASSERT_FALSE(bad);
  EXPECT_FALSE(bad.error().empty());
}

}  // namespace
}  // namespace lumora::ai

namespace lumora::ai {
namespace {

// Takes the real library through the whole path: served by the fixture's server, fetched by the
// download command, then loaded by a cell and used for a model.
TEST(AiEndToEnd, DownloadedRuntimeLoadsAndRunsAModel) {
  const auto lib = test::test_runtime_library();
  // A library that is not there fails the test with a hint and does not skip it.
  ASSERT_TRUE(std::filesystem::exists(lib)) << "run scripts/setup";
  auto settings = test::AiCommandFixture::test_settings();
  // The digest has to be in the settings before the fixture is built from them.
  settings.runtime_sha256 = expected_runtime_sha256();
  test::AiCommandFixture f(settings);
  test::CannedReply r;
  r.body = test::read_file(lib);
  // The reply must be in place before the command below starts the download.
  f.server.set("/runtime/linux-x64/libonnxruntime.so.1", r);
  // A successful call only means that the download was accepted; its outcome comes from the record
  // that wait_finished returns.
  ASSERT_TRUE(f.fx.call("ai_download_component", {{"componentId", "runtime"}}).ok);
  auto rec = f.wait_finished("runtime");
  ASSERT_TRUE(rec);
  ASSERT_EQ(rec->phase, DownloadPhase::Done) << rec->error.value_or("");
  EXPECT_TRUE(f.fx.call("ai_get_status").value["runtimeInstalled"].get<bool>());
  // The cell the commands use, with the build's digest, on the downloaded file.
  RuntimeCell cell({expected_runtime_sha256(), true});
  auto loaded = cell.ensure(f.data);
  ASSERT_TRUE(loaded.ok()) << loaded.error();
  // The runtime pointer is used only after ensure() has succeeded.
  auto session = create_session_with(*cell.runtime(), MODELS / "tagger.onnx", inference_thread_count());
  ASSERT_TRUE(session) << session.error();
  // An 8 x 8 picture, where the earlier test fed this model 4 x 4: the side is not fixed. Every
  // value is 0.25, so the first logit is the channel 0 mean times its weight of 1, again 0.25.
  std::vector<float> image(3 * 8 * 8, 0.25f);
  auto out = session->run({{session->input_names()[0], ort::ELEMENT_FLOAT, {1, 3, 8, 8}, image.data(), image.size() * 4}});
  ASSERT_TRUE(out) << out.error();
  auto logits = extract_f32_values(*out, out->find("logits"));
  ASSERT_TRUE(logits) << logits.error();
  EXPECT_FLOAT_EQ((*logits)[0], 0.25f);
}

}  // namespace
}  // namespace lumora::ai
