// The catalogue, the models folder tests and ai_get_status.
#include <gtest/gtest.h>

#include "ai/catalogue.hpp"
#include "ai_test_support.hpp"

namespace lumora::ai {
namespace {

using test::write_file;

// Checks the component list and the functions built on it: lookup, device tier, download address
// and the installed test, which looks at files in a scratch folder. The last test sends
// ai_get_status through the dispatcher set up by AiCommandFixture and compares the reply with
// files placed in its data folder. Component order matters throughout, since that test picks
// components by index.
TEST(AiCatalogue, HoldsTheFiveComponentsInOrder) {
  std::vector<std::string> ids;
  for (const auto& c : model_components()) ids.push_back(c.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"runtime", "embeddings", "ocr", "tagger-art", "captions"}));
  auto rt = find_component("runtime");
  ASSERT_TRUE(rt);
  EXPECT_EQ(rt->files, std::vector<std::string>{"libonnxruntime.so.1"});
  EXPECT_EQ(rt->remote_folder, "runtime/linux-x64");
  // Ids match exactly, including case. They also become parts of folder names, as in staging_dir
  // below, so text resembling a path must find nothing.
  EXPECT_FALSE(find_component("Runtime"));
  EXPECT_FALSE(find_component(""));
  EXPECT_FALSE(find_component("../runtime"));
}

TEST(AiCatalogue, TierNeedsBothConditions) {
  constexpr std::uint64_t MIB = 1'048'576;
  // The weaker of the two figures decides. 12 cores with 16000 MiB is "full", one MiB less drops
  // to "standard", and 64 cores with 7999 MiB is only "basic".
  struct Case {
    std::uint32_t cores;
    std::uint64_t mib;
    const char* tier;
  } cases[] = {
      {12, 16000, "full"}, {12, 15999, "standard"}, {64, 7999, "basic"}, {5, 64000, "basic"},
      {6, 8000, "standard"}, {11, 16000, "standard"}, {0, 0, "basic"},
  };
  for (const auto& c : cases) EXPECT_EQ(suggested_tier(c.cores, c.mib * MIB), c.tier) << c.cores << " " << c.mib;
  // The 1000 extra bytes are less than one MiB and are rounded away.
  auto d = device_info_from(8, 8000 * MIB + 1000);
  EXPECT_EQ(d.totalRamMb, 8000u);
}

TEST(AiCatalogue, DownloadAddressUsesTheBaseExactly) {
  // The guard remembers the value from before the test, so its destructor also undoes the plain
  // setenv calls below. The base is joined as given: its own trailing slash yields the double
  // slash.
  test::ScopedEnv base("LUMORA_AI_MODELS_BASE_URL", "http://mirror.example/");
  EXPECT_EQ(model_download_url(*find_component("runtime"), "libonnxruntime.so.1"),
            "http://mirror.example//runtime/linux-x64/libonnxruntime.so.1");
  ::setenv("LUMORA_AI_MODELS_BASE_URL", "http://other", 1);
  EXPECT_EQ(model_download_url(*find_component("ocr"), "dict.txt"), "http://other/ocr/dict.txt");
  ::setenv("LUMORA_AI_MODELS_BASE_URL", "\xff\xfe", 1);  // not UTF-8: the built-in base
  EXPECT_NE(model_download_url(*find_component("ocr"), "dict.txt").rfind("https://", 0), std::string::npos);
}

TEST(AiCatalogue, InstalledNeedsEveryFileAsARegularFile) {
  test::TempDir dir;
  const auto tagger = *find_component("tagger-art");
  EXPECT_FALSE(component_installed(tagger, dir.path()));
  write_file(dir / "models/tagger-art/model.onnx", "m");
  write_file(dir / "models/tagger-art/selected_tags.csv", "t");
  EXPECT_FALSE(component_installed(tagger, dir.path()));  // revision.txt missing
  // A check for mere existence would accept this folder as the third file.
  std::filesystem::create_directories(dir / "models/tagger-art/revision.txt");
  EXPECT_FALSE(component_installed(tagger, dir.path()));  // a folder under the name
  // The empty folder must go first, because a file cannot be opened for writing under a name a
  // folder holds.
  std::filesystem::remove(dir / "models/tagger-art/revision.txt");
  write_file(dir / "models/tagger-art/revision.txt", "1");
  EXPECT_TRUE(component_installed(tagger, dir.path()));

  std::filesystem::create_directories(dir / "models/runtime/libonnxruntime.so.1");
  EXPECT_FALSE(onnx_runtime_installed(dir.path()));
  EXPECT_FALSE(component_installed(*find_component("runtime"), dir.path()));
  // Staging sits beside models/ocr, not inside it, so files there do not count towards the
  // installed test.
  EXPECT_EQ(staging_dir(dir.path(), "ocr"), dir / "models/.ocr.staging");
}

TEST(AiStatusCommand, FreshInstallReadsNothingInstalled) {
  test::AiCommandFixture f;
  auto r = f.fx.call("ai_get_status");
  ASSERT_TRUE(r.ok) << r.error();
  std::vector<std::string> keys;
  for (auto& [k, v] : r.value.items()) keys.push_back(k);
  EXPECT_FALSE(r.value["runtimeInstalled"].get<bool>());
  ASSERT_EQ(r.value["components"].size(), 5u);
  for (const auto& c : r.value["components"]) {
    // The remote folder is an internal detail and stays out of the reply.
    EXPECT_FALSE(c["installed"].get<bool>());
    EXPECT_FALSE(c.contains("remote_folder"));
  }
  // Keys in their order (the reply above was read back unordered).
  const auto first = to_json(read_ai_status(f.data))["components"][0];
  EXPECT_EQ(first.dump(),
            R"({"id":"runtime","name":"Tagging engine","description":"Required once, shared by every model.",)"
            R"("files":["libonnxruntime.so.1"],"approxSizeMb":46,"installed":false})");
  const auto& device = r.value["device"];
  // These figures depend on the machine running the test, so only lower bounds are checked.
  EXPECT_GE(device["cpuCores"].get<int>(), 1);
  EXPECT_GT(device["totalRamMb"].get<std::uint64_t>(), 0u);
  EXPECT_TRUE(device.contains("suggestedTier"));

  // The files are added after the first call, so the second reply is right only if the disk is
  // read again. One byte each is enough: presence counts here, not content. Index 2 is "ocr".
  write_file(f.data / "models/ocr/det.onnx", "d");
  write_file(f.data / "models/ocr/rec.onnx", "r");
  write_file(f.data / "models/ocr/dict.txt", "a");
  r = f.fx.call("ai_get_status");
  EXPECT_TRUE(r.value["components"][2]["installed"].get<bool>());
}

}  // namespace
}  // namespace lumora::ai
