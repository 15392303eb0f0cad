// Device identity, heartbeats and the fingerprint file.
#include "backup/fingerprint.hpp"
#include "backup/identity.hpp"

#include <chrono>
#include <climits>

#include <nlohmann/json.hpp>

#include "fixtures.hpp"
#include "base/log.hpp"

namespace lumora::backup::test {
namespace {

// Wall-clock milliseconds since the Unix epoch, the scale in which the heartbeats of this test
// record when a device was last seen.
std::int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Gives each test a machine id from a file in the temp folder, so results do not depend on the
// host's own id, and collects warnings for the tests to check. The id path and the log sink are
// process-wide and are both reset in TearDown.
class Identity : public NoSleep {
 protected:
  void SetUp() override {
    NoSleep::SetUp();
    // The file ends with a newline, as such files usually do. The first test derives the id from
    // the same text without it, so the reader has to trim.
    write_text(tmp_ / "machine-id", "0123456789abcdef0123456789abcdef\n");
    set_machine_id_paths_for_tests({tmp_ / "machine-id"});
    log::set_test_sink([this](log::Level l, std::string_view, std::string_view m) {
      if (l == log::Level::Warn) warnings_.emplace_back(m);
    });
  }
  void TearDown() override {
    // The sink holds a pointer to this fixture, so it has to go before the object does.
    log::set_test_sink(nullptr);
    set_machine_id_paths_for_tests({});
    NoSleep::TearDown();
  }
  // Takes the file name and the device id separately, so a test can show that a device is
  // recognised by the id in the file and not by its name.
  void heartbeat(const std::string& file, const std::string& device, std::int64_t last_seen) {
    fs::create_directories(tmp_ / PRESENCE_DIR);
    nlohmann::ordered_json j = Heartbeat{device, "host-" + device, 42, last_seen, "1.0"};
    write_text(tmp_ / PRESENCE_DIR / file, j.dump());
  }
  std::vector<std::string> warnings_;
};

TEST_F(Identity, DeviceIdIsStableHexOfMachineIdAndHost) {
  auto id = device_id();
  ASSERT_TRUE(id) << id.error().display();
  // Sixteen hex digits are the first 8 bytes of the SHA-256 digest.
  EXPECT_EQ(id->size(), 16u);
  EXPECT_EQ(*id, derive_device_id("0123456789abcdef0123456789abcdef", host_name()));
  // Known digest prefix: sha256("abc") = ba7816bf8f01cfea...
  EXPECT_EQ(derive_device_id("ab", std::string("c")), "ba7816bf8f01cfea");
  // The host name is appended to the machine id with nothing between them, so "ab" with "c" and
  // "abc" without a host give the same digest. An absent host name adds no bytes.
  EXPECT_EQ(derive_device_id("abc", std::nullopt), "ba7816bf8f01cfea");

  // The id is worked out again on each call. Once the path points to a missing file the next call
  // fails and does not fall back on the earlier result.
  set_machine_id_paths_for_tests({tmp_ / "absent"});
  auto missing = device_id();
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), BackupError::Kind::DeviceId);
  EXPECT_EQ(missing.error().display().rfind("machine id unavailable: ", 0), 0u)
      << missing.error().display();
}

TEST_F(Identity, HeartbeatsOfOtherDevicesByAge) {
  auto own = device_id();
  ASSERT_TRUE(own);
  // No presence folder: empty, nothing created.
  auto none = read_other_heartbeats(tmp_.path(), *own);
  // A missing folder means that no other device has been seen, which is a normal answer. Reading
  // must not create the folder.
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  EXPECT_FALSE(fs::exists(tmp_ / PRESENCE_DIR));

  // One clock reading is the base for all the ages. The cases lie on both sides of the limits: 59
  // s is reported, 61 s is kept but not reported, and 8 days is removed. INT64_MIN is there
  // because subtracting it from the present time overflows.
  const std::int64_t now = now_ms();
  heartbeat("own.json", *own, now - 10'000);
  heartbeat("fresh.json", "dev-fresh", now - 59'000);
  heartbeat("late.json", "dev-late", now - 61'000);
  heartbeat("old.json", "dev-old", now - 8LL * 86'400'000);
  heartbeat("future.json", "dev-future", now + 6 * 60'000);
  heartbeat("soon.json", "dev-soon", now + 5'000);  // ahead by any amount: removed too
  heartbeat("fresh2.json", "dev-fresh2", now - 1'000);
  heartbeat("bogus.json", "dev-bogus", INT64_MIN);
  heartbeat("other.JSON", "dev-upper", now);
  heartbeat("other.json.tmp", "dev-tmp", now);
  fs::create_directories(tmp_ / PRESENCE_DIR / "folder");
  // Valid JSON without the other fields. It must give a warning and stay on disk, since a file
  // that cannot be read says nothing about its age.
  write_text(tmp_ / PRESENCE_DIR / "broken.json", "{\"deviceId\":\"x\"}");

  auto got = read_other_heartbeats(tmp_.path(), *own);
  ASSERT_TRUE(got);
  ASSERT_EQ(got->size(), 2u);
  // Directory order is not defined, so the ids are sorted before they are compared. The warnings
  // are sorted further down for the same reason.
  std::vector<std::string> ids{(*got)[0].deviceId, (*got)[1].deviceId};
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<std::string>{"dev-fresh", "dev-fresh2"}));
  const fs::path p = tmp_ / PRESENCE_DIR;
  // Only files ending in lower-case .json are treated as heartbeats, so other.JSON and the .tmp
  // file survive although their times are current. The device's own file is kept but never
  // reported to itself.
  for (const char* kept : {"own.json", "fresh.json", "fresh2.json", "late.json", "other.JSON", "other.json.tmp", "broken.json"})
    EXPECT_TRUE(fs::exists(p / kept)) << kept;
  for (const char* gone : {"old.json", "future.json", "soon.json", "bogus.json"}) EXPECT_FALSE(fs::exists(p / gone)) << gone;
  ASSERT_EQ(warnings_.size(), 2u);  // the broken file and the overflowing age
  std::sort(warnings_.begin(), warnings_.end());
  EXPECT_NE(warnings_[0].find("bogus last_seen_ms (-9223372036854775808)"), std::string::npos) << warnings_[0];
  EXPECT_EQ(warnings_[1].rfind("[BACKUP] heartbeat parse: ", 0), 0u) << warnings_[1];
}

TEST_F(Identity, WriteHeartbeatCreatesTheFolderAndItsFile) {
  ASSERT_TRUE(write_heartbeat(tmp_.path(), "2.0.0"));
  auto own = device_id();
  // The file is named after the device id, so a device overwrites its own heartbeat and no other.
  const auto text = slurp(tmp_ / PRESENCE_DIR / (*own + ".json"));
  auto h = parse_heartbeat(text);
  ASSERT_TRUE(h) << h.error();
  EXPECT_EQ(h->deviceId, *own);
  EXPECT_EQ(h->appVersion, "2.0.0");
  // Allows five seconds either way between the write and this reading of the clock.
  EXPECT_LE(std::llabs(h->lastSeenMs - now_ms()), 5'000);
  EXPECT_NE(text.find("\n  \"hostname\""), std::string::npos);  // pretty form
}

TEST_F(Identity, FingerprintReadAndStamp) {
  auto none = read_fingerprint(tmp_.path());
  // Two layers: the outer result says whether reading worked, the inner optional whether there was
  // a file. A missing file is a success with nothing in it, and the next stamp then starts the
  // counter at 1.
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  auto first = stamp_fingerprint(tmp_.path(), 21, "1.0.0");
  ASSERT_TRUE(first) << first.error().display();
  EXPECT_EQ(first->monotonicCounter, 1u);
  const std::string text = slurp(tmp_ / FINGERPRINT_FILE);
  EXPECT_EQ(text.front(), '{');
  EXPECT_EQ(text.back(), '}');
  EXPECT_NE(text.find("\n  \"lastDeviceId\": "), std::string::npos);

  // A byte-order mark is skipped; an extra key is read and dropped on the next stamp.
  write_text(tmp_ / FINGERPRINT_FILE,
             "\xEF\xBB\xBF{\"schemaVersion\":3,\"lastDeviceId\":\"d\",\"lastDeviceHostname\":\"h\","
             "\"lastWriteAtMs\":-5,\"monotonicCounter\":41,\"lastAppVersion\":\"0.1\",\"extra\":1}");
  auto read = read_fingerprint(tmp_.path());
  // The last write time of -5 is accepted because that field is signed. A negative schema version
  // is refused further down.
  ASSERT_TRUE(read && *read);
  EXPECT_EQ((*read)->monotonicCounter, 41u);
  // A stamp goes on from the stored counter, 41 to 42, and replaces the other fields. The file is
  // written from the known fields alone, which is why the extra key disappears.
  auto next = stamp_fingerprint(tmp_.path(), 21, "1.1.0");
  ASSERT_TRUE(next);
  EXPECT_EQ(next->monotonicCounter, 42u);
  EXPECT_EQ(next->schemaVersion, 21u);
  EXPECT_EQ(slurp(tmp_ / FINGERPRINT_FILE).find("extra"), std::string::npos);

  // Malformed files fail the read and the stamp, and stay as they are.
  const char* malformed[] = {
      "\xEF\xBB\xBF",
      "{\"schemaVersion\":3,\"lastDeviceId\":\"d\",\"lastDeviceHostname\":\"h\",\"lastWriteAtMs\":1,"
      "\"monotonicCounter\":1}",
      "{\"schemaVersion\":-1,\"lastDeviceId\":\"d\",\"lastDeviceHostname\":\"h\",\"lastWriteAtMs\":1,"
      "\"monotonicCounter\":1,\"lastAppVersion\":\"v\"}",
      "{\"schemaVersion\":1,\"schemaVersion\":1,\"lastDeviceId\":\"d\",\"lastDeviceHostname\":\"h\","
      "\"lastWriteAtMs\":1,\"monotonicCounter\":1,\"lastAppVersion\":\"v\"}",
      "{\"schemaVersion\":1,\"lastDeviceId\":\"d\",\"lastDeviceHostname\":\"h\",\"lastWriteAtMs\":1,"
      "\"monotonicCounter\":1,\"lastAppVersion\":\"v\"} x",
  };
  // In order: a byte-order mark with nothing after it, a missing field, a negative version, a
  // repeated key and text after the object. The stamp has to fail too, because starting again at 1
  // would lose the count in the damaged file.
  for (const char* m : malformed) {
    SCOPED_TRACE(m);
    write_text(tmp_ / FINGERPRINT_FILE, m);
    auto r = read_fingerprint(tmp_.path());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), BackupError::Kind::Json);
    EXPECT_FALSE(stamp_fingerprint(tmp_.path(), 21, "x"));
    EXPECT_EQ(slurp(tmp_ / FINGERPRINT_FILE), m);
  }
}

}  // namespace
}  // namespace lumora::backup::test
