/*
 * Checks how the kind of disk under a folder is found and how it sets the number of parallel
 * reads. FakeSysfs lays out device links the way Linux does under /sys, and the detection
 * functions take its root as a parameter, so the answers don't depend on the real hardware. Two
 * cases look up the device number of a real temporary folder and link it to the fake disk, which
 * leads from a path to a known kind. The last step goes from kind, preference and CPU count to a
 * mode and a read limit, and resolve_disk_optimization runs the whole path, publishes the outcome
 * and logs it.
 */
#include "pipeline/storage.hpp"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <gtest/gtest.h>

#include "base/log.hpp"
#include "pipeline/scan_support.hpp"
#include "support/command_fixture.hpp"
#include "support/temp_dir.hpp"

namespace lumora::pipeline {
namespace {

namespace fs = std::filesystem;

// A sysfs tree with one disk, its partition and a mapped device over it.
struct FakeSysfs {
  // Members are initialised in this order, and root and disk are built from dir, so the order must
  // stay.
  test::TempDir dir;
  fs::path root = dir.path();
  fs::path disk = root / "devices/pci0/block/sda";
  FakeSysfs(const std::string& rotational) {
    // Only the disk has a rotational file. The partition must be resolved through its parent
    // folder, and the mapped device through its slaves link to the partition and from there to the
    // disk.
    test::put_file(disk / "queue/rotational", rotational + "\n");
    test::put_file(disk / "sda1/partition", "1\n");
    test::put_file(root / "devices/virtual/block/dm-0/dm/name", "vg\n");
    fs::create_directories(root / "devices/virtual/block/dm-0/slaves");
    fs::create_directory_symlink(disk / "sda1", root / "devices/virtual/block/dm-0/slaves/sda1");
    fs::create_directories(root / "dev/block");
    // Devices are looked up by "major:minor" links: 8:0 is the disk, 8:1 its partition, 254:0 the
    // mapped device.
    fs::create_directory_symlink(disk, root / "dev/block/8:0");
    fs::create_directory_symlink(disk / "sda1", root / "dev/block/8:1");
    fs::create_directory_symlink(root / "devices/virtual/block/dm-0", root / "dev/block/254:0");
  }
  void link(unsigned major, unsigned minor, const fs::path& to) {
    const fs::path at = root / "dev/block" / (std::to_string(major) + ":" + std::to_string(minor));
    // Removes the link itself, not its target, and does nothing if there is none. Creating a link
    // over an existing one would throw.
    fs::remove(at);
    fs::create_directory_symlink(to, at);
  }
};

TEST(PipelineStorage, DiskKindFromRotationalThroughPartitionsAndMappedDevices) {
  struct Case {
    const char* rotational;
    unsigned major, minor;
    DiskKind want;
  };
  // Content other than 0 or 1 gives Unknown, and so do numbers without a link, such as 0:45 and
  // 9:9.
  for (Case c : {Case{"1", 8, 0, DiskKind::Hdd}, Case{"1", 8, 1, DiskKind::Hdd}, Case{"1", 254, 0, DiskKind::Hdd},
                 Case{"0", 8, 1, DiskKind::Ssd}, Case{"0", 254, 0, DiskKind::Ssd}, Case{"x", 8, 1, DiskKind::Unknown},
                 Case{"1", 0, 45, DiskKind::Unknown}, Case{"1", 9, 9, DiskKind::Unknown}}) {
    FakeSysfs s(c.rotational);
    EXPECT_EQ(detect_disk_kind_for_device(c.major, c.minor, s.root), c.want)
        << c.rotational << " " << c.major << ":" << c.minor;
  }
}

// A virtual machine's virtio disk says "rotational" whatever the host
// stores it on: no kind is known, so the default read concurrency holds.
TEST(PipelineStorage, VirtioDiskIsOfUnknownKind) {
  FakeSysfs s("1");
  // The rotational file says 1 as for a spinning disk; what sets this device apart is the virtio
  // part of its path.
  const fs::path vda = s.root / "devices/pci0000:00/0000:00:02.0/virtio1/block/vda";
  test::put_file(vda / "queue/rotational", "1\n");
  test::put_file(vda / "vda1/partition", "1\n");
  s.link(253, 0, vda);
  s.link(253, 1, vda / "vda1");
  EXPECT_EQ(detect_disk_kind_for_device(253, 0, s.root), DiskKind::Unknown);
  EXPECT_EQ(detect_disk_kind_for_device(253, 1, s.root), DiskKind::Unknown);
}

TEST(PipelineStorage, DiskKindOfAFolderUsesItsDeviceOrNearestExistingAncestor) {
  test::TempDir t;
  struct stat st {};
  ASSERT_EQ(::stat(t.path().c_str(), &st), 0);
  // Major number 0 marks file systems without a block device, such as tmpfs, for which there is no
  // disk to find.
  if (::major(st.st_dev) == 0) GTEST_SKIP() << "temporary folder on a device without a number";
  FakeSysfs s("1");
  s.link(::major(st.st_dev), ::minor(st.st_dev), s.disk);
  EXPECT_EQ(detect_disk_kind(t.path(), s.root), DiskKind::Hdd);
  // None of these three folders exists, so the lookup climbs to the temporary folder and uses its
  // device.
  EXPECT_EQ(detect_disk_kind(t / "not/yet/there", s.root), DiskKind::Hdd);
  EXPECT_EQ(detect_disk_kind(t.path(), s.root / "nothing"), DiskKind::Unknown);
}

TEST(PipelineStorage, DiskRuleTable) {
  struct Case {
    const char* pref;
    DiskKind kind;
    std::uint32_t cpus;
    DiskDecision want;
  };
  // A preference of "hdd" or "ssd" overrides the detected kind and clears the automatic flag.
  // Spinning disks get 4 reads even with 0 CPUs reported, while solid-state ones follow the CPU
  // count with a minimum of 1. An unknown kind is treated as solid-state.
  for (Case c : {Case{"auto", DiskKind::Hdd, 8, {4, "hdd", true}}, Case{"auto", DiskKind::Ssd, 8, {8, "ssd", true}},
                 Case{"auto", DiskKind::Unknown, 8, {8, "ssd", true}}, Case{"ssd", DiskKind::Hdd, 8, {8, "ssd", false}},
                 Case{"hdd", DiskKind::Ssd, 8, {4, "hdd", false}}, Case{"auto", DiskKind::Ssd, 0, {1, "ssd", true}},
                 Case{"auto", DiskKind::Hdd, 0, {4, "hdd", true}}})
    EXPECT_EQ(decide_disk_optimization(c.pref, c.kind, c.cpus), c.want) << c.pref << c.cpus;
  EXPECT_EQ(read_concurrency_for("ssd", true, 6), 6u);
  EXPECT_EQ(read_concurrency_for("hdd", false, 6), 4u);
  EXPECT_EQ(read_concurrency_for("other", true, 6), 4u);
  EXPECT_EQ(read_concurrency_for("other", false, 0), 1u);
}

TEST(PipelineStorage, ResolvePublishesAndLogsFromInjectedFacts) {
  test::TempDir t;
  struct stat st {};
  ASSERT_EQ(::stat(t.path().c_str(), &st), 0);
  if (::major(st.st_dev) == 0) GTEST_SKIP() << "temporary folder on a device without a number";
  FakeSysfs s("1");
  s.link(::major(st.st_dev), ::minor(st.st_dev), s.disk);
  auto profile = db::WorkspaceDb::open(t / "save.sqlite");
  ASSERT_TRUE(profile);
  Mutex<PipelineProgress> progress;
  std::vector<std::string> lines;
  log::set_test_sink([&](log::Level, std::string_view, std::string_view m) { lines.emplace_back(m); });
  // Twelve CPUs would allow 12 reads, so the result of 4 shows that the detected spinning disk
  // decided.
  const auto n = resolve_disk_optimization(**profile, t.path(), progress, MachineFacts{16ull << 30, 12, s.root});
  log::set_test_sink(nullptr);
  EXPECT_EQ(n, 4u);
  {
    // The block releases the lock before it is taken again below.
    auto p = progress.lock();
    EXPECT_EQ(p->diskMode, "hdd");
    EXPECT_TRUE(p->diskAuto);
    EXPECT_EQ(p->readConcurrency, 4u);
  }
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "[PIPELINE] disk optimization: pref=auto, detected=Hdd, mode=hdd, read_concurrency=4"),
            lines.end());
  // A poisoned record only skips the publication.
  try {
    // Leaving the scope through an exception while holding the guard is what poisons the lock.
    auto p = progress.lock();
    throw 1;
  } catch (int) {
  }
  // With no device tree the kind is unknown, so the mode is solid-state and the limit is the 12
  // CPUs. The caller still gets its number although nothing can be published.
  EXPECT_EQ(resolve_disk_optimization(**profile, t.path(), progress, MachineFacts{0, 12, s.root / "none"}), 12u);
}

TEST(PipelineStorage, MachineFactsAreReadFromTheSystem) {
  auto f = machine_facts();
  EXPECT_GT(f.physical_memory_bytes, 0u);
  EXPECT_GT(f.cpu_count, 0u);
}

}  // namespace
}  // namespace lumora::pipeline
