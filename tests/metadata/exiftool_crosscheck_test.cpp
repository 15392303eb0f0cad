// Files written by an outside tool: exiftool writes the tags, our readers
// must return them. Skipped when exiftool is not installed.
#include <fstream>

#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include "metadata/builders.hpp"
#include "metadata/extractor.hpp"
#include "support/temp_dir.hpp"

// POSIX leaves this declaration to the program; it is handed to posix_spawn so the child gets our
// environment.
extern char** environ;

namespace lumora::metadata {
namespace {

using namespace fixtures;

const char* find_exiftool() {
  // Only these two absolute paths are tried and PATH is not searched, so a copy installed
  // elsewhere leads to a skip.
  for (const char* p : {"/usr/bin/exiftool", "/usr/local/bin/exiftool"}) {
    if (::access(p, X_OK) == 0) return p;
  }
  return nullptr;
}

// Runs the tool without a shell; true on exit status 0.
bool run(const std::vector<std::string>& args) {
  // The pointers borrow from args, which must stay unchanged until the spawn returns. args must
  // not be empty, because its first element is the program's path.
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  // posix_spawn finds the end of the arguments by this null pointer.
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // Only standard output is discarded; the tool's error messages still reach the test log.
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  // The result is an error number, with 0 for success, and errno is not the thing to check.
  const int rc = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return false;
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return false;
  // The exit code has meaning only after a normal exit, so a child killed by a signal counts as
  // failure.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void write_file(const std::filesystem::path& p, const ByteVec& b) {
  // The stream is a temporary, so it is flushed and closed at the end of this statement, before
  // the tool opens the file.
  std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}

// A PNG that other tools accept: one grey pixel in a stored deflate block.
ByteVec tiny_png() {
  // A zlib header, one final stored block of length 2 with its complement FFFD, the filter byte
  // and the pixel (both 0), then the Adler-32 checksum. Two zero bytes leave its sums at 1 and 2,
  // hence 00 02 00 01.
  const ByteVec idat{0x78, 0x01, 0x01, 0x02, 0x00, 0xFD, 0xFF, 0x00, 0x00, 0x00, 0x02, 0x00, 0x01};
  ByteVec o = png_signature();
  ByteVec ihdr;
  put_be32(ihdr, 1);
  put_be32(ihdr, 1);
  append(ihdr, ByteVec{8, 0, 0, 0, 0});
  append(o, png_chunk("IHDR", ihdr));
  append(o, png_chunk("IDAT", idat));
  append(o, png_chunk("IEND", {}));
  return o;
}

TEST(MetadataExiftoolCrossCheck, JpegAndPng) {
  const char* tool = find_exiftool();
  if (!tool) GTEST_SKIP() << "exiftool is not installed";
  test::TempDir dir;
  // Giving the same list tag twice adds two items, so Subject holds both Cat and dog.
  const std::vector<std::string> xmp_tags = {
      "-XMP-dc:Subject=Cat", "-XMP-dc:Subject=dog", "-XMP-lr:HierarchicalSubject=Animals|Mammals|Cat",
      "-XMP-xmp:Rating=4", "-XMP-dc:Description=A lake at dawn"};

  const auto jpg = dir / "shot.jpg";
  write_file(jpg, jpeg_file({jpeg_segment(0xE0, bytes_of(std::string_view("JFIF\0\1\1\0\0\1\0\1\0\0", 14)))}));
  // The character set option makes the tool store the accented IPTC keyword as UTF-8.
  std::vector<std::string> args = {tool, "-q", "-overwrite_original", "-codedcharacterset=utf8",
                                   "-IPTC:Keywords=Bird", "-IPTC:Keywords=caf\xC3\xA9", "-EXIF:Artist=Jane Roe"};
  args.insert(args.end(), xmp_tags.begin(), xmp_tags.end());
  args.push_back(jpg.string());
  ASSERT_TRUE(run(args));
  auto j = extract_metadata_from_path(jpg);
  ASSERT_TRUE(j.ok());
  // Cat is absent because it is already the last part of the hierarchical path. The XMP subject
  // comes before the IPTC keywords.
  EXPECT_EQ(j->flatTags, (std::vector<std::string>{"dog", "Bird", "caf\xC3\xA9"}));
  EXPECT_EQ(j->hierarchicalTags, (std::vector<TagPath>{{"Animals", "Mammals", "Cat"}}));
  EXPECT_EQ(j->rating, 4);
  EXPECT_EQ(j->description, "A lake at dawn");
  // No XMP creator was written to this file, so the name comes from the EXIF artist.
  EXPECT_EQ(j->creator, "Jane Roe");

  const auto png = dir / "shot.png";
  write_file(png, tiny_png());
  args = {tool, "-q", "-overwrite_original", "-XMP-dc:Creator=Ann"};
  args.insert(args.end(), xmp_tags.begin(), xmp_tags.end());
  args.push_back(png.string());
  ASSERT_TRUE(run(args));
  auto p = extract_metadata_from_path(png);
  ASSERT_TRUE(p.ok());
  EXPECT_EQ(p->flatTags, (std::vector<std::string>{"dog"}));
  EXPECT_EQ(p->hierarchicalTags, (std::vector<TagPath>{{"Animals", "Mammals", "Cat"}}));
  EXPECT_EQ(p->rating, 4);
  EXPECT_EQ(p->description, "A lake at dawn");
  // Here the creator comes from XMP, as no EXIF artist was written.
  EXPECT_EQ(p->creator, "Ann");
}

}  // namespace
}  // namespace lumora::metadata
